#include "platform/gui/keys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QWidget>

#include "platform/gui/qt_text.h"

namespace qrv::gui {

int toolkit_key(const QKeyEvent& e) {
    const bool alt = e.modifiers() & Qt::AltModifier;
    switch (e.key()) {
        case Qt::Key_Tab: return (e.modifiers() & Qt::ShiftModifier) ? kKeyShiftTab : kKeyTab;
        case Qt::Key_Backtab: return kKeyShiftTab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return kKeyEnter;
        case Qt::Key_Escape: return kKeyEsc;
        case Qt::Key_Left: return kKeyLeft;
        case Qt::Key_Up: return kKeyUp;
        case Qt::Key_Right: return kKeyRight;
        case Qt::Key_Down: return kKeyDown;
        case Qt::Key_Insert: return kKeyInsert;
        default: break;
    }
    if (alt && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) return kKeyAlt | ('A' + (e.key() - Qt::Key_A));
    if (e.key() == Qt::Key_Space) return kKeySpace;
    const QString t = e.text();
    if (t.size() == 1 && t.at(0).unicode() >= 0x20) {
        const std::string b = from_qstring(t);
        if (b.size() == 1) return static_cast<unsigned char>(b[0]);
    }
    return 0;
}

QKeyEvent* make_key_event(int code) {
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    QString text;
    switch (code) {
        case kKeyTab: key = Qt::Key_Tab; text = QStringLiteral("\t"); break;
        case kKeyShiftTab: key = Qt::Key_Backtab; mods = Qt::ShiftModifier; break;
        case kKeyEnter: key = Qt::Key_Return; text = QStringLiteral("\r"); break;
        case kKeyEsc: key = Qt::Key_Escape; text = QString(QChar(27)); break;
        case kKeyLeft: key = Qt::Key_Left; break;
        case kKeyUp: key = Qt::Key_Up; break;
        case kKeyRight: key = Qt::Key_Right; break;
        case kKeyDown: key = Qt::Key_Down; break;
        case kKeyInsert: key = Qt::Key_Insert; break;
        case kKeySpace: key = Qt::Key_Space; text = QStringLiteral(" "); break;
        default:
            if (code & kKeyAlt) {
                key = static_cast<Qt::Key>(Qt::Key_A + ((code & 0xFF) - 'A'));
                mods = Qt::AltModifier;
            } else if (code > 0 && code < 256) {
                const char c = static_cast<char>(code);
                text = to_qstring(std::string_view(&c, 1));
                key = static_cast<Qt::Key>(text.toUpper().at(0).unicode());
            }
            break;
    }
    return new QKeyEvent(QEvent::KeyPress, key, mods, text);
}

void post_key(QObject* target, int code) {
    if (target) QCoreApplication::postEvent(target, make_key_event(code));
}

void post_activate(QAbstractButton* button) {
    if (button) QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

void post_close(QWidget* w) {
    if (!w) return;
    QWidget* win = w->window();
    QMetaObject::invokeMethod(win, &QWidget::close, Qt::QueuedConnection);
}

}  // namespace qrv::gui
