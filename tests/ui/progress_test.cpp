#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <limits>

#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"
#include "ui/licznik.h"
#include "ui/progress_window.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::ui::test;
using namespace qrv::literals;

namespace {

// The painted width as it stands on the bar's drawing surface: pink columns of its middle row.
int pink_columns(const Licznik& l) {
    const QImage& s = l.bar()->surface();
    const int y = s.height() / 2;
    int n = 0;
    for (int x = 0; x < s.width(); ++x)
        if (QColor(s.pixel(x, y)) == gui::palette_colour(3)) ++n;
    return n;
}

TEST(Licznik, BarGeometryAtThreeHundredPixels) {
    Kit kit;
    QWidget parent;
    parent.resize(400, 200);
    Licznik l;
    l.create(&parent, {10, 10}, 300, 42, "Kopiowanie", 8);
    EXPECT_EQ(gui::window_box(l.group_box(), {}), (gui::Box{10, 10, 300, 60}));
    EXPECT_EQ(gui::window_box(l.bar(), {}), (gui::Box{12, 12, 276, 24}));
    EXPECT_EQ(l.area_width(), 274);
    EXPECT_EQ(l.area_height(), 22);
    EXPECT_EQ(pink_columns(l), 0);  // nothing painted yet
}

TEST(Licznik, PaintedWidthAfterSteps) {
    Kit kit;
    struct Case {
        const char* name;
        double total;
        std::vector<std::optional<double>> steps;
        int painted;
    } cases[] = {
        {"one of 42", 42, {1.0}, 7},
        {"one of 10, no argument", 10, {std::nullopt}, 27},
        {"ends full", 11, {1.0, 6.0, 1.0, 1.0, 1.0, 1.0}, 274},
        {"a jump past the total paints nothing", 42, {4.0, 80.0}, 26},
        {"a fractional total", 0.37, {1.0}, 0},
        {"a total of 0", 0, {1.0}, 0},
        {"a step of 0 on a total of 0", 0, {0.0}, 0},
    };
    for (const auto& c : cases) {
        QWidget parent;
        parent.resize(400, 200);
        Licznik l;
        l.create(&parent, {10, 10}, 300, c.total, "", 8);
        for (const auto& s : c.steps) l.step(s, "");
        EXPECT_EQ(l.painted(), c.painted) << c.name;
        EXPECT_EQ(pink_columns(l), c.painted) << c.name;
    }
    QWidget parent;
    Licznik all;
    all.create(&parent, {0, 0}, 300, 42, "", 8);
    for (int i = 0; i < 42; ++i) all.step(1.0, "");
    EXPECT_EQ(pink_columns(all), 274);
    EXPECT_EQ(QColor(all.bar()->surface().pixel(0, 5)), gui::system_colour(-53));  // the border stays
    EXPECT_EQ(QColor(all.bar()->surface().pixel(275, 5)), gui::system_colour(-53));
    EXPECT_EQ(licznik_pixels(1, 42, 274), 7);
    EXPECT_EQ(licznik_pixels(1, 4, 2), 1);  // a half rounds up
    EXPECT_EQ(licznik_pixels(0, 0, 274), 0);
}

TEST(Licznik, NewPhasesCaptionsAndDeletion) {
    Kit kit;
    QWidget parent;
    Licznik l;
    l.del();  // before any bar: nothing
    l.create(&parent, {0, 0}, 300, 10, "Pierwsza", 8);
    l.step(5.0, "Druga");
    EXPECT_EQ(l.group_box()->title(), QStringLiteral("Druga"));
    l.step(std::nullopt, "Trzecia");  // no count given: the caption stays
    EXPECT_EQ(l.group_box()->title(), QStringLiteral("Druga"));
    EXPECT_GT(pink_columns(l), 0);
    l.nowy(20, "");
    EXPECT_EQ(l.group_box()->title(), QStringLiteral("Druga"));
    EXPECT_EQ(pink_columns(l), 0);
    EXPECT_EQ(l.painted(), 0);
    l.nowy(2, std::string("Aktualizacja słowników"_pl));
    EXPECT_EQ(l.group_box()->title(), QString::fromUtf8("Aktualizacja słowników"));
    l.step(1.0, "");
    EXPECT_EQ(pink_columns(l), 137);

    QPointer<QGroupBox> box = l.group_box();
    l.del();
    EXPECT_TRUE(box.isNull());
    EXPECT_FALSE(l.live());
    l.del();
    l.step(1.0, "");  // no live bar: ignored
    l.nowy(5, "x");
}

TEST(ClockArithmetic, G1_P_G2) {
    const struct {
        const char *a, *b, *sum;
    } cases[] = {
        {"23:30:00", "01:00:00", "00:30:00"}, {"10:15:00", "?", "10:15:00"},      {"08:00:00", "30:00:00", "14:00:00"},
        {"09:00:00", "00:10:00", "09:10:00"}, {"00:00:59", "00:00:01", "00:01:00"}, {"xx:05:07", "01:0a:01", "01:05:08"},
    };
    for (const auto& c : cases) EXPECT_EQ(G1_P_G2(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(ClockArithmetic, RemainingTime) {
    const struct {
        double total, start, now, done;
        const char* left;
    } cases[] = {
        {10, 100, 160, 2, "00:04:00"},
        {10, 100, 160, 0, "00:00:00"},
        {10, 0, 3, 2, "00:00:12"},
        {2, 0, 119.5, 1, "00:02:00"},     // 119.5 s: never a seconds field of 60
        {2, 0, 90000, 1, "25:00:00"},     // hours are not reduced
        {3, 86340, 60, 1, "00:04:00"},    // the run passed midnight: 2 minutes for one item
        {1, 0, 100, 2, "00:00:00"},       // more done than the total: nothing left
        {2, 0, 360000, 1, "100:00:00"},
        {1e300, 0, 1, 1, "999999:59:59"},  // an estimate past any clock is bounded, not undefined
        {std::numeric_limits<double>::infinity(), 0, 1, 1, "999999:59:59"},
        {std::numeric_limits<double>::quiet_NaN(), 0, 1, 1, "00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remaining_time(c.total, c.start, c.now, c.done), c.left)
            << c.total << " " << c.start << " " << c.now << " " << c.done;
}

TEST(ClockArithmetic, UnusedSums) {
    const auto s = OBLICZ({{true, 1024.0 * 1024}, {false, 5.0}, {true, 2048.0 * 1024}});
    EXPECT_EQ(s.first, 2);
    EXPECT_EQ(s.second, 3.0 * 1024 * 1024);
    EXPECT_EQ(WYPIS(s, 1024.0 * 1024),
              "\r" + std::string("Dane potrzebują.........: 4 Mb\rIlość zaznaczonych firm:: 2"_pl));
}

TEST(ProgressWindow, LayoutOverSixHundredByThreeSeventyFive) {
    const ProgressLayout l = progress_layout(600, 375);
    EXPECT_EQ(l.title_frame, (gui::Box{15, 300, 570, 50}));
    EXPECT_EQ(l.title_text, (gui::Box{2, 2, 566, 46}));
    EXPECT_EQ(l.bar_pos, (gui::Vec{10, 10}));
    EXPECT_EQ(l.bar_width, 580);
    const double rows[4] = {255, 215, 175, 135};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.labels[i], (gui::Box{15, rows[i], 150, 20}));
        EXPECT_DOUBLE_EQ(l.values[i].x, 171);
        EXPECT_DOUBLE_EQ(l.values[i].y, rows[i] - 4);
        EXPECT_DOUBLE_EQ(l.values[i].h, 28);
        EXPECT_DOUBLE_EQ(l.values[i].w, i == 3 ? 90 : 414);
    }
    EXPECT_EQ(l.labels[4], (gui::Box{315, 135, 90, 20}));
    EXPECT_EQ(l.values[4], (gui::Box{405, 131, 138, 28}));
}

struct Shown {
    std::string name, now, remaining, end, left;
};
Shown shown(ProgressWindowQt& w) {
    const auto t = [&](int i) { return gui::from_qstring(w.field(i)->text()); };
    return {t(8), t(9), t(10), t(11), t(12)};
}

TEST(ProgressWindow, FieldsAfterOpisy) {
    Kit kit;
    QWidget owner;
    owner.resize(600, 375);
    Licznik bar;
    auto w = PREPARE_INS(kit.env, bar, &owner, "Aktualizacja Bazy Danych");
    ASSERT_EQ(w->area_widget()->children().size(), 12);
    EXPECT_EQ(bar.group_box()->parentWidget(), w->area_widget());
    EXPECT_EQ(bar.group_box()->title(), QString::fromUtf8("Czynności przygotowawcze..."));
    EXPECT_EQ(gui::window_box(bar.group_box(), {}), (gui::Box{10, 10, 580, 60}));
    EXPECT_EQ(gui::window_box(w->field(12), {}), (gui::Box{405, 131, 138, 28}));
    Shown s = shown(*w);
    EXPECT_EQ(s.name, "Aktualizacja Bazy Danych");
    EXPECT_EQ(s.now + s.remaining + s.end + s.left, "??? ");

    kit.clock.secs = 8 * 3600;
    OPISY(kit.env, *w, std::nullopt, "?", "5/5");
    s = shown(*w);
    EXPECT_EQ(s.now, "08:00:00");
    EXPECT_EQ(s.remaining, "?");
    EXPECT_EQ(s.end, "?");
    EXPECT_EQ(s.left, "5/5");

    OPISY(kit.env, *w, std::nullopt, std::nullopt, std::nullopt);  // "?" still shown: ends now
    EXPECT_EQ(shown(*w).end, "08:00:00");

    kit.clock.secs = 9 * 3600;
    OPISY(kit.env, *w, std::nullopt, "00:10:00", std::nullopt);
    s = shown(*w);
    EXPECT_EQ(s.now, "09:00:00");
    EXPECT_EQ(s.remaining, "00:10:00");
    EXPECT_EQ(s.end, "09:10:00");

    kit.clock.secs = 9 * 3600 + 120;
    OPISY(kit.env, *w, std::string("Firma 3"), std::nullopt, "3/5");
    s = shown(*w);
    EXPECT_EQ(s.name, "Firma 3");
    EXPECT_EQ(s.end, "09:12:00");
    EXPECT_EQ(s.left, "3/5");

    QPointer<QWidget> area = w->area_widget();
    bar.del();
    w.reset();
    EXPECT_TRUE(area.isNull());
}

}  // namespace
