// Windows a flow shows while it keeps the thread (a disk test, a program-folder update, a short
// phase of the bar) must be on the screen before the flow lets events run again. Nothing here runs
// the event loop between the call and the look at the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>

#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"
#include "ui/alarm.h"
#include "ui/licznik.h"
#include "ui/progress_window.h"
#include "ui/window_handle.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::ui::test;
using namespace qrv::literals;

namespace {

// What the screen holds for the widget now. The offscreen platform hands out its window's backing
// store, which a widget reaches only by painting, not by an update waiting for the event loop.
QImage on_screen(QWidget* w) {
    QWidget* top = w->window();
    const QPixmap all = top->screen()->grabWindow(top->winId());
    return all.copy(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage().convertToFormat(QImage::Format_RGB32);
}

// The same place of the window as it paints itself now.
QImage drawn(QWidget* w) {
    QWidget* top = w->window();
    return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels darker than mid-grey: the strokes of a text on the kit's light backgrounds.
int dark_pixels(const QImage& im) {
    int n = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (qGray(im.pixel(x, y)) < 100) ++n;
    return n;
}

// A shown window with everything pending painted, as a flow finds its owner.
void settle(QWidget* w) {
    w->show();
    QApplication::processEvents();
    QApplication::processEvents();
}

TEST(PaintedAtOnce, TheBarsNewCaption) {
    Kit kit;
    QWidget screen;
    screen.resize(420, 120);
    Licznik bar;
    bar.create(&screen, {10, 10}, 400, 5, "Pierwsza faza", 8);
    settle(&screen);
    const QImage before = on_screen(bar.group_box());

    // A phase shorter than one painted step: only the caption changes.
    bar.nowy(1000, std::string("Aktualizacja słowników"_pl));
    bar.step(1.0, "");
    const QImage now = on_screen(bar.group_box());
    EXPECT_NE(now, before);
    EXPECT_EQ(now, drawn(bar.group_box()));
}

TEST(PaintedAtOnce, TheProgressWindowsTitle) {
    Kit kit;
    QWidget owner;
    owner.resize(600, 375);
    settle(&owner);
    Licznik bar;
    auto w = PREPARE_INS(kit.env, bar, &owner, "Aktualizacja Bazy Danych");
    QLabel* title = nullptr;
    for (QLabel* l : w->area_widget()->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("Instalacja programu QRV"))) title = l;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(on_screen(title->parentWidget()), drawn(title->parentWidget()));
    EXPECT_GT(dark_pixels(on_screen(title)), 0);
    EXPECT_EQ(on_screen(w->area_widget()), drawn(w->area_widget()));  // the rows and the bar too
    bar.del();
}

TEST(PaintedAtOnce, TheWaitWindow) {
    Kit kit;
    settle(kit.app_window.get());
    auto w = ALARM_WAIT(kit.env, AlarmWhere::over(handle(kit.app_window.get())), "I",
                        std::string("Trwa test dostępu do dysku..."_pl));
    QWidget* d = find_window("ALARM");
    ASSERT_NE(d, nullptr);
    QLabel* text = d->findChild<QLabel*>("text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(on_screen(d), drawn(d));
    EXPECT_GT(dark_pixels(on_screen(text)), 0);
}

}  // namespace
