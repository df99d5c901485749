/*
 * Tests the installer's main menu window through a Qt fixture. They check its title, frame and
 * button geometry, which keys and the close box end the loop or move the focus, and that the two
 * screen actions run with the menu area disabled and the focus returned afterwards. Each loop test
 * queues its scripted steps with drive under "main_menu" before run starts the window, so the
 * steps must exist before run is called. A last test checks the 255-byte collation alphabet that
 * fill_lpp_alfabet puts into a session.
 */
#include "installer/main_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "platform/gui/geometry.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"

using namespace qrv;
using namespace qrv::literals;
using namespace qrv::installer;
using namespace qrv::ui::test;

namespace {

std::string pl(std::string_view s) { return std::string(s); }

// Each test gets a fresh kit whose session version is 26.01.070, which the window title is
// expected to carry.
struct Menu : ::testing::Test {
    Kit kit;  // application, session with its seams
    Menu() { kit.session.wersja_p = "26.01.070"; }
};

QPushButton* focused_button() { return qobject_cast<QPushButton*>(QApplication::focusWidget()); }

TEST_F(Menu, LaidOutAsTheWindowOfTheInstaller) {
    MainMenu menu(kit.session, {});
    EXPECT_EQ(gui::from_qstring(menu.window()->windowTitle()), "Instalacja programu QRV wersja 26.01.070");
    const gui::Box outer = gui::window_box(menu.window(), gui::kDialogFrame);
    EXPECT_EQ(outer.w, 630);
    EXPECT_EQ(outer.h, 260);
    EXPECT_EQ(kit.session.h_org.num(), 370);
    const gui::Vec area = gui::area_size(menu.area());
    // Button width is 40% of the area width truncated to a whole number; for example, a 580-wide
    // area gives 232.
    const double bw = static_cast<int>(area.x * 0.4);
    struct Expect {
        std::string caption;
        double x, y;
    } expect[5] = {
        {pl("Napraw Bazę danych"_pl), 30, 30},
        {pl("Napraw instalację Programu"_pl), 30, 75},
        {"Aktualizacja programu", 30, 120},
        {"Pierwsza instalacja programu", 30, 165},
        {pl("Zakończ instalację"_pl), bw + 90, 30},
    };
    for (int i = 0; i < 5; ++i) {
        QPushButton* b = menu.button(i + 1);
        EXPECT_EQ(gui::from_qstring(b->text()), expect[i].caption);
        // The first four buttons stand in one column at x 30, 45 apart and 30 high; the fifth sits
        // at the column's top, bw + 90 across.
        EXPECT_EQ(gui::window_box(b, {}), (gui::Box{expect[i].x, expect[i].y, bw, 30})) << expect[i].caption;
        // Tab goes up the column and on to "Zakończ instalację".
        if (i < 4) {
            EXPECT_EQ(b->nextInFocusChain(), menu.button(i + 2)) << expect[i].caption;
        }
    }
    auto* picture = menu.area()->findChild<QWidget*>(QStringLiteral("picture"));
    ASSERT_NE(picture, nullptr);
    // The picture starts 60 right of the column's left edge plus bw and ends 30 short of the
    // area's right edge; it is half the area high and starts 30 above the middle.
    EXPECT_EQ(gui::window_box(picture, {}), (gui::Box{bw + 60, area.y / 2 - 30, area.x - bw - 90, area.y / 2}));
    QApplication::processEvents();  // the window becomes active
    // Once the window is active, button 3 holds the focus and is bold while button 4 is not, so
    // Enter at start goes to button 3.
    EXPECT_EQ(focused_button(), menu.button(3));
    EXPECT_TRUE(menu.button(3)->font().bold());
    EXPECT_FALSE(menu.button(4)->font().bold());
}

// Order counts from 1 in the order findChildren returns the window's buttons, which the tests take
// to match menu.button numbering.
Step focus_on(int order) {
    return [order](QWidget* w) { w->findChildren<QPushButton*>().at(order - 1)->setFocus(); };
}

// Records which button has the focus at that moment.
Step note_focus(QPushButton** at) {
    return [at](QWidget*) { *at = focused_button(); };
}

TEST_F(Menu, KeysOnTheButtonsAndTheCloseBox) {
    struct Case {
        const char* name;
        int start;
        Step act;
        bool ends;
        int focus_after;  // when it does not end
    };
    const std::vector<Case> cases = {
        {"Esc on 1", 1, key(Qt::Key_Escape), true, 0},
        {"Esc on 2", 2, key(Qt::Key_Escape), true, 0},
        {"Esc on 3", 3, key(Qt::Key_Escape), true, 0},
        {"Esc on 4", 4, key(Qt::Key_Escape), true, 0},
        {"Esc on 5", 5, key(Qt::Key_Escape), true, 0},
        {"Enter on 5", 5, key(Qt::Key_Return), true, 0},
        {"close box", 3, close_box(), true, 0},
        {"Enter on 1 does nothing", 1, key(Qt::Key_Return), false, 1},
        {"Enter on 2 does nothing", 2, key(Qt::Key_Return), false, 2},
        {"click on 1 does nothing", 1, click("repair_database"), false, 1},
        {"Up on 1 goes to the one above", 1, key(Qt::Key_Up), false, 2},
        {"Left on 1 goes to the one above", 1, key(Qt::Key_Left), false, 2},
        {"Down on 4 goes to the one below", 4, key(Qt::Key_Down), false, 3},
        {"Right on 4 goes to the one below", 4, key(Qt::Key_Right), false, 3},
    };
    for (const auto& c : cases) {
        MainMenu menu(kit.session, {});
        QPushButton* after = nullptr;
        // The focus is noted only after the action and two idle steps, so the note sees where the
        // action left it.
        std::vector<Step> steps = {focus_on(c.start), idle(), c.act, idle(), idle(), note_focus(&after)};
        // An action that should end the loop and does not leaves the window open past its steps,
        // which fails the test and closes it.
        if (!c.ends) steps.push_back(click("finish"));
        drive("main_menu", steps);
        menu.run();
        if (!c.ends) {
            // The arrow cases expect Up and Left to move to the next higher button number and Down
            // and Right to the next lower one.
            EXPECT_EQ(after, menu.button(c.focus_after)) << c.name;
        }
    }
}

TEST_F(Menu, ScreensRunOverTheDisabledMenuAndGiveTheFocusBack) {
    struct Seen {
        int calls = 0;
        bool area_enabled = true;
        QWidget* owner = nullptr;
    } upgrade, first;
    MainMenu* current = nullptr;
    // Each callback counts its calls, keeps the owner it was given and reads whether the menu area
    // is enabled at that moment. It dereferences current, which must be set before run.
    auto action = [&current](Seen& seen) {
        return [&seen, &current](QWidget* owner) {
            ++seen.calls;
            seen.owner = owner;
            seen.area_enabled = current->area()->isEnabled();
        };
    };
    MainMenu menu(kit.session, {action(upgrade), action(first)});
    current = &menu;
    QPushButton *after_upgrade = nullptr, *after_first = nullptr;
    // Enter on the starting button 3 runs the first action, then Enter on button 4 runs the
    // second; finish closes the loop.
    drive("main_menu", {key(Qt::Key_Return), idle(), idle(), note_focus(&after_upgrade), focus_on(4), idle(),
                        key(Qt::Key_Return), idle(), idle(), note_focus(&after_first), idle(), click("finish")});
    menu.run();
    for (Seen* s : {&upgrade, &first}) {
        EXPECT_EQ(s->calls, 1);
        EXPECT_FALSE(s->area_enabled);
        EXPECT_EQ(s->owner, menu.window());
    }
    EXPECT_TRUE(menu.area()->isEnabled());
    EXPECT_EQ(after_upgrade, menu.button(3));
    EXPECT_EQ(after_first, menu.button(4));
}

TEST(KeyAlphabet, CodesOneTo255InCollationOrder) {
    Session s;
    fill_lpp_alfabet(s);
    const std::string& a = s.lpp_alfabet;
    ASSERT_EQ(a.size(), 255u);
    // Positions count from 1: capitals run from A at 65 through the Polish ones to Ż at 99, small
    // letters from 100 to ż at 134, then "[" at 135.
    auto at = [&](int position) { return std::string(1, a[position - 1]); };
    EXPECT_EQ(at(1), "\x01");
    EXPECT_EQ(at(64), "@");
    EXPECT_EQ(at(65), "A");
    EXPECT_EQ(at(66), pl("Ą"_pl));
    EXPECT_EQ(at(99), pl("Ż"_pl));
    EXPECT_EQ(at(100), "a");
    EXPECT_EQ(at(134), pl("ż"_pl));
    EXPECT_EQ(at(135), "[");
    EXPECT_EQ(a.find('\0'), std::string::npos);
}

}  // namespace
