#pragma once
// The arithmetic of ALARM: title codes, text defaults and alignment, default buttons, and the layout
// of the dialog from the measured text and button sizes. Pure functions, shared by the real dialog
// and the scripted one.
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/geometry.h"

namespace qrv::ui {

using gui::Box;
using gui::Vec;

// Component-wise sum of {x, y} pairs; {0, 0} for none.
Vec V1_PLUS_V2(std::initializer_list<Vec> v = {});
Vec R_RAZY_V(double n, Vec v);

enum class Align { Left, Centre, Right };

// The title for a title code ("U", "Z", "ZD", "P", "I", "B", "O"); any other title unchanged.
std::string alarm_title(std::string_view title);

struct AlarmText {
    std::string text;  // without the alignment prefix; blank kinds "1" to "3" become "Proszę czekać..."
    Align align = Align::Centre;
};
AlarmText alarm_text(std::string_view kind, std::string_view text);

bool is_blank(std::string_view s);
// The lines of a message text as measured: trimmed, every piece before a ";" ("" for a blank text).
std::vector<std::string> message_lines(std::string_view text);

// Kinds "4" and up: the default labels when none are given.
std::vector<std::string> alarm_labels(std::vector<std::string> labels);
// The number of the default button (the last label holding the character with code 4, else 1);
// takes every such character out of the labels.
int take_default_button(std::vector<std::string>& labels);

// Kinds "2" to "6" wait this many seconds before they answer 0.
double alarm_timeout(std::string_view kind, const double* given);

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
