#pragma once
// The Qt side of the run's event queue, as the library's pump (NIC) drains it. Qt dispatches its
// own events (painting, timers, mouse) as they come; key presses are held back and handed out one
// by one, each dispatched to its window only when the caller says so.
#include <QPointer>
#include <deque>

#include "platform/gui/nested_loop.h"
#include "platform/runtime/event_pump.h"

namespace qrv::gui {

class QtEventPump : public rt::EventPump {
public:
    QtEventPump();
    // Key presses come back as kEventKeyboard with the toolkit's key code in p1; target is the
    // window the key was meant for. Code 0 when nothing came within the time-out.
    rt::Event next(int timeout_hundredths) override;
    // Hands a key press to its window, when the window still exists.
    void dispatch(const rt::Event& e) override;

private:
    struct HeldKey {
        QPointer<QObject> target;
        int key, modifiers;
        QString text;
        long id;
    };
    NestedLoop loop_;
    std::deque<HeldKey> held_;
    std::deque<HeldKey> handed_;  // handed out, not yet dispatched
    long next_id_ = 1;
};

}  // namespace qrv::gui
