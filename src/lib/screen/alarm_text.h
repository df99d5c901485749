#pragma once
// What ALARM makes of its arguments before anything is drawn: the named kinds and their one-letter
// codes, title codes, text defaults and alignment, button labels and the default button, the
// time-out. Pure functions, shared by the real dialog and the scripted one.
#include <string>
#include <string_view>
#include <vector>

namespace qrv::ui {

// The kinds of ALARM, each with the one character the original passes.
enum class AlarmKind : char {
    Wait = '1',             // wait window: the text only, no button
    Message = '2',          // message with one close button, light bulb
    MessageAlert = '3',     // message on the error colour, warning sign
    Question = '4',         // question with the given buttons, green arrows
    QuestionBulb = '5',     // question, light bulb
    QuestionAlert = '6',    // question on the error colour, warning sign
    QuestionNoIcon = '0',   // any other character: as QuestionAlert without an icon
};

// "1" … "6" for the named kinds; the kit's drawing code works on these codes.
std::string alarm_kind_code(AlarmKind kind);
// The kind of a code as the original passes it: any other text is QuestionNoIcon.
AlarmKind alarm_kind(std::string_view code);
bool is_message(AlarmKind kind);  // Message or MessageAlert: one close button, a given time-out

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

}  // namespace qrv::ui
