/*
 * Tests the upgrade screen and the first-installation screen that open over the main menu: the
 * frame sizes they are laid out from, their widgets, fonts and Tab order, the keys and buttons
 * that close them, browsing for folders and the run of the install procedure. Each fixture test
 * first scripts steps with drive() for the window's name, then calls open(), which shows the
 * screen and returns only once it has closed. While it stands, the steps run against it, and most
 * scripts end with a click on "back". The procedure handed to the screen records what it saw into
 * calls and then applies outcome, if one is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "installer/main_menu.h"
#include "installer/screen_frame.h"
#include "installer/screens.h"
#include "lib/screen/scripted_ui.h"
#include "platform/gui/geometry.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"
#include "ui/kit_window.h"

using namespace qrv;
using namespace qrv::literals;
using namespace qrv::installer;
using namespace qrv::ui::test;

namespace {

std::string pl(std::string_view s) { return std::string(s); }

// Selects the screen a test opens; window_name gives the object name that drive() and find_window
// look it up by.
enum class Which { Upgrade, First };
const char* window_name(Which w) { return w == Which::Upgrade ? "upgrade_screen" : "first_install_screen"; }

// What "Zainstaluj Program" saw each time it ran.
struct Calls {
    // How many times the procedure ran, whether the screen window was enabled while it ran, both
    // field texts, and the area size the form reported.
    int count = 0;
    bool enabled_during = true;
    std::string program, database;
    AreaSize area;
};

// The menu the screens are laid over, a scripted chooser, and a procedure of the test's own.
struct Screens : ::testing::Test {
    Kit kit;
    ui::ScriptedUi ui;
    std::unique_ptr<MainMenu> menu;
    Calls calls;
    // What the procedure does besides recording: by default it refuses with the focus on the
    // database field (the program field on the upgrade screen).
    std::function<void(InstallForm&, bool&)> outcome;

    // The session's fh11 of 11 is the same value expect_layout passes to frame_sizes, so the two
    // measure the screen alike.
    Screens() {
        kit.session.fh9 = 9;
        kit.session.fh11 = 11;
        kit.session.roczek = "2026";
        menu = std::make_unique<MainMenu>(kit.session, MenuActions{});
    }

    // The screen functions return only after the screen has closed, so the steps for it must be
    // queued with drive() before this is called.
    void open(Which w) {
        InstallProcedure proc = [this](Session&, ui::Ui&, InstallForm& form, bool& koniec) {
            ++calls.count;
            // Taken while the procedure runs; InstallRunsOnTheDisabledScreen expects false here.
            calls.enabled_during = ui::widget(form.window())->isEnabled();
            calls.program = form.text(FormField::Program);
            calls.database = form.text(FormField::Database);
            calls.area = form.area_size();
            // Without an outcome, koniec and the focus are left as the screen passed them.
            if (outcome) outcome(form, koniec);
        };
        if (w == Which::Upgrade) {
            UPGRADE(kit.session, ui, menu->window(), proc);
        } else {
            PIERWSZA_INSTALACJA(kit.session, ui, menu->window(), proc);
        }
    }
};

// Looks a child up by object name at any depth; it yields nullptr when no child of that name and
// type exists, which lets tests check that a widget is absent.
template <class T = QWidget>
T* child(QWidget* d, const char* name) {
    return d->findChild<T*>(QString::fromLatin1(name));
}

// The step dereferences the lookup, so the name must exist on the screen it runs against.
Step focus_on(const char* name) {
    return [name](QWidget* d) { child(d, name)->setFocus(); };
}

// Lets the test look at the screen while it runs.
Step look(std::function<void(QWidget*)> fn) { return fn; }

// The box a widget lands on once its toolkit box is rounded to whole pixels.
gui::Box on_pixels(const gui::Box& b, const QWidget* w) {
    // Passes the expected box through the toolkit rectangle and back, both against the parent's
    // height, so the expected box is rounded exactly as the widget's own geometry was.
    const double ah = w->parentWidget()->height();
    return gui::toolkit_box(gui::qt_rect(b, ah), ah);
}

// The control Tab moves to from w.
QWidget* next_tab_stop(QWidget* w) {
    // Walks the focus chain from w and stops at the first visible widget that accepts Tab focus;
    // if the chain comes back to w, or ends, there is no other stop and the result is nullptr.
    for (QWidget* n = w->nextInFocusChain(); n && n != w; n = n->nextInFocusChain())
        if ((n->focusPolicy() & Qt::TabFocus) && n->isVisible()) return n;
    return nullptr;
}

void expect_near(const gui::Box& got, const gui::Box& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.w, want.w, 1e-9) << what;
    EXPECT_NEAR(got.h, want.h, 1e-9) << what;
}

// All three cases expect BH to be 370 / 12 and GH to be 2·BH whatever the font, and the group
// width to be W less two margins: 622 − 36 = 586, 500 − 50 = 450, 599 − 38 = 561. The field width
// is the group width less two field heights: with 0.8·BH that is 1.6·BH, and with the large font's
// 29 it is 58.
TEST(ScreenSizes, FromTheMenuArea) {
    struct Case {
        const char* name;
        double W, H, fh11;
        FrameSizes want;
    };
    const double bh = 370.0 / 12;
    const Case cases[] = {
        // The menu's drawing area: the field's height follows the group box.
        {"menu", 622, 226, 11, {18, 248, bh, 586, 2 * bh, 0.8 * bh, 586 - 1.6 * bh}},
        // A large field font sets the field's height instead.
        {"large font", 500, 300, 20, {25, 200, bh, 450, 2 * bh, 29, 450 - 58}},
        // Integer parts, not rounding.
        {"fractions", 599, 239, 11, {19, 239, bh, 561, 2 * bh, 0.8 * bh, 561 - 1.6 * bh}},
    };
    for (const Case& c : cases) {
        const FrameSizes z = frame_sizes(c.W, c.H, 370, c.fh11);
        EXPECT_DOUBLE_EQ(z.M, c.want.M) << c.name;
        EXPECT_DOUBLE_EQ(z.BW, c.want.BW) << c.name;
        EXPECT_DOUBLE_EQ(z.BH, c.want.BH) << c.name;
        EXPECT_DOUBLE_EQ(z.GW, c.want.GW) << c.name;
        EXPECT_DOUBLE_EQ(z.GH, c.want.GH) << c.name;
        EXPECT_DOUBLE_EQ(z.FH, c.want.FH) << c.name;
        EXPECT_DOUBLE_EQ(z.FW, c.want.FW) << c.name;
    }
    const FrameSizes z = frame_sizes(622, 226, 370, 11);
    // The back button sits against the right margin: 622 − 18 − 248 = 356.
    expect_near(back_button_box(z, 622), {356, 18, 248, bh}, "Poprzedni ekran");
    expect_near(install_button_box(z), {18, 18, 248, bh}, "Zainstaluj Program");
    // The upper group sits one margin above the bottom edge (226 − 2·BH − 18), and the lower one
    // sits a further group height and margin above that.
    expect_near(group_box(z, 226, 0), {18, 226 - 2 * bh - 18, 586, 2 * bh}, "upper group box");
    expect_near(group_box(z, 226, 1), {18, 226 - 4 * bh - 36, 586, 2 * bh}, "lower group box");
    expect_near(field_box(z), {4, 4, z.FW, z.FH}, "field");
    // The browse button is square, FH wide, and sits half a field height to the right of the
    // field.
    EXPECT_DOUBLE_EQ(browse_box(z).x, 4 + z.FW + z.FH / 2);
    EXPECT_DOUBLE_EQ(browse_box(z).w, z.FH);
    EXPECT_DOUBLE_EQ(icon_side(z), 0.7 * z.FH);
    const gui::Box line = line_box(z, 622);
    EXPECT_DOUBLE_EQ(line.y + line.h, 63);  // its top edge at 3.5 margins
    EXPECT_DOUBLE_EQ(line.w, 586);
}

// What one screen shows once it stands.
void expect_layout(QWidget* d, QWidget* menu, bool first) {
    // The screen must cover the menu exactly: the menu's top-left corner in global coordinates and
    // the menu's size.
    EXPECT_EQ(d->geometry(), QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size()));
    EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(d->palette().color(QPalette::Window), QColor(208, 208, 167));
    const FrameSizes z = frame_sizes(d->width(), d->height(), 370, 11);
    auto* back = child<QPushButton>(d, "back");
    auto* go = child<QPushButton>(d, "install");
    EXPECT_EQ(gui::window_box(back, {}), on_pixels(back_button_box(z, d->width()), back));
    EXPECT_EQ(gui::window_box(go, {}), on_pixels(install_button_box(z), go));
    EXPECT_EQ(back->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(back->text(), QStringLiteral("Poprzedni ekran"));
    EXPECT_EQ(go->text(), QStringLiteral("Zainstaluj Program"));
    // The buttons are made first, then a field and its browse button for each row, so the expected
    // Tab order is built in that sequence.
    std::vector<QWidget*> order = {back, go};
    const std::vector<std::string> parts = first ? std::vector<std::string>{"program", "database"}
                                                 : std::vector<std::string>{"program"};
    for (int row = 0; row < int(parts.size()); ++row) {
        const std::string& p = parts[row];
        auto* box = child<QGroupBox>(d, (p + "_box").c_str());
        auto* field = child<QLineEdit>(d, (p + "_field").c_str());
        auto* browse = child<QPushButton>(d, (p + "_browse").c_str());
        // An ASSERT failure here returns only from expect_layout, not from the test that calls it.
        ASSERT_TRUE(box && field && browse) << p;
        EXPECT_EQ(gui::window_box(box, {}), on_pixels(group_box(z, d->height(), row), box));
        EXPECT_EQ(field->parentWidget(), box);
        EXPECT_EQ(gui::window_box(field, {}), on_pixels(field_box(z), field));
        EXPECT_EQ(gui::window_box(browse, {}), on_pixels(browse_box(z), browse));
        EXPECT_EQ(box->font().family(), QStringLiteral("Times New Roman"));
        EXPECT_TRUE(box->font().italic());
        EXPECT_EQ(box->font().pixelSize(), 12);  // 9 points
        EXPECT_EQ(field->font().family(), QStringLiteral("Times New Roman"));
        EXPECT_FALSE(field->font().italic());
        EXPECT_EQ(field->font().pixelSize(), 15);  // 11 points
        EXPECT_EQ(field->maxLength(), 128);
        EXPECT_EQ(browse->iconSize(), QSize(17, 17));
        order.push_back(field);
        order.push_back(browse);
    }
    const std::string caption = gui::from_qstring(child<QGroupBox>(d, "program_box")->title());
    if (first) {
        EXPECT_EQ(caption, pl("Wybierz katalog w którym zostanie zainstalowany PROGRAM"_pl));
        EXPECT_EQ(gui::from_qstring(child<QGroupBox>(d, "database_box")->title()),
                  pl("Wybierz katalog w którym zostanie (lub już jest) zainstalowana BAZA DANYCH"_pl));
        auto* line = child(d, "line");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(gui::window_box(line, {}), on_pixels(line_box(z, d->width()), line));
        // The screen's own font size is checked only on the first-installation screen.
        EXPECT_EQ(d->font().pixelSize(), 15);
    } else {
        EXPECT_EQ(caption, pl("Wybierz katalog, w którym masz zainstalowany PROGRAM QRV na rok 2026"_pl));
        EXPECT_EQ(child(d, "line"), nullptr);
    }
    // Tab goes through the elements in the order they were made.
    for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_EQ(next_tab_stop(order[i]), order[i + 1]) << i;
    // The program field has the focus once the screen stands.
    EXPECT_EQ(QApplication::focusWidget(), child(d, "program_field"));
}

TEST_F(Screens, LaidOverTheMenuInCreationOrder) {
    for (Which w : {Which::Upgrade, Which::First}) {
        QWidget* owner = menu->window();
        const bool first = w == Which::First;
        // The look step captures the menu window and the screen kind by value, because it runs
        // later, inside open().
        drive(window_name(w), {idle(), look([owner, first](QWidget* d) { expect_layout(d, owner, first); }),
                               click("back")});
        open(w);
        // Once open() returns, the screen must be gone, and clicking back must not have run the
        // procedure.
        EXPECT_EQ(find_window(window_name(w)), nullptr);
        EXPECT_EQ(calls.count, 0);
    }
}

TEST_F(Screens, FoldersProposedFromTheRegistry) {
    struct Case {
        Which screen;
        std::string cProgram, cBaza;
        std::string program, database;
    };
    // Non-ASCII folder names test that the fields carry Polish letters through unchanged.
    const std::string prog = pl("D:\\Księgi\\Qrv\\2026\\"_pl), baza = pl("E:\\Bazy\\Żółw\\"_pl);
    const Case cases[] = {
        {Which::Upgrade, "", baza, "", ""},
        {Which::Upgrade, prog, baza, prog, ""},
        {Which::First, "", "", "c:\\Varnisko\\Qrv\\2026\\", ""},
        {Which::First, prog, baza, prog, baza},
    };
    for (const Case& c : cases) {
        kit.session.cProgram = c.cProgram;
        kit.session.cBaza = c.cBaza;
        // Seeded with a different value, so the check below proves that the upgrade screen
        // overwrites cQRV with cProgram.
        kit.session.cQRV = "stale";
        std::string program, database;
        auto read = [&](QWidget* d) {
            program = gui::from_qstring(child<QLineEdit>(d, "program_field")->text());
            // The upgrade screen has no database field, so database stays empty for it.
            if (auto* f = child<QLineEdit>(d, "database_field")) database = gui::from_qstring(f->text());
        };
        drive(window_name(c.screen), {read, click("back")});
        open(c.screen);
        EXPECT_EQ(program, c.program) << c.cProgram;
        EXPECT_EQ(database, c.database) << c.cBaza;
        if (c.screen == Which::Upgrade) {
            EXPECT_EQ(kit.session.cQRV, c.cProgram);
        }
    }
}

TEST_F(Screens, KeysAndButtonsThatEndOrKeepTheScreen) {
    struct Case {
        const char* name;
        const char* start;
        Step act;
        bool ends;
        const char* focus_after;  // when it does not end
    };
    // Esc closes the screen from either button but not from the field or a browse button; Enter or
    // a click on "back" closes it; the arrow keys move the focus between the two buttons.
    const std::vector<Case> cases = {
        {"Esc on Poprzedni ekran", "back", key(Qt::Key_Escape), true, nullptr},
        {"Esc on Zainstaluj Program", "install", key(Qt::Key_Escape), true, nullptr},
        {"Enter on Poprzedni ekran", "back", key(Qt::Key_Return), true, nullptr},
        {"click on Poprzedni ekran", "back", click("back"), true, nullptr},
        {"Left on Poprzedni ekran goes to Zainstaluj Program", "back", key(Qt::Key_Left), false, "install"},
        {"Down on Zainstaluj Program goes back", "install", key(Qt::Key_Down), false, "back"},
        {"Esc in the field means nothing", "program_field", key(Qt::Key_Escape), false, "program_field"},
        {"Esc on the browse button means nothing", "program_browse", key(Qt::Key_Escape), false, "program_browse"},
    };
    for (Which w : {Which::Upgrade, Which::First}) {
        for (const Case& c : cases) {
            QWidget* after = nullptr;
            QWidget* expected = nullptr;
            std::vector<Step> steps = {focus_on(c.start), idle(), c.act, idle(), idle(), look([&](QWidget* d) {
                                           after = QApplication::focusWidget();
                                           if (c.focus_after) expected = child(d, c.focus_after);
                                       })};
            // A screen that should end and does not stays open past its steps, which fails the test.
            if (!c.ends) steps.push_back(click("back"));
            drive(window_name(w), steps);
            open(w);
            EXPECT_EQ(calls.count, 0) << c.name;
            EXPECT_EQ(find_window(window_name(w)), nullptr) << c.name;
            if (!c.ends) {
                EXPECT_EQ(after, expected) << c.name;
            }
            // No scripted answers may be left unused, because none of these keys should open the
            // chooser.
            EXPECT_TRUE(ui.all_answers_taken());
        }
    }
}

TEST_F(Screens, BrowsingThroughTheChooser) {
    struct Case {
        Which screen;
        const char* browse;  // the button pressed
        std::string cProgram;
        std::string answer;  // "" gives up
        std::string start, program, database;
    };
    const std::string nowy = pl("D:\\Nowy\\Księgowość\\"_pl);
    const Case cases[] = {
        {Which::Upgrade, "program_browse", "", nowy, "C:\\", nowy, ""},
        {Which::Upgrade, "program_browse", "D:\\Stary\\", "", "D:\\Stary\\", "D:\\Stary\\", ""},
        {Which::First, "program_browse", "", "", "c:\\Varnisko\\Qrv\\2026\\", "c:\\Varnisko\\Qrv\\2026\\", ""},
        {Which::First, "database_browse", "", nowy, "C:\\", "c:\\Varnisko\\Qrv\\2026\\", nowy},
    };
    for (const Case& c : cases) {
        kit.session.cProgram = c.cProgram;
        kit.session.cBaza = "";
        // The fixture's ui is shared by every case in the loop, so what an earlier case showed is
        // cleared first.
        ui.shown.clear();
        ui.answer(c.answer);
        std::string program, database;
        bool enabled_after = false;
        auto read = [&](QWidget* d) {
            enabled_after = d->isEnabled();
            program = gui::from_qstring(child<QLineEdit>(d, "program_field")->text());
            if (auto* f = child<QLineEdit>(d, "database_field")) database = gui::from_qstring(f->text());
        };
        drive(window_name(c.screen), {click(c.browse), idle(), read, click("back")});
        open(c.screen);
        // Exactly two entries are expected: the chooser itself and its closing when the screen
        // ends.
        ASSERT_EQ(ui.shown.size(), 2u) << c.browse;
        EXPECT_EQ(ui.shown[0].what, "VQXDIRSELECT");
        EXPECT_EQ(ui.shown[0].text, c.start);
        EXPECT_TRUE(ui.shown[0].keep_open);  // the chooser lives on for the next browse
        EXPECT_EQ(ui.shown[1].text, "CLOSE");  // and is disposed of with the screen
        EXPECT_TRUE(enabled_after);
        EXPECT_EQ(program, c.program);
        EXPECT_EQ(database, c.database);
        EXPECT_EQ(calls.count, 0);
    }
}

TEST_F(Screens, BrowseIconFollowsTheMouseNotTheFocus) {
    auto shows = [](QPushButton* b, int icon) {
        return b->icon().pixmap(QSize(17, 17)).toImage() == ui::kit_icon(icon).pixmap(QSize(17, 17)).toImage();
    };
    for (Which w : {Which::Upgrade, Which::First}) {
        std::vector<bool> open_icon;
        auto note = [&](QWidget* d) {
            auto* b = child<QPushButton>(d, "program_browse");
            // Exactly one of the two kit icons must be on the button at each look; the list
            // records whether it is icon 2106.
            EXPECT_TRUE(shows(b, 2105) != shows(b, 2106));
            open_icon.push_back(shows(b, 2106));
        };
        auto send = [](QEvent::Type t) {
            return [t](QWidget* d) {
                // sendEvent delivers the Enter or Leave event straight to the button, as the mouse
                // would, without moving the focus.
                QEvent e(t);
                QApplication::sendEvent(child(d, "program_browse"), &e);
            };
        };
        drive(window_name(w), {note, focus_on("program_browse"), note, send(QEvent::Enter), note,
                               send(QEvent::Leave), note, click("back")});
        open(w);
        // Giving the button focus does not change its icon, the mouse entering it does, and the
        // mouse leaving it changes it back.
        EXPECT_EQ(open_icon, (std::vector<bool>{false, false, true, false})) << window_name(w);
    }
}

TEST_F(Screens, InstallRunsOnTheDisabledScreen) {
    struct Case {
        Which screen;
        bool finishes;
        FormField focus;  // where a refusal puts the focus
        const char* focus_name;
    };
    // A refusing outcome moves the focus (to the program field on the upgrade screen, to the
    // database field on the first-installation screen) and leaves koniec false; a finishing
    // outcome sets koniec, which closes the screen without a click on "back".
    const Case cases[] = {
        {Which::Upgrade, false, FormField::Program, "program_field"},
        {Which::Upgrade, true, FormField::Program, nullptr},
        {Which::First, false, FormField::Database, "database_field"},
        {Which::First, true, FormField::Program, nullptr},
    };
    for (const Case& c : cases) {
        kit.session.cProgram = pl("D:\\Księgi\\"_pl);
        kit.session.cBaza = "E:\\Baza\\";
        // calls and outcome belong to the fixture and outlive each case, so calls is reset here.
        calls = {};
        // Captures the case by reference; this is sound because open() runs the procedure before
        // the loop moves on.
        outcome = [&c](InstallForm& form, bool& koniec) {
            form.focus(c.focus);
            koniec = c.finishes;
        };
        QWidget* focus_after = nullptr;
        QWidget* expected = nullptr;
        bool enabled_after = false;
        std::vector<Step> steps = {click("install"), idle()};
        if (!c.finishes) {
            steps.push_back(look([&](QWidget* d) {
                enabled_after = d->isEnabled();
                focus_after = QApplication::focusWidget();
                expected = child(d, c.focus_name);
            }));
            steps.push_back(click("back"));
        }
        drive(window_name(c.screen), steps);
        open(c.screen);
        EXPECT_EQ(calls.count, 1);
        EXPECT_FALSE(calls.enabled_during);
        EXPECT_EQ(calls.program, pl("D:\\Księgi\\"_pl));
        // The upgrade screen has no database field, so the procedure sees an empty database folder
        // there.
        EXPECT_EQ(calls.database, c.screen == Which::First ? "E:\\Baza\\" : "");
        EXPECT_EQ(calls.area.w, menu->window()->width());  // the bar a procedure lays over the screen
        EXPECT_EQ(calls.area.h, menu->window()->height());
        EXPECT_EQ(find_window(window_name(c.screen)), nullptr);
        if (!c.finishes) {
            // After a refusal, the screen must be enabled again, and the focus must be where the
            // outcome put it.
            EXPECT_TRUE(enabled_after);
            EXPECT_EQ(focus_after, expected);
        }
    }
}

}  // namespace
