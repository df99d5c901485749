/*
 * Tests the ALARM dialog through its answers, texts, time-outs and placement, and the layout
 * routines that size it. Each dialog test hands `drive` the steps meant for the window named
 * "ALARM" and then calls `ALARM`, whose return value is the answer: 0 for Esc, the close box or a
 * time-out, otherwise the 1-based number of the chosen button. `Kit` supplies the environment and
 * a clock that the time-out cases move by hand. The `AlarmLayout` tests check the size arithmetic
 * directly, with no window.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"
#include "ui/alarm.h"
#include "ui/alarm_layout.h"
#include "ui/window_handle.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::ui::test;
using namespace qrv::literals;

namespace {

// Copies the view into a `std::string`, so that `_pl` texts can be joined with the "\x04" mark and
// stored in label vectors.
std::string pl(std::string_view s) { return std::string(s); }

// One scripted answer: `kind` goes through `alarm_kind`, an empty `labels` leaves the buttons to
// the kind, and `expected` is what `ALARM` must return.
struct KeyCase {
    const char* name;
    std::string kind;
    std::vector<std::string> labels;
    std::vector<Step> steps;
    int expected;
};

TEST(Alarm, AnswersByKeysMouseAndCloseBox) {
    Kit kit;
    const std::vector<std::string> none;
    const std::vector<std::string> two_marked = {pl("Kontynuuję"_pl),
                                                 "\x04" + pl("Rezygnuję"_pl)};
    const std::vector<std::string> three = {"Tak", "Nie", "Anuluj"};
    // With the three labels the first button is the default, so Down twice reaches 3 and Left
    // wraps from 1 to 3. The "\x04" prefix makes its label the default, so Enter returns 2 in
    // "marked default".
    const std::vector<KeyCase> cases = {
        {"Enter presses the default", "5", none, {key(Qt::Key_Return)}, 1},
        {"initial r", "5", none, {key(Qt::Key_R)}, 2},
        {"initial R with Shift", "5", none, {key(Qt::Key_R, Qt::ShiftModifier)}, 2},
        {"initial P", "4", none, {key(Qt::Key_P)}, 1},
        {"Esc", "5", none, {key(Qt::Key_Escape)}, 0},
        {"close box", "6", none, {close_box()}, 0},
        {"Right then Enter", "5", three, {key(Qt::Key_Right), idle(), key(Qt::Key_Return)}, 2},
        {"Down twice", "5", three, {key(Qt::Key_Down), idle(), key(Qt::Key_Down), idle(), key(Qt::Key_Return)}, 3},
        {"Left wraps to the last", "5", three, {key(Qt::Key_Left), idle(), key(Qt::Key_Return)}, 3},
        {"Down, Up, Enter", "5", three, {key(Qt::Key_Down), idle(), key(Qt::Key_Up), idle(), key(Qt::Key_Return)}, 1},
        {"mouse on the second", "5", none, {click("button2")}, 2},
        {"marked default", "5", two_marked, {key(Qt::Key_Return)}, 2},
        {"three labels, initial", "x", three, {key(Qt::Key_N)}, 2},
        {"Alt+H keeps it open", "5", none, {key(Qt::Key_H, Qt::AltModifier), idle(), key(Qt::Key_Escape)}, 0},
        {"message button", "2", none, {key(Qt::Key_Return)}, 1},
        {"message Esc", "3", none, {key(Qt::Key_Escape)}, 0},
        {"message click", "3", none, {click("button1")}, 1},
    };
    for (const auto& c : cases) {
        // The ';' in the text separates lines, and `std::nullopt` leaves the kind's own time-out.
        AlarmCall call{AlarmWhere::app(), alarm_kind(c.kind), "U", "Pytanie;drugie", std::nullopt, c.labels};
        drive("ALARM", c.steps);
        EXPECT_EQ(ALARM(kit.env, call), c.expected) << c.name;
        // A dialog left open would still be found by name when the next case runs, so each case
        // must close it.
        EXPECT_EQ(find_window("ALARM"), nullptr) << c.name << ": the dialog is gone";
    }
}

TEST(Alarm, DefaultButtonIsBoldFocusedAndItsMarkLeavesTheCallersLabels) {
    Kit kit;
    AlarmCall call{AlarmWhere::app(), AlarmKind::QuestionBulb, "ZD", "Co dalej?", std::nullopt,
                   {pl("Kontynuuję"_pl), "\x04" + pl("Rezygnuję"_pl)}};
    // Set inside the first step, so the test fails if that step never ran.
    bool checked = false;
    drive("ALARM", {[&](QWidget* d) {
                        auto* b1 = d->findChild<QPushButton*>("button1");
                        auto* b2 = d->findChild<QPushButton*>("button2");
                        ASSERT_TRUE(b1 && b2);
                        EXPECT_EQ(d->focusWidget(), b2);
                        EXPECT_TRUE(b2->font().bold());
                        EXPECT_FALSE(b1->font().bold());
                        EXPECT_EQ(b2->text(), QString::fromUtf8("Rezygnuję"));
                        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Zdecyduj co robić!"));
                        checked = true;
                    },
                    key(Qt::Key_Left), idle(),
                    [&](QWidget* d) {
                        // The focus moved to the first button, which turned bold; the second normal.
                        auto* b1 = d->findChild<QPushButton*>("button1");
                        auto* b2 = d->findChild<QPushButton*>("button2");
                        EXPECT_EQ(d->focusWidget(), b1);
                        EXPECT_TRUE(b1->font().bold());
                        EXPECT_FALSE(b2->font().bold());
                    },
                    key(Qt::Key_Return)});
    EXPECT_EQ(ALARM(kit.env, call), 1);
    EXPECT_TRUE(checked);
    // `ALARM` writes the labels back into the call without the "\x04" mark that chose the default.
    EXPECT_EQ(call.labels, (std::vector<std::string>{pl("Kontynuuję"_pl), pl("Rezygnuję"_pl)}));
}

// Message kinds end after 120 s (121 s ends it, 100 s does not) and questions after 1000 s (1001 s
// ends it, 999 s does not). An explicit 0 ends the dialog at once. Starting at 86380 s, 20 s
// before the day's 86400 s, a wait of 61 s must still count past the 60 s limit.
TEST(Alarm, TimesOutOnTheRunsClockAlsoAcrossMidnight) {
    Kit kit;
    struct Case {
        const char* name;
        std::string kind;
        std::optional<double> timeout;
        double start, wait;
        bool ends;
    } cases[] = {
        {"message, 120 s by default", "2", std::nullopt, 3600, 121, true},
        {"message, not yet", "2", std::nullopt, 3600, 100, false},
        {"time-out of 0", "3", 0.0, 3600, 0, true},
        {"question, 1000 s", "5", std::nullopt, 3600, 1001, true},
        {"question, not at 999 s", "4", std::nullopt, 3600, 999, false},
        {"opened near midnight", "3", 60.0, 86380, 61, true},
    };
    for (const auto& c : cases) {
        kit.clock.secs = c.start;
        AlarmCall call{AlarmWhere::app(), alarm_kind(c.kind), "U", "Czekam", c.timeout, {}};
        // The clock moves in the first step and the idle steps follow it. A case that must not
        // time out ends with Enter, so a late time-out shows up as 0 instead of 1.
        std::vector<Step> steps = {[&](QWidget*) { kit.clock.advance(c.wait); }, idle(), idle(), idle()};
        if (!c.ends) steps.push_back(key(Qt::Key_Return));
        drive("ALARM", steps);
        const int r = ALARM(kit.env, call);
        EXPECT_EQ(r, c.ends ? 0 : 1) << c.name;
    }
}

// One-letter titles "U", "B" and "O" become full titles, while "\X" is shown as it is. An empty
// text, or "\L" for kind 3, shows the waiting text. A leading "\L" or "\R" sets the alignment and
// is removed, ';' becomes a new line, and a blank text leaves out the text label.
TEST(Alarm, TextsTitlesAndAlignment) {
    Kit kit;
    struct Case {
        std::string kind, title, text;
        QString shown_title, shown_text;
        Qt::Alignment align;
        bool frame;
    } cases[] = {
        {"2", "U", "", "Uwaga!", QString::fromUtf8("Proszę czekać..."), Qt::AlignHCenter, true},
        {"3", "\\X", "\\L", "\\X", QString::fromUtf8("Proszę czekać..."), Qt::AlignLeft, true},
        {"5", "Uwaga!", "\\RW prawo", "Uwaga!", "W prawo", Qt::AlignRight, true},
        {"5", "B", pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl),
         QString::fromUtf8("Błąd!"), QString::fromUtf8("Część firm nie została zainstalowana.\nZobacz raport z instalacji"),
         Qt::AlignHCenter, true},
        {"4", "O", "   ", QString::fromUtf8("Ostrzeżenie!"), "", Qt::AlignHCenter, false},
    };
    for (const auto& c : cases) {
        AlarmCall call{AlarmWhere::app(), alarm_kind(c.kind), c.title, c.text, std::nullopt, {}};
        drive("ALARM", {[&](QWidget* d) {
                            EXPECT_EQ(d->windowTitle(), c.shown_title);
                            auto* t = d->findChild<QLabel*>("text");
                            EXPECT_EQ(t != nullptr, c.frame);
                            if (t) {
                                EXPECT_EQ(t->text(), c.shown_text);
                                EXPECT_TRUE(t->alignment() & c.align);
                            }
                        },
                        key(Qt::Key_Escape)});
        ALARM(kit.env, call);
    }
}

TEST(AlarmLayout, SizesFollowTheTextAndTheButtons) {
    // A blank question: no frame; n × (button width + 20) + 48 wide, 74 + button height high.
    AlarmLayout q = alarm_layout("5", {400, 300}, {0, 0}, {100, 25}, 2);
    EXPECT_FALSE(q.has_frame);
    EXPECT_EQ(q.outer.w, 2 * 120 + 48);
    EXPECT_EQ(q.outer.h, 74 + 25);
    EXPECT_EQ(q.outer.x, 400 - q.outer.w / 2);
    // Buttons evenly spread in the drawing area (outer width less 8).
    const double W = q.outer.w - 8, g = (W - 200) / 3;
    ASSERT_EQ(q.buttons.size(), 2u);
    EXPECT_EQ(q.buttons[0], (Box{g, 10, 100, 25}));
    EXPECT_EQ(q.buttons[1], (Box{2 * g + 100, 10, 100, 25}));

    // A message: the width follows the text alone; the button is centred.
    AlarmLayout m = alarm_layout("2", {0, 0}, {300, 40}, {150, 24}, 1);
    // The outer width is the text width plus 10 + 4 + 28 = 342. The frame is the text plus 14 wide
    // and plus 9 high (314 × 49), its top at 147 − 34 − 49 − 10 = 54. The field sits 2 inside the
    // frame.
    EXPECT_EQ(m.outer.w, 300 + 10 + 4 + 28);
    EXPECT_EQ(m.outer.h, 40 + 5 + 4 + 74 + 24);
    EXPECT_EQ(m.frame, (Box{10, m.outer.h - 34 - 49 - 10, 314, 49}));
    EXPECT_EQ(m.field, (Box{2, 2, 310, 45}));
    EXPECT_EQ(m.buttons[0].x, (m.outer.w - 8 - 150) / 2);

    // The wait window: frame at {10, 10}, 54 higher than the frame.
    AlarmLayout w = alarm_layout("1", {0, 0}, {100, 20}, {}, 0);
    // With no buttons the window is the frame (114 × 29) plus 28 across and 54 down.
    EXPECT_EQ(w.outer.w, 114 + 28);
    EXPECT_EQ(w.outer.h, 29 + 54);
    EXPECT_EQ(w.frame.y, 10);
    EXPECT_TRUE(w.buttons.empty());

    // Narrow text under many buttons: frame and field widened alike.
    AlarmLayout n = alarm_layout("4", {0, 0}, {50, 20}, {80, 20}, 3);
    // Three 80-wide buttons need 3 × 100 + 20 = 320, which beats the narrow text's 50 + 14, so the
    // frame takes 320 and the field 4 less.
    EXPECT_EQ(n.frame.w, 3 * 100 + 20);
    EXPECT_EQ(n.field.w, 3 * 100 + 20 - 4);

    // The centre sits halfway across the box and 35 % of its height above its y: 100 + 200 = 300
    // and 200 + 35 = 235.
    EXPECT_EQ(alarm_centre({100, 200, 400, 100}), (Vec{300, 235}));
    // The sum of no vectors is the zero vector.
    EXPECT_EQ(V1_PLUS_V2(), (Vec{0, 0}));
    EXPECT_EQ(V1_PLUS_V2({{1, 2}, {3, 4}, {5, 6}}), (Vec{9, 12}));
    EXPECT_EQ(R_RAZY_V(3, {1, -2}), (Vec{3, -6}));
}

TEST(AlarmLayout, LinesOfAMessage) {
    // Lines split on ';'. Blanks around the whole text are trimmed and a trailing empty line is
    // dropped, but an empty line between two others is kept.
    EXPECT_EQ(message_lines("a;b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(message_lines("  a;b;  "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(message_lines("   "), std::vector<std::string>{});
    EXPECT_EQ(message_lines("a;;b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Alarm, AMeasuredDialogIsAsWideAsItsWiderLine) {
    Kit kit;
    const std::string text = pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji;"_pl);
    AlarmCall call{AlarmWhere::desktop(), AlarmKind::Message, "I", text, std::nullopt, {}};
    drive("ALARM", {[&](QWidget* d) {
                        const QFont f = gui::make_font("Times New Roman", 14);
                        const int wide = gui::measure_text(f, pl("Część firm nie została zainstalowana."_pl)).width;
                        const int h = 2 * gui::measure_text(f, "x").height();
                        auto* frame = d->findChild<QWidget*>("frame");
                        ASSERT_NE(frame, nullptr);
                        // The trailing ';' adds no line, so the frame is two lines high and as
                        // wide as the longer line, plus the same 14 and 9 that the layout test
                        // uses.
                        EXPECT_EQ(frame->width(), wide + 14);
                        EXPECT_EQ(frame->height(), h + 9);
                        EXPECT_EQ(d->width() + 8, wide + 14 + 28);
                        // Placed over the desktop: centred across, its centre 35 % up.
                        const gui::Box b = gui::window_box(d, gui::kDialogFrame);
                        const gui::Vec desk = gui::desktop_size();
                        EXPECT_NEAR(b.x + b.w / 2, desk.x / 2, 1);
                        EXPECT_NEAR(b.y + b.h / 2, desk.y * 0.35, 1);
                    },
                    key(Qt::Key_Escape)});
    ALARM(kit.env, call);
}

// The area's y counts from the top of the screen, while window placement counts from the bottom.
// The area's lower edge therefore sits at desk.y − 50 − 200, and the centre 35 % of the area's
// height above it; across, the centre is 100 + 400 / 2 = 300.
TEST(Alarm, AnAreaInTopLeftScreenCoordinatesIsTurnedOver) {
    Kit kit;
    AlarmCall call{AlarmWhere::area(100, 50, 400, 200), AlarmKind::QuestionBulb, "U", "Obszar", std::nullopt, {}};
    drive("ALARM", {[&](QWidget* d) {
                        const gui::Vec desk = gui::desktop_size();
                        const gui::Box b = gui::window_box(d, gui::kDialogFrame);
                        EXPECT_NEAR(b.x + b.w / 2, 300, 1);
                        EXPECT_NEAR(b.y + b.h / 2, desk.y - 50 - 200 + 0.35 * 200, 1);
                        EXPECT_EQ(d->parentWidget(), nullptr);  // owned by the desktop
                    },
                    key(Qt::Key_Escape)});
    EXPECT_EQ(ALARM(kit.env, call), 0);
}

TEST(Alarm, WaitWindowShowsAtOnceAndGoesWithItsObject) {
    Kit kit;
    // The dialog lasts as long as the returned object and is already open when `ALARM_WAIT`
    // returns, with no step driving it.
    auto w = ALARM_WAIT(kit.env, AlarmWhere::over(handle(kit.app_window.get())), "I", "");
    QWidget* d = find_window("ALARM");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("text")->text(), QString::fromUtf8("Proszę czekać..."));
    EXPECT_EQ(d->palette().color(QPalette::Window), gui::kScreenColour);
    d->close();  // the close box only hides it
    EXPECT_FALSE(d->isVisible());
    // Only releasing the object destroys the window.
    w.reset();
    EXPECT_EQ(find_window("ALARM"), nullptr);
}

}  // namespace
