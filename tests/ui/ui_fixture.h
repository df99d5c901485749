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
    }
};

// The visible top-level window of that object name, or null.
inline QWidget* find_window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

using Step = std::function<void(QWidget* dialog)>;

// Runs the steps one after the other, each in its own pass of the event loop that is running,
// once the named window is shown; a step may open a nested dialog and wait on it.
// When the window outlives its steps by many passes, the test fails and the window is closed, so
// that a dialog that does not end fails its test instead of hanging it.
inline void drive(const char* name, std::vector<Step> steps) {
    auto rest = std::make_shared<std::vector<Step>>(std::move(steps));
    auto passes = std::make_shared<int>(0);
    steps.clear();
    rest->push_back([name, passes](QWidget*) {
        auto watch = std::make_shared<std::function<void()>>();
        *watch = [name, passes, watch] {
            QWidget* w = find_window(name);
            if (!w) return;
            if (++*passes < 500) {
                QTimer::singleShot(0, *watch);
                return;
            }
            ADD_FAILURE() << name << " is still open after its steps";
            w->close();
            QTest::keyClick(w, Qt::Key_Escape);
        };
        QTimer::singleShot(0, *watch);
    });
    auto next = std::make_shared<std::function<void()>>();
    *next = [name, rest, next] {
        if (rest->empty()) return;
        QWidget* w = find_window(name);
        if (!w) {
            QTimer::singleShot(0, *next);
            return;
        }
        Step s = rest->front();
        rest->erase(rest->begin());
        if (!rest->empty()) QTimer::singleShot(0, *next);
        s(w);
    };
    QTimer::singleShot(0, *next);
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
