#pragma once
// ALARM, the message, question and wait dialog, and its private key handler.
#include <memory>
#include <string>
#include <vector>

#include "ui/env.h"
#include "lib/screen/ui.h"

class QAbstractButton;

namespace qrv::ui {

// Kinds "2" to "6" (see Ui::alarm). `modal` keeps the user from every other window while the
// dialog waits (for callers whose own windows must not take a second input meanwhile).
int ALARM(const UiEnv& env, AlarmCall& call, bool modal = false);
// Kind "1": the wait window, shown and returned at once.
std::unique_ptr<WaitWindow> ALARM_WAIT(const UiEnv& env, const AlarmWhere& where, const std::string& title,
                                       const std::string& text);

// The keys of ALARM's buttons: Esc closes the dialog, Enter presses the button, Right and Down move
// to the next button, Left and Up to the previous one, and with labels a key presses the first
// button whose label begins with that letter (either case).
void KEYHANDLER_ALARM(int key, QAbstractButton* button, const std::vector<std::string>* labels);
// Alt+H in a dialog: there is no help.
void RUN_HELP();

}  // namespace qrv::ui
