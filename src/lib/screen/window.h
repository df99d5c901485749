#pragma once
// A window as the flows see it: an opaque handle, so that a flow passes windows between the screen
// calls (the owner of a dialog, the drawing area of the progress window) without knowing what the
// screen is made of. The implementation that made a handle is the only one that can look into it.
#include <cstdint>

namespace qrv::ui {

class Window {
public:
    constexpr Window() = default;
    constexpr explicit Window(std::uintptr_t id) : id_(id) {}

    constexpr std::uintptr_t id() const { return id_; }
    constexpr explicit operator bool() const { return id_ != 0; }
    friend constexpr bool operator==(Window, Window) = default;

private:
    std::uintptr_t id_ = 0;  // 0: no window
};

}  // namespace qrv::ui
