#pragma once
// The plain message box of the runtime (ALERT): the one way to tell the user something before any
// window of the system exists. The windowed one comes with the user-interface kit; until then a
// run writes the message to the standard error stream.
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

class PlainMessageBox {
public:
    virtual ~PlainMessageBox() = default;
    // Shows the text (code page 852) with the given button captions; gives the number of the button
    // pressed (1 for the first), 0 when the box was closed without one.
    virtual int ALERT(std::string_view text, const std::vector<std::string>& buttons) = 0;
};

// Writes each message as a UTF-8 line on the standard error stream and answers 1.
PlainMessageBox& stderr_message_box();

// Remembers every message and its buttons and answers 1.
class RecordingMessageBox : public PlainMessageBox {
public:
    struct Shown {
        std::string text;
        std::vector<std::string> buttons;
    };
    std::vector<Shown> shown;
    int ALERT(std::string_view text, const std::vector<std::string>& buttons) override {
        shown.push_back({std::string(text), buttons});
        return 1;
    }
};

}  // namespace qrv
