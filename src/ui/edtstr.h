#pragma once
// VQX_EDTSTR, the one-line text entry, with the key handlers of its field and its buttons.
#include <string>

#include "platform/gui/geometry.h"
#include "ui/env.h"
#include "lib/screen/ui.h"

class QAbstractButton;
class QLineEdit;

namespace qrv::ui {

struct EdtLayout {
    gui::Box outer;
    bool has_frame = false;
    gui::Box frame, text, entry, give_up, save;  // give_up: "Rezygnuję", save: "Zapamiętaj"
};
// From the dialog's centre, the measured prompt ({0, 0} when blank), the entry height and the size
// of one button.
EdtLayout edtstr_layout(gui::Vec centre, gui::Vec prompt, double entry_height, gui::Vec button);

// The dialog; "" when the user gave up. `modal` keeps the user from every other window meanwhile.
std::string VQX_EDTSTR(const UiEnv& env, const std::string& initial, int max_length, const std::string& title,
                       const std::string& prompt, const Validator& valid, QWidget* owner, bool modal = false);

// The keys of the two buttons: Esc closes the dialog, Enter presses the button, Right and Down move
// to the next control, Left and Up to the previous one.
void KEYHANDLER_EDTSTR(int key, QAbstractButton* control);

}  // namespace qrv::ui
