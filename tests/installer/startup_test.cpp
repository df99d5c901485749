/*
 * Tests the installer's start-up. The checks cover the three command-line arguments, finding a
 * running QRV program in process snapshots, the question that asks the user to close it, and the
 * order in which start_up checks, deletes and asks. They also cover how the desktop, menu, program
 * and database folders are found from the registry, USERPROFILE and the year's product key, and
 * how shell-folder values are seeded from the desktop environment's folders. Each case builds a
 * Sandbox session, plugs a test RegistryEnv store into session.registry, and queues ScriptedUi
 * answers before the call under test reads them.
 */
#include "installer/startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "tests/lib/registry/registry_env.h"
#include "tests/platform/system/scoped_env.h"
#include "lib/screen/scripted_ui.h"

using namespace qrv;
using namespace qrv::literals;
using namespace qrv::installer;
using qrv::testkit::company::Sandbox;

namespace {

// Turns the string_view that a _pl literal converts to into a std::string, so EXPECT_EQ compares
// contents with the strings the code under test produced.
std::string pl(std::string_view s) { return std::string(s); }

// Only three arguments are accepted: a program version like 26.01.070, a database version with
// three digits first like 026.01.070, and a four-digit year. A wrong count or a wrong form is
// rejected, and any rejection's message must name the NN.NN.NNN form.
TEST(Arguments, ThreeInTheirFormsOrOneMessage) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"26.01.070", "026.01.070", "2026"}, true},
        {{}, false},
        {{"26.01.070", "026.01.070"}, false},
        {{"26.01.070", "026.01.070", "2026", "x"}, false},
        {{"26.1.070", "026.01.070", "2026"}, false},
        {{"26.01.070", "26.01.070", "2026"}, false},    // database version has three digits first
        {{"26.01.070", "026.01.070", "26"}, false},
        {{"26.01.070", "026.01.070", "..\\x"}, false},  // would become a registry key and a path
        {{"26-01-070", "026.01.070", "2026"}, false},
        {{"26.01.07a", "026.01.070", "2026"}, false},
    };
    for (const auto& c : cases) {
        // An empty result means the arguments pass; otherwise it holds the message to show.
        auto problem = argument_problem(c.args);
        // The argument count is printed, since it tells the failing case apart from the others.
        EXPECT_EQ(!problem, c.ok) << c.args.size();
        if (problem) {
            EXPECT_NE(problem->find("NN.NN.NNN"), std::string::npos);
        }
    }
}

using Snapshot = std::optional<std::vector<sys::ProcessEntry>>;

// Builds one snapshot entry. snprintf cuts the name to the szExeFile buffer and always ends it
// with a terminator.
sys::ProcessEntry process(const char* exe, const char* first_argument = "") {
    sys::ProcessEntry p;
    std::snprintf(p.entry.szExeFile, sizeof p.entry.szExeFile, "%s", exe);
    p.first_argument = first_argument;
    return p;
}

// A process list that changes from one snapshot to the next; the last one stays.
ProcessSnapshot sequence(std::vector<Snapshot> lists) {
    // The position sits behind a shared_ptr, so every copy of the returned callable advances one
    // counter instead of each keeping its own.
    auto at = std::make_shared<std::size_t>(0);
    return [lists = std::move(lists), at]() {
        // The index is clamped to the last list, so with three lists the calls 1, 2, 3 and 4
        // return lists 0, 1, 2 and 2. lists must not be empty: size() - 1 would wrap and the index
        // would fall outside the vector.
        Snapshot s = lists[std::min(*at, lists.size() - 1)];
        ++*at;
        return s;
    };
}

// A process counts if its executable or its first argument equals qrv.exe in any case, with blanks
// around it ignored, so a program started through wine64-preload is still found. Names that only
// begin with qrv, such as qrv.ksef.exe or qrv2.exe, do not count.
TEST(RunningProgram, FoundByExecutableOrFirstArgumentInAnyCase) {
    struct Case {
        const char* name;
        Snapshot list;
        bool running;
    } cases[] = {
        {"none", std::vector{process("bash", "bash"), process("systemd", "init")}, false},
        {"lower case", std::vector{process("qrv.exe")}, true},
        {"mixed case", std::vector{process("Qrv.Exe")}, true},
        {"under a compatibility layer", std::vector{process("wine64-preload", "qrv.exe")}, true},
        {"blanks around", std::vector{process(" qrv.exe ")}, true},
        {"e-invoice sender only", std::vector{process("qrv.ksef.exe", "qrv.ksef.exe")}, false},
        {"longer name", std::vector{process("qrv2.exe", "qrv.exe2")}, false},
        {"two copies", std::vector{process("qrv.exe"), process("QRV.EXE")}, true},
        {"empty list", std::vector<sys::ProcessEntry>{}, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        EXPECT_EQ(IS_QRV_RUN(box.session, sequence({c.list})), c.running) << c.name;
        // Each lookup that gets a list records exactly one pause of 50, whether or not the program
        // is found.
        EXPECT_EQ(box.pauser.pauses, std::vector<int>{50}) << c.name;
    }
    Sandbox box;
    // A snapshot that yields no list at all means not running, and no pause is taken.
    EXPECT_FALSE(IS_QRV_RUN(box.session, sequence({std::nullopt})));
    EXPECT_TRUE(box.pauser.pauses.empty()) << "no list, no pause";
}

// The snapshots go running, running, then gone. With answers 1 and 1 the user is asked twice and
// the third look finds the program closed, so the call goes on. Any answer 2, or 0 for Esc, close
// or time-out, ends the call with false and no further question.
TEST(RunningProgram, AskedAgainWhileItRuns) {
    const Snapshot running = std::vector{process("qrv.exe")};
    const Snapshot gone = std::vector<sys::ProcessEntry>{};
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool goes_on;
        std::size_t questions;
    } cases[] = {
        {"Kontynuuję until it is closed", {1, 1}, true, 2},
        {"Rezygnuję", {2}, false, 1},
        {"Esc, close or time-out", {0}, false, 1},
        {"Kontynuuję, then Rezygnuję while it still runs", {1, 2}, false, 2},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ui::ScriptedUi ui;
        for (int a : c.answers) ui.answer(a);
        EXPECT_EQ(ask_to_close_running_program(box.session, ui, sequence({running, running, gone})), c.goes_on)
            << c.name;
        ASSERT_EQ(ui.shown.size(), c.questions) << c.name;
        for (const auto& q : ui.shown) {
            EXPECT_EQ(q.kind, ui::AlarmKind::QuestionBulb);
            EXPECT_EQ(q.title, "Uwaga!!");
            EXPECT_EQ(q.text, pl("Program instalacyjny wymaga zamknięcia;wszystkich programów QRV!;Czy kontynuujesz "
                                 "instalację?"_pl));
            EXPECT_EQ(q.buttons, (std::vector<std::string>{pl("Kontynuuję"_pl), pl("Rezygnuję"_pl)}));
        }
    }
    Sandbox box;
    ui::ScriptedUi ui;
    // When the first snapshot already shows nothing running, true comes back without a question
    // being shown.
    EXPECT_TRUE(ask_to_close_running_program(box.session, ui, sequence({gone})));
    EXPECT_TRUE(ui.shown.empty());
}

const std::vector<std::string> kArgs = {"26.01.070", "026.01.070", "2026"};

// A single argument fails the argument check. start_up then shows one MessageAlert and returns
// false, and error.log is still there, which proves the check runs before the old error list is
// deleted.
TEST(StartUp, BadArgumentsEndTheRunBeforeAnythingIsDeleted) {
    Sandbox box;
    box.put("../kit/error.log", "old");
    ui::ScriptedUi ui;
    EXPECT_FALSE(start_up(box.session, ui, {"26.01.070"}, Host{sequence({std::vector<sys::ProcessEntry>{}}), {}}));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, ui::AlarmKind::MessageAlert);
    EXPECT_TRUE(box.has("../kit/error.log"));
}

TEST(StartUp, GivingUpEndsTheRunAfterTheErrorListIsDeleted) {
    Sandbox box;
    box.put("../kit/error.log", "old");
    test::RegistryEnv reg;
    box.session.registry = reg.store.get();
    ui::ScriptedUi ui;
    ui.answer(2);
    EXPECT_FALSE(start_up(box.session, ui, kArgs, Host{sequence({std::vector{process("qrv.exe")}}), {}}));
    EXPECT_FALSE(box.has("../kit/error.log"));
    EXPECT_EQ(box.session.roczek, "2026");
    EXPECT_EQ(box.session.cProgram, "");
}

// Registry contents and folders of one discovery case.
struct Discovery {
    // Case label, printed with each failed expectation.
    const char* name;
    std::vector<std::pair<std::string, std::string>> shell;    // value -> data; empty: no key
    const char* userprofile;                                     // nullptr: unset
    std::vector<std::string> folders;                            // host folders under drive C
    std::vector<std::tuple<std::string, std::string, std::string>> product;  // sub-key, value, data
    std::string cPulpit, cMenu, cProgram, cBaza;
};

TEST(StartUp, DiscoversTheFolders) {
    const std::string year_key = "Software\\Varnisko\\Qrv\\2026";
    const std::string ksiegowosc_ansi = text::utf8_to_cp1250("C:\\Programy\\Księgowość");
    const std::string pulpit_ansi = text::utf8_to_cp1250("C:\\Użytkownicy\\jan\\Pulpit");
    const std::vector<Discovery> cases = {
        {"shell folders", {{"Desktop", "C:\\Users\\user\\Desktop"}, {"Programs", "C:\\Menu\\Programs"}}, nullptr,
         {"Users/user/Desktop"}, {}, "C:\\Users\\user\\Desktop\\", "C:\\Menu\\Programs\\", "", ""},
        {"value with its backslash", {{"Desktop", "C:\\Users\\user\\Desktop\\"}}, nullptr, {"Users/user/Desktop"}, {},
         "C:\\Users\\user\\Desktop\\", "", "", ""},
        {"desktop that cannot be written", {{"Desktop", "C:\\nie ma"}, {"Programs", "C:\\nie ma"}}, nullptr, {}, {},
         "", "C:\\nie ma\\", "", ""},
        {"desktop that cannot be mapped", {{"Desktop", "Q:\\Pulpit"}}, nullptr, {}, {}, "", "", "", ""},
        {"shell key without values", {{"Inny", "x"}}, "C:\\Users\\jan", {"Users/jan/Desktop"}, {}, "", "", "", ""},
        {"ANSI desktop stays ANSI", {{"Desktop", pulpit_ansi}}, nullptr, {"Użytkownicy/jan/Pulpit"}, {},
         pulpit_ansi + "\\", "", "", ""},
        {"USERPROFILE", {}, "C:\\Users\\jan",
         {"Users/jan/Desktop", "Users/jan/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"}, {},
         "C:\\Users\\jan\\Desktop\\", "C:\\Users\\jan\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\",
         "", ""},
        {"USERPROFILE without its folders", {}, "C:\\Users\\jan", {"Users/jan"}, {}, "", "", "", ""},
        {"USERPROFILE empty", {}, "", {}, {}, "", "", "", ""},
        {"USERPROFILE unset", {}, nullptr, {}, {}, "", "", "", ""},
        {"product key", {}, nullptr, {}, {{"", "Program", "C:\\Qrv"}, {"", "Baza", "C:\\Baza\\"}}, "", "",
         "C:\\Qrv\\", "C:\\Baza\\"},
        {"Baza without Program", {}, nullptr, {}, {{"", "Baza", "C:\\Baza"}}, "", "", "", ""},
        {"Program without Baza", {}, nullptr, {}, {{"", "Program", "C:\\Qrv"}}, "", "", "C:\\Qrv\\", ""},
        {"year sub-key wins", {}, nullptr, {},
         {{"", "Program", "C:\\Stary"}, {"", "Baza", "C:\\StaraBaza"}, {"2026", "Program", "C:\\Nowy"},
          {"2026", "Baza", "C:\\NowaBaza"}},
         "", "", "C:\\Nowy\\", "C:\\NowaBaza\\"},
        {"ANSI program folder becomes 852", {}, nullptr, {}, {{"", "Program", ksiegowosc_ansi}}, "", "",
         pl("C:\\Programy\\Księgowość\\"_pl), ""},
    };
    for (const auto& c : cases) {
        Sandbox box;
        test::RegistryEnv reg;
        test::ScopedEnv profile("USERPROFILE", c.userprofile);
        // REG_SZ data is stored with its terminating NUL, as the registry keeps strings.
        for (const auto& [name, data] : c.shell)
            reg.put(reg::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                    name, reg::REG_SZ, data + '\0');
        for (const auto& [sub, name, data] : c.product)
            reg.put(reg::HKEY_CURRENT_USER, sub.empty() ? year_key : year_key + "\\" + sub, name, reg::REG_SZ,
                    data + '\0');
        // Creates the host folders that the case's C: paths point to inside the sandbox.
        for (const auto& f : c.folders) std::filesystem::create_directories(box.host(f));
        box.session.registry = reg.store.get();
        box.session.roczek = "2026";
        discover_folders(box.session);
        EXPECT_EQ(box.session.cPulpit, c.cPulpit) << c.name;
        EXPECT_EQ(box.session.cMenu, c.cMenu) << c.name;
        EXPECT_EQ(box.session.cProgram, c.cProgram) << c.name;
        EXPECT_EQ(box.session.cBaza, c.cBaza) << c.name;
        // The writability check on the desktop must leave nothing behind in any folder it tried.
        for (const auto& f : c.folders)
            EXPECT_TRUE(std::filesystem::is_empty(box.host(f))) << c.name << ": the write test left " << f;
    }
}

// The desktop already holds the user's z.txt. The write test must neither change it nor leave a
// file of its own, so the folder still holds z.txt alone.
TEST(StartUp, DesktopTestSparesTheUsersOwnFile) {
    Sandbox box;
    test::RegistryEnv reg;
    reg.put(reg::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Desktop", reg::REG_SZ, std::string("C:\\Pulpit") + '\0');
    box.put("Pulpit/z.txt", "moja notatka");
    box.session.registry = reg.store.get();
    discover_folders(box.session);
    EXPECT_EQ(box.session.cPulpit, "C:\\Pulpit\\");
    EXPECT_EQ(box.get("Pulpit/z.txt"), "moja notatka");
    EXPECT_EQ(testkit::company::file_names(box.host("Pulpit")), std::set<std::string>{"z.txt"});
}

// A home folder of the test's own as the desktop environment's folders see it.
struct Seeding : ::testing::Test {
    Sandbox box;
    test::RegistryEnv reg;
    test::ScopedEnv home{"HOME", box.host("home").c_str()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
    test::ScopedEnv data{"XDG_DATA_HOME", nullptr};
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    // Runs after the members are built, so seeding and discovery write to this test's registry
    // store.
    Seeding() { box.session.registry = reg.store.get(); }
};

TEST_F(Seeding, FromTheDesktopEnvironmentOnce) {
    box.put("home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Pulpit Łódź\"\n");
    std::filesystem::create_directories(box.host("home/Pulpit Łódź"));
    std::filesystem::create_directories(box.host("home/.local/share/applications"));

    seed_shell_folders(box.session);
    // The host path under the sandbox shows as C:\home\..., and the Desktop value is converted to
    // cp1250 while the ASCII Programs value is stored unchanged.
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Desktop"), text::utf8_to_cp1250("C:\\home\\Pulpit Łódź") + '\0');
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Programs"), std::string("C:\\home\\.local\\share\\applications") + '\0');

    // Discovery then finds them, the desktop writable.
    box.session.roczek = "2026";
    discover_folders(box.session);
    EXPECT_EQ(box.session.cPulpit, text::utf8_to_cp1250("C:\\home\\Pulpit Łódź\\"));
    EXPECT_EQ(box.session.cMenu, "C:\\home\\.local\\share\\applications\\");

    // A key that exists is the user's: left alone.
    reg.put(reg::HKEY_CURRENT_USER, key, "Desktop", reg::REG_SZ, std::string("C:\\Inny") + '\0');
    // Seeding again leaves alone a Desktop value that is already there.
    seed_shell_folders(box.session);
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Desktop"), std::string("C:\\Inny") + '\0');
}

// Only home/Desktop exists, so the key gets Desktop and no Programs value.
TEST_F(Seeding, LeavesOutFoldersThatDoNotExist) {
    std::filesystem::create_directories(box.host("home/Desktop"));
    seed_shell_folders(box.session);
    EXPECT_TRUE(reg.exists(reg::HKEY_CURRENT_USER, key));
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Desktop"), std::string("C:\\home\\Desktop") + '\0');
    EXPECT_FALSE(reg.data(reg::HKEY_CURRENT_USER, key, "Programs"));

    // Neither folder: no key, so that a later run seeds it once the desktop is there.
    test::RegistryEnv fresh;
    box.session.registry = fresh.store.get();
    std::filesystem::remove(box.host("home/Desktop"));
    seed_shell_folders(box.session);
    EXPECT_FALSE(fresh.exists(reg::HKEY_CURRENT_USER, key));
}

// A folder the host would not let be looked at is no folder that is not there: it is left
// unrecorded, and the next run records it beside the value recorded before.
TEST_F(Seeding, AFolderTheHostWouldNotTellIsRecordedByTheNextRun) {
    std::filesystem::create_directories(box.host("home/Desktop"));
    std::filesystem::create_directories(box.host("home/.local/share/applications"));
    for (const char* refused : {"home/Desktop", "home/.local/share/applications"}) {
        SCOPED_TRACE(refused);
        test::RegistryEnv fresh;
        box.session.registry = fresh.store.get();
        {
            fs::FaultScope faults;
            fs::refuse_reads_of(box.host(refused).string(), EIO);
            seed_shell_folders(box.session);
        }
        // When home/Desktop is refused, Programs is the value expected to be recorded and Desktop
        // the one expected to be missing, and the other way round for the applications folder.
        const std::string other = std::string(refused) == "home/Desktop" ? "Programs" : "Desktop";
        const std::string name = other == "Desktop" ? "Programs" : "Desktop";
        EXPECT_FALSE(fresh.data(reg::HKEY_CURRENT_USER, key, name));
        ASSERT_TRUE(fresh.data(reg::HKEY_CURRENT_USER, key, other));

        seed_shell_folders(box.session);
        EXPECT_EQ(fresh.data(reg::HKEY_CURRENT_USER, key, "Desktop"), std::string("C:\\home\\Desktop") + '\0');
        EXPECT_EQ(fresh.data(reg::HKEY_CURRENT_USER, key, "Programs"),
                  std::string("C:\\home\\.local\\share\\applications") + '\0');
    }
}

// So is a desktop whose settings file the host would not let be read: the default desktop is not
// taken for the one the file may name.
TEST_F(Seeding, ADesktopWhoseSettingsCannotBeReadIsLeftToTheNextRun) {
    box.put("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n");
    std::filesystem::create_directories(box.host("home/Pulpit"));
    std::filesystem::create_directories(box.host("home/Desktop"));
    std::filesystem::create_directories(box.host("home/.local/share/applications"));
    {
        fs::FaultScope faults;
        fs::refuse_reads_of(box.host("home/.config/user-dirs.dirs").string(), EACCES);
        seed_shell_folders(box.session);
    }
    EXPECT_FALSE(reg.data(reg::HKEY_CURRENT_USER, key, "Desktop"));
    EXPECT_TRUE(reg.data(reg::HKEY_CURRENT_USER, key, "Programs"));
    seed_shell_folders(box.session);
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Desktop"), std::string("C:\\home\\Pulpit") + '\0');
}

// A folder made after the key was: recorded beside the values there, which stay as they are.
TEST_F(Seeding, AFolderMadeLaterIsRecordedBesideTheValuesThere) {
    reg.put(reg::HKEY_CURRENT_USER, key, "Desktop", reg::REG_SZ, std::string("C:\\Inny") + '\0');
    seed_shell_folders(box.session);
    EXPECT_FALSE(reg.data(reg::HKEY_CURRENT_USER, key, "Programs"));
    std::filesystem::create_directories(box.host("home/.local/share/applications"));
    std::filesystem::create_directories(box.host("home/Desktop"));
    seed_shell_folders(box.session);
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Programs"),
              std::string("C:\\home\\.local\\share\\applications") + '\0');
    EXPECT_EQ(reg.data(reg::HKEY_CURRENT_USER, key, "Desktop"), std::string("C:\\Inny") + '\0');
}

}  // namespace
