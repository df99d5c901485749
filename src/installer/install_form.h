#pragma once
// What the two installation procedures need of the screen that runs them: its window, the text of
// its folder fields, and where the focus goes when a procedure hands the screen back to the user.
// The Qt screens implement it over their widgets; flow tests drive the procedures through a plain
// object, so every refusal and road can be checked without a display.
#include <string>

#include "lib/screen/window.h"

namespace qrv::installer {

// The folder fields: the upgrade screen has only the program field; the first-installation screen
// has both.
enum class FormField { Program, Database };

// The size of a drawing area in pixels.
struct AreaSize {
    double w = 0, h = 0;
};

class InstallForm {
public:
    virtual ~InstallForm() = default;

    // The screen's dialog: owner of the progress window and parent of the messages placed over it.
    virtual ui::Window window() const = 0;
    // The size of the dialog's drawing area: the progress bar a procedure lays over the screen is
    // placed and sized from it. A screen that shows that bar gives its own; the default, an area of
    // no size, suits the screens that leave the bar to the progress window.
    virtual AreaSize area_size() const { return {}; }
    // The field's text as typed or chosen, in code page 852, untrimmed.
    virtual std::string text(FormField f) const = 0;
    virtual void set_enabled(bool on) = 0;
    virtual void focus(FormField f) = 0;
    virtual void focus_screen() = 0;
};

}  // namespace qrv::installer
