#pragma once
// The common behaviour of the installer's push buttons: a bold caption while the button has the
// focus or the mouse pointer (DP), a normal one otherwise (PP), and one key handler (KEYHANDLER).
// Also the small hook the kit's windows use to attach such callbacks to a widget.
#include <functional>

class QAbstractButton;
class QWidget;

namespace qrv::ui {

// The caption in bold / in normal weight, at point size fh12; the family stays.
void DP(QAbstractButton* b, double fh12 = 12);
void PP(QAbstractButton* b, double fh12 = 12);
// Esc closes the button's window, Enter presses the button, Left and Up move the focus to the next
// control, Right and Down to the previous one; each by a posted event. Other keys do nothing.
void KEYHANDLER(int key, QAbstractButton* b);

// What the kit's key handlers share: Esc posts a close request to the button's window, Enter posts
// a press of the button, and the arrows post Tab or Shift+Tab to the button's parent; which arrows
// go forward differs between the handlers.
enum class ForwardArrows { LeftUp, RightDown };
void post_key_reaction(int key, QAbstractButton* b, ForwardArrows forward);
// The keys that post_key_reaction answers with something other than a close request (the ones a
// button then keeps from its own handling).
bool is_moving_key(int key);

// Callbacks attached to a widget. `key` gets the toolkit's key code; true keeps the key from the
// widget itself.
struct WidgetHooks {
    std::function<void()> focus_in, focus_out, mouse_enter, mouse_leave;
    std::function<bool(int key)> key;
};
void install_hooks(QWidget* w, WidgetHooks hooks);

// A button of the main menu or of a screen: DP on mouse-enter and focus-in, PP on mouse-leave and
// focus-out, KEYHANDLER on every key.
void hook_push_button(QAbstractButton* b, double fh12 = 12);

}  // namespace qrv::ui
