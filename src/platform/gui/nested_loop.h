#pragma once
// The nested event loops of the system's dialogs. A dialog's loop dispatches every event of the
// application (windows behind it stay usable), looks at every key press whatever window it is meant
// for, and wakes at least once in a while so that a time-out can be checked against the run's clock.
// Only the innermost running loop sees the key presses: the loops around it wait, as they would
// with the original's nested waits.
#include <functional>

class QKeyEvent;
class QObject;

namespace qrv::gui {

class NestedLoop {
public:
    // Called for each key press before its target gets it; true keeps it from the target.
    std::function<bool(QObject* target, const QKeyEvent& key)> on_key;
    // Called after each pass of dispatching.
    std::function<void()> after_pass;
    // Longest wait of one pass, in milliseconds.
    int max_wait_ms = 1000;

    // Dispatches events until `finished` holds (checked before every pass).
    void run(const std::function<bool()>& finished);
    // One pass: dispatches what is pending, waiting at most wait_ms for something to come.
    void pass(int wait_ms);
};

// Hands a key press to its target without showing it to any loop's key hook.
void deliver_key_unwatched(QObject* target, const QKeyEvent& key);

}  // namespace qrv::gui
