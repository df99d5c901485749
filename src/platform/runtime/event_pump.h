#pragma once
// The window system's event queue as the library sees it: fetch with a time-out, hand an event to
// its target. The Qt side lives in platform/gui; tests use a queue of their own.
#include <optional>

namespace qrv::rt {

struct Event {
    int code = 0;  // 0: no event
    long p1 = 0;
    long p2 = 0;
    void* target = nullptr;  // the object the event is meant for; null when it has none
};

inline constexpr int kEventKeyboard = 1048580;  // a key press; p1 is the key code
inline constexpr int kKeyEsc = 27;

class EventPump {
public:
    virtual ~EventPump() = default;
    // The next pending event, waiting at most timeout_hundredths; code 0 when none came.
    virtual Event next(int timeout_hundredths) = 0;
    // Hands an event to its target's handleEvent.
    virtual void dispatch(const Event& e) = 0;
};

}  // namespace qrv::rt
