#include "platform/gui/event_pump.h"

#include <QDeadlineTimer>
#include <QKeyEvent>

#include "platform/gui/keys.h"

namespace qrv::gui {

QtEventPump::QtEventPump() {
    loop_.on_key = [this](QObject* target, const QKeyEvent& k) {
        held_.push_back({target, k.key(), int(k.modifiers()), k.text(), next_id_++});
        return true;
    };
}

rt::Event QtEventPump::next(int timeout_hundredths) {
    if (held_.empty()) {
        loop_.pass(0);
        const QDeadlineTimer deadline(std::max(0, timeout_hundredths) * 10);
        while (held_.empty() && !deadline.hasExpired()) loop_.pass(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    if (held_.empty()) return {};
    HeldKey k = held_.front();
    held_.pop_front();
    const QKeyEvent ev(QEvent::KeyPress, k.key, Qt::KeyboardModifiers(k.modifiers), k.text);
    rt::Event e{rt::kEventKeyboard, toolkit_key(ev), k.id, k.target.data()};
    // Only the latest few are kept for dispatch; an event handed out and never dispatched is dropped.
    handed_.push_back(std::move(k));
    if (handed_.size() > 64) handed_.pop_front();
    return e;
}

void QtEventPump::dispatch(const rt::Event& e) {
    if (e.code != rt::kEventKeyboard) return;
    for (auto it = handed_.begin(); it != handed_.end(); ++it) {
        if (it->id != e.p2) continue;
        HeldKey k = *it;
        handed_.erase(it);
        if (k.target) {
            const QKeyEvent ev(QEvent::KeyPress, k.key, Qt::KeyboardModifiers(k.modifiers), k.text);
            deliver_key_unwatched(k.target, ev);
        }
        return;
    }
}

}  // namespace qrv::gui
