#pragma once
// The layout of ALARM from the measured text and button sizes. Pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "lib/screen/alarm_text.h"
#include "platform/gui/geometry.h"

namespace qrv::ui {

using gui::Box;
using gui::Vec;

// Component-wise sum of {x, y} pairs; {0, 0} for none.
Vec V1_PLUS_V2(std::initializer_list<Vec> v = {});
Vec R_RAZY_V(double n, Vec v);

// Where the dialog and its parts lie: the outer box on the desktop, the frame in the drawing area,
// the text field in the frame, the buttons in the drawing area.
struct AlarmLayout {
    Box outer;
    bool has_frame = false;
    Box frame;
    Box field;
    std::vector<Box> buttons;
};
// `centre` is the dialog's centre point; `extent` the measured text ({0, 0} for a blank text);
// `button` the size of one button (unused for kind "1"); n the number of buttons.
AlarmLayout alarm_layout(std::string_view kind, Vec centre, Vec extent, Vec button, int n);

// The centre point over an owner area (bottom-left position, size): centred across, 35 % up.
Vec alarm_centre(const Box& owner_area);

}  // namespace qrv::ui
