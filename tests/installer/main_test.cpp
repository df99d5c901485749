/*
 * Checks the installer's start-up entry points under Qt, each test first making sure a Qt
 * application exists. APPSYS must leave the set of top-level windows unchanged. MAIN runs over a
 * sandboxed company session, with scripted answers passed to drive for a named window, and the
 * tests check its return status, how often that window appeared, and the session state and files
 * it left.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "installer/main_menu.h"
#include "testkit/company/sandbox.h"
#include "tests/ui/ui_fixture.h"

using namespace qrv;
using namespace qrv::installer;
using namespace qrv::ui::test;
using qrv::testkit::company::Sandbox;

namespace {

// The first argument is what the start-up test expects in session.wersja_p; the
// malformed-arguments test passes this list without its middle entry.
const std::vector<std::string> kArgs = {"26.01.070", "026.01.070", "2026"};

// The lister returns an engaged but empty process list, so MAIN finds no program to ask about and
// goes straight on.
Host no_program_running() {
    return Host{[] { return std::optional(std::vector<sys::ProcessEntry>{}); }, {}};
}

// The hook between the table engine's set-up and MAIN: no window of its own, so the first window of
// a run is still the running-program question or the menu.
TEST(AppSys, OpensNoWindow) {
    qtest::qt_app();
    // A snapshot taken before the call, so the check compares the whole list and not just its
    // length.
    const QWidgetList before = QApplication::topLevelWidgets();
    APPSYS();
    EXPECT_EQ(QApplication::topLevelWidgets(), before);
}

TEST(Main, StartsUpShowsTheMenuAndEndsOnEsc) {
    qtest::qt_app();
    Sandbox box;
    // Seeded so that a successful start can be seen to remove it; the malformed-arguments run must
    // leave its copy in place.
    box.put("../kit/error.log", "Nie udało się zainstalować firmy nr: 1");
    reg::HKEY h = 0;
    box.registry->RegCreateKeyExA(reg::HKEY_CURRENT_USER, "Software\\Varnisko\\Qrv\\2026", 0, "", 0,
                                  reg::KEY_ALL_ACCESS, &h, nullptr);
    // The REG_SZ data carries its own terminating NUL; MAIN is expected to turn it into cProgram
    // with a trailing backslash added.
    box.registry->RegSetValueExA(h, "Program", 0, reg::REG_SZ, std::string("C:\\Qrv\\2026") + '\0');
    box.registry->RegCloseKey(h);
    ui::QtUi ui(box.session);
    bool menu_shown = false;
    // The first handler only notes that the menu appeared; the Escape that follows closes it, and
    // that ends MAIN.
    drive("main_menu", {[&](QWidget*) { menu_shown = true; }, key(Qt::Key_Escape)});
    EXPECT_EQ(MAIN(box.session, ui, kArgs, no_program_running()), 0);
    EXPECT_TRUE(menu_shown);
    EXPECT_FALSE(box.has("../kit/error.log"));
    EXPECT_EQ(box.session.wersja_p, "26.01.070");
    EXPECT_EQ(box.session.cProgram, "C:\\Qrv\\2026\\");
    // The alphabet table is filled only on the way to the menu, so the other tests treat an empty
    // one as "no menu".
    EXPECT_EQ(box.session.lpp_alfabet.size(), 255u);
    EXPECT_TRUE(box.session.settings.exact) << "STARTINIT ran";
    EXPECT_EQ(find_window("main_menu"), nullptr);
}

TEST(Main, MalformedArgumentsEndTheRunWithOneMessage) {
    qtest::qt_app();
    Sandbox box;
    box.put("../kit/error.log", "x");
    ui::QtUi ui(box.session);
    int messages = 0;
    drive("ALARM", {[&](QWidget*) { ++messages; }, close_box()});
    // The argument count is wrong here, and the run is expected to show one message and then
    // return 2.
    EXPECT_EQ(MAIN(box.session, ui, {"26.01.070", "2026"}, no_program_running()), 2) << "the status after the message";
    EXPECT_EQ(messages, 1);
    EXPECT_TRUE(box.has("../kit/error.log"));
    EXPECT_TRUE(box.session.lpp_alfabet.empty()) << "no menu";
}

// The user who gives up at the running-program question ends a run that went as it should.
TEST(Main, GivingUpAtTheRunningProgramQuestionEndsWithStatusZero) {
    qtest::qt_app();
    Sandbox box;
    ui::QtUi ui(box.session);
    sys::ProcessEntry qrv;
    // A bounded copy into the fixed-size name buffer, always NUL-terminated.
    std::snprintf(qrv.entry.szExeFile, sizeof qrv.entry.szExeFile, "%s", "QRV.EXE");
    const Host running{[qrv] { return std::optional(std::vector<sys::ProcessEntry>{qrv}); }, {}};
    int questions = 0;
    drive("ALARM", {[&](QWidget*) { ++questions; }, close_box()});
    EXPECT_EQ(MAIN(box.session, ui, kArgs, running), 0);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(box.session.lpp_alfabet.empty()) << "no menu";
}

}  // namespace
