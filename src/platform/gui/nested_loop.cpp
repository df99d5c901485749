#include "platform/gui/nested_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QTimer>
#include <vector>

namespace qrv::gui {

namespace {

// Sees every event of the application and shows key presses to the innermost loop. It lives as a
// child of the application object, so it goes with it.
class KeyRouter : public QObject {
public:
    static KeyRouter& instance() {
        auto* app = QCoreApplication::instance();
        auto* r = app->findChild<KeyRouter*>(QStringLiteral("qrv_key_router"), Qt::FindDirectChildrenOnly);
        if (!r) {
            r = new KeyRouter(app);
            app->installEventFilter(r);
        }
        return *r;
    }
    std::vector<NestedLoop*> loops;
    int unwatched = 0;
    const QEvent* last_event = nullptr;
    quint64 last_time = 0;
    QPointer<QObject> last_target;

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || unwatched > 0 || loops.empty()) return false;
        // A key its first window ignores travels up to the window's parents, passing this filter
        // each time: it is shown to the loop once. (The same object at the same moment going to a
        // parent of its last target; a new key press may well reuse the object's address.)
        const auto* k = static_cast<QKeyEvent*>(e);
        const bool passed_on = e == last_event && k->timestamp() == last_time && last_target &&
                               target != last_target && target->isWidgetType() && last_target->isWidgetType() &&
                               static_cast<QWidget*>(target)->isAncestorOf(static_cast<QWidget*>(last_target.data()));
        last_event = e;
        last_time = k->timestamp();
        last_target = target;
        if (passed_on) return false;
        NestedLoop* top = loops.back();
        if (!top->on_key) return false;
        return top->on_key(target, *static_cast<QKeyEvent*>(e));
    }

private:
    explicit KeyRouter(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("qrv_key_router")); }
};

struct Pushed {
    KeyRouter& r;
    explicit Pushed(KeyRouter& router, NestedLoop* l) : r(router) { r.loops.push_back(l); }
    ~Pushed() { r.loops.pop_back(); }
};

}  // namespace

void NestedLoop::pass(int wait_ms) {
    Pushed p(KeyRouter::instance(), this);
    if (wait_ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // Dispatches what is pending; with nothing pending, waits for the next event or the wake-up.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(wait_ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void NestedLoop::run(const std::function<bool()>& finished) {
    while (!finished()) {
        pass(max_wait_ms);
        if (after_pass) after_pass();
    }
}

void deliver_key_unwatched(QObject* target, const QKeyEvent& key) {
    KeyRouter& r = KeyRouter::instance();
    ++r.unwatched;
    QKeyEvent copy(key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(target, &copy);
    --r.unwatched;
}

}  // namespace qrv::gui
