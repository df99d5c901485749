#pragma once
// The toolkit's key codes, and the posted reactions of the system's key handlers: a key, a close
// request or an activation posted to a window. Posted events are queued and Qt drops them with
// their target, so a reaction meant for a window that has gone reaches nothing.
#include <QtGlobal>

class QKeyEvent;
class QObject;
class QWidget;
class QAbstractButton;

namespace qrv::gui {

inline constexpr int kKeyTab = 9;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyLeft = 65573;
inline constexpr int kKeyUp = 65574;
inline constexpr int kKeyRight = 65575;
inline constexpr int kKeyDown = 65576;
inline constexpr int kKeyInsert = 65581;
inline constexpr int kKeyShiftTab = 131081;
// Alt with a letter: the letter's upper-case code with this bit.
inline constexpr int kKeyAlt = 0x40000;
inline constexpr int kKeyAltH = kKeyAlt | 'H';

// The toolkit's code of a key press: printable characters give their code page 852 byte, the keys
// above their codes; 0 for keys the system has no code for.
int toolkit_key(const QKeyEvent& e);
// A key press event for a toolkit code (the caller owns it).
QKeyEvent* make_key_event(int code);

// Queues a key press to the target.
void post_key(QObject* target, int code);
// Queues a press of the button, as if it had been clicked.
void post_activate(QAbstractButton* button);
// Queues a close request to the window of the widget.
void post_close(QWidget* w);

}  // namespace qrv::gui
