#pragma once
// Shared set-up of the kit's widget tests: an application, a session with a manual clock and
// recording tone and pause, an application window, and a driver that acts on a dialog while its
// loop runs (each step in a pass of its own).
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "lib/engine/session.h"
#include "platform/gui/geometry.h"
#include "tests/platform/gui/qt_app.h"
#include "ui/env.h"

namespace qrv::ui::test {

// A pause that also runs a probe (to look at a window while the flow pauses).
class ProbingPauser : public rt::Pauser {
public:
    std::vector<int> pauses;
    std::function<void()> probe;
    void sleep_hundredths(int n) override {
        pauses.push_back(n);
        if (probe) probe();
    }
};

struct Kit {
    rt::ManualClock clock;
    rt::RecordingTone tone;
    ProbingPauser pauser;
    Session session;
    std::unique_ptr<QWidget> app_window;
    UiEnv env{session};

    Kit() {
        qtest::qt_app();
        session.clock = &clock;
        session.tone = &tone;
        session.pauser = &pauser;
        session.fh8 = 8;
        session.fh12 = 12;
        session.wersja_p = "26.01.070";
        app_window = std::make_unique<QWidget>();
        app_window->setObjectName(QStringLiteral("app"));
        gui::place_window(app_window.get(), {50, 50, 600, 400}, gui::kDialogFrame);
        app_window->show();
        env.app_window = app_window.get();
        driver = std::make_unique<QObject>();
        driver->setObjectName(QStringLiteral("qrv_test_driver"));
        driver->setParent(qApp);
    }
    ~Kit() { delete driver.release(); }
    // The steps of drive() hang on this, so that steps a test left unused die with it.
    std::unique_ptr<QObject> driver;
};

inline QObject* driver_context() {
    QObject* d = qApp->findChild<QObject*>(QStringLiteral("qrv_test_driver"), Qt::FindDirectChildrenOnly);
    return d ? d : qApp;
}

// The visible top-level window of that object name, or null.
inline QWidget* find_window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

using Step = std::function<void(QWidget* dialog)>;

// Runs the steps one after the other, each in its own pass of the event loop that is running,
// once the named window is shown; a step may open a nested dialog and wait on it.
// A step for another window than the driven one (a question opened from it): waits until that
// window is shown.
struct Act {
    const char* window;
    Step step;
    const char* gone = nullptr;  // waits first until this window is no longer shown
};
inline Act in(const char* window, Step s) { return {window, std::move(s)}; }
inline Act once_gone(const char* gone, Act a) {
    a.gone = gone;
    return a;
}

// Calls fn on the next pass of the event loop. Only the pending call holds fn, so a chain of calls
// that reschedules itself through a weak reference frees itself when it stops.
using Chain = std::shared_ptr<std::function<void()>>;
inline void later(const Chain& fn) {
    QTimer::singleShot(0, driver_context(), [fn] { (*fn)(); });
}

// Runs the acts one after the other, each in its own pass of the event loop that is running, once
// its window is shown. When the first act's window outlives the acts by many passes, the test
// fails and the window is closed, so that a dialog that does not end fails instead of hanging.
inline void drive(std::vector<Act> acts) {
    if (acts.empty()) return;
    const char* name = acts.front().window;
    acts.push_back({name, [name](QWidget*) {
        auto watch = std::make_shared<std::function<void()>>();
        *watch = [name, passes = 0, self = std::weak_ptr(watch)]() mutable {
            QWidget* w = find_window(name);
            if (!w) return;
            if (++passes < 500) {
                later(self.lock());
                return;
            }
            ADD_FAILURE() << name << " is still open after its steps";
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->isVisible() && t != w) t->close();
            w->close();
        };
        later(watch);
    }});
    auto rest = std::make_shared<std::vector<Act>>(std::move(acts));
    auto next = std::make_shared<std::function<void()>>();
    *next = [rest, self = std::weak_ptr(next)] {
        if (rest->empty()) return;
        QWidget* w = find_window(rest->front().window);
        if (!w || (rest->front().gone && find_window(rest->front().gone))) {
            later(self.lock());
            return;
        }
        Step s = rest->front().step;
        rest->erase(rest->begin());
        if (!rest->empty()) later(self.lock());
        s(w);
    };
    later(next);
}

inline void drive(const char* name, std::vector<Step> steps) {
    std::vector<Act> acts;
    for (Step& s : steps) acts.push_back({name, std::move(s)});
    drive(std::move(acts));
}

// A key pressed in whatever has the focus in the dialog.
inline Step key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    return [k, m](QWidget* d) {
        QWidget* f = d->focusWidget() ? d->focusWidget() : d;
        QTest::keyClick(f, k, m);
    };
}
inline Step type(const char* text) {
    return [text](QWidget* d) {
        QWidget* f = d->focusWidget() ? d->focusWidget() : d;
        QTest::keyClicks(f, QString::fromUtf8(text));
    };
}
inline Step click(const char* child) {
    return [child](QWidget* d) {
        QWidget* c = d->findChild<QWidget*>(QString::fromLatin1(child));
        ASSERT_NE(c, nullptr) << child;
        QTest::mouseClick(c, Qt::LeftButton);
    };
}
inline Step close_box() {
    return [](QWidget* d) { d->close(); };
}
inline Step idle() {
    return [](QWidget*) {};
}

}  // namespace qrv::ui::test
