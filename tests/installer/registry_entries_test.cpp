// The registry entries and shortcuts an installation leaves: the sub-key rule of both keys, the
// values as the start-up and Windows read them, the desktop shortcut kept or replaced, the
// start-menu shortcut written each time, and the folder-path helper.
#include "installer/registry_entries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "lib/files/files.h"
#include "lib/registry/xbpreg.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_link.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "tests/platform/shell/lnkinfo.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;

// The program folder holds a blank and Polish letters and ends in a backslash, so REJESTRY can
// join "qrv.exe", "un_qrv.exe" and "setings\ns.cfg" straight onto it; the registry holds it
// converted from code page 852 to 1250, as the checks below expect.
const std::string kProg = std::string("C:\\Biuro Rachunkowe\\Qrv Łódź\\"_pl);
const std::string kDb = std::string("C:\\Dane Księgowe\\"_pl);

// Gives every test the same versions, desktop and menu folders (as drive C paths, with their host
// folders made) and a fixed clock, so the written values can be compared as exact text.
void prepare(Sandbox& box) {
    box.session.wersja_p = "26.01.070";
    box.session.wersja_b = "026.01.070";
    box.session.cPulpit = "C:\\Pulpit\\";
    box.session.cMenu = "C:\\Menu\\Programs\\";
    std::filesystem::create_directories(box.host("Pulpit"));
    std::filesystem::create_directories(box.host("Menu/Programs"));
    box.clock.date = rt::Date::from_ymd(2026, 3, 7);
    // The clock's seconds, 32400 + 300 + 4.75 = 32704.75, are what Data_instalacji shows as
    // 09:05:04: the fraction is dropped, not rounded up.
    box.clock.secs = 9 * 3600 + 5 * 60 + 4.75;
}

// Opens the key in the session's registry and reads one value; a key that is not there gives an
// empty Value, so a missing key and a missing value look the same to the callers.
rt::Value value_at(Sandbox& box, const std::string& key, const char* name) {
    XbpReg k(rt::Value(key), {}, {}, box.session.registry);
    return k.Status() ? k.GetValue(name) : rt::Value();
}

std::string text_at(Sandbox& box, const std::string& key, const char* name) {
    rt::Value v = value_at(box, key, name);
    return v.is_char() ? v.str() : "<none>";
}

TEST(Rejestry, ValuesGoIntoTheYearSubKeyOnlyWhenOneIsThere) {
    const std::string product = std::string(kProductKey) + "2026";
    const std::string uninstall = std::string(kUninstallKey) + "2026";
    for (bool with_sub : {false, true}) {
        SCOPED_TRACE(with_sub ? "sub-keys present" : "no sub-keys");
        Sandbox box;
        prepare(box);
        // Only sub-keys that exist beforehand draw the values into them; REJESTRY never creates
        // them itself, as the branch at the end checks.
        if (with_sub) {
            XbpReg(rt::Value(product + "\\2026"), {}, {}, box.session.registry).Create();
            XbpReg(rt::Value(uninstall + "\\QRV2026"), {}, {}, box.session.registry).Create();
        }
        REJESTRY(box.session, kProg, kDb, "2026");

        const std::string p = with_sub ? product + "\\2026" : product;
        const std::string u = with_sub ? uninstall + "\\QRV2026" : uninstall;
        EXPECT_EQ(text_at(box, p, ""), "Parametry instalacyjne QRV");
        EXPECT_EQ(text_at(box, p, "Data_instalacji"), "2026.03.07/09:05:04");
        EXPECT_EQ(text_at(box, p, "Rok"), "2026");
        EXPECT_EQ(text_at(box, p, "Program"), text::cp852_to_cp1250(kProg));
        EXPECT_EQ(text_at(box, p, "Baza"), text::cp852_to_cp1250(kDb));
        EXPECT_EQ(text_at(box, p, "Wersja_Programu"), "26.01.070");
        EXPECT_EQ(text_at(box, p, "Wersja_Bazy"), "026.01.070");

        // Install path and both uninstall commands hold the converted folder, not the code page
        // 852 text.
        const std::string prog_ansi = text::cp852_to_cp1250(kProg);
        EXPECT_EQ(text_at(box, u, "DisplayName"), "Qrv wersja 26.01.070");
        EXPECT_EQ(text_at(box, u, "DisplayVersion"), "26.01.070");
        EXPECT_EQ(text_at(box, u, "Publisher"), "Varnisko QX");
        EXPECT_EQ(text_at(box, u, "InstallDate"), "20260307");
        EXPECT_EQ(text_at(box, u, "InstallLocation"), prog_ansi);
        EXPECT_EQ(value_at(box, u, "NoModify").num(), 1);
        EXPECT_EQ(value_at(box, u, "NoRepair").num(), 1);
        // Quoted: the blank in "Biuro Rachunkowe" must not split the command.
        EXPECT_EQ(text_at(box, u, "UninstallString"), "\"" + prog_ansi + "un_qrv.exe\"");
        EXPECT_EQ(text_at(box, u, "QuietUninstallString"), "\"" + prog_ansi + "un_qrv.exe\"");

        // Without sub-keys nothing is made below either key; with them, the parent keys stay
        // without the values, so each value lands in exactly one place.
        if (!with_sub) {
            EXPECT_EQ(text_at(box, product + "\\2026", "Rok"), "<none>");
            EXPECT_FALSE(XbpReg(rt::Value(product + "\\2026"), {}, {}, box.session.registry).Status())
                << "no year sub-key is ever created";
            EXPECT_FALSE(XbpReg(rt::Value(uninstall + "\\QRV2026"), {}, {}, box.session.registry).Status());
        } else {
            EXPECT_EQ(text_at(box, product, "Rok"), "<none>");
            EXPECT_EQ(text_at(box, uninstall, "DisplayName"), "<none>");
        }
    }
}

TEST(Rejestry, BothShortcutsReadRightInLnkinfo) {
    Sandbox box;
    prepare(box);
    // The name read in this run is what becomes the shortcut's argument: "księgowa 2" turns into
    // "/NKSIEGOWA_2", upper case, the Polish letter without its mark, the blank as an underscore.
    box.session.nazwa_sieciowa = std::string("księgowa 2"_pl);
    REJESTRY(box.session, kProg, kDb, "2026");

    for (const char* rel : {"Pulpit/Qrv 2026.lnk", "Menu/Programs/Varnisko/Qrv-2026/Qrv-2026.lnk"}) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(box.has(rel));
        auto shown = testing_lnk::lnkinfo(box.host(rel).string());
        EXPECT_EQ(shown["Local path"], text::cp852_to_utf8(kProg + "qrv.exe")) << shown[""];
        EXPECT_EQ(shown["Working directory"], text::cp852_to_utf8(kProg));
        EXPECT_EQ(shown["Command line arguments"], "/NKSIEGOWA_2");
        // The description starts with a blank, in both shortcuts alike.
        EXPECT_EQ(shown["Description"], " Program QRV na rok 2026");
    }
}

TEST(Rejestry, WorkstationArgumentFollowsTheNameReadInThisRun) {
    struct Case {
        const char* name;
        std::string nazwa_sieciowa;
        std::string cached;  // the name computed earlier in the run
        std::string arguments;
        std::optional<std::string> ns_cfg = {};  // the program folder's "setings\ns.cfg"
    } cases[] = {
        {"no name read: no arguments", "", "", ""},
        {"no name read, one computed before: still none", "", "BIURO", ""},
        {"name read", "stanowisko_3", "", "/NSTANOWISKO_3"},
        {"name read after another was computed", "kasa", "STARA NAZWA", "/NKASA"},
        {"no database run, the program's setting", "", "BIURO", "/NSTANOWISKO1", "STANOWISKO1|1|\r\n"},
        {"no database run, a blank setting", "", "BIURO", "", " \r\n"},
        {"the program's setting over a name read before", "kasa", "", "/NSTANOWISKO2", " STANOWISKO2 |x"},
    };
    // Across the cases, the name cached earlier in the run (sNazwa) is never used; a name read in
    // the run, or the program's setting, gives the argument, and the setting wins over a read
    // name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        prepare(box);
        box.session.nazwa_sieciowa = c.nazwa_sieciowa;
        box.session.sNazwa = c.cached;
        // The setting's text before its first '|' is trimmed and used: "STANOWISKO1|1|" gives
        // "/NSTANOWISKO1", " STANOWISKO2 |x" gives "/NSTANOWISKO2", and a blank line gives no
        // argument at all.
        if (c.ns_cfg) {
            MAKEDIR(box.session, kProg + "setings");
            ASSERT_TRUE(lib::WRITEFILE(box.session, kProg + "setings\\ns.cfg", *c.ns_cfg));
        }
        REJESTRY(box.session, kProg, kDb, "2026");
        auto link = shell::read_link(box.files, "C:\\Pulpit\\Qrv 2026.lnk");
        ASSERT_TRUE(link);
        EXPECT_EQ(link->arguments, c.arguments);
        // REJESTRY reads the name without storing it back, so later steps of the run still see the
        // cached one.
        EXPECT_EQ(box.session.sNazwa, c.cached) << "the run's cached name is left alone";
    }
}

TEST(Rejestry, DesktopShortcutKeptWhenItPointsAtTheProgramElseMadeAnew) {
    const std::string desktop = "C:\\Pulpit\\Qrv 2026.lnk";
    struct Case {
        const char* name;
        std::optional<std::string> existing;  // bytes of the file there before
        bool replaced;
    } cases[] = {
        {"missing", std::nullopt, true},
        {"same target in other case, other arguments",
         shell::encode_link({text::upper852(kProg + "QRV.EXE"), "C:\\x\\", "/NINNY", "moja", "", 0, {}}), false},
        {"another program folder", shell::encode_link({"C:\\Stary\\qrv.exe", "C:\\Stary\\", "", "", "", 0, {}}), true},
        {"not a link at all", std::string("garbage"), true},
    };
    // A shortcut is kept when its target is this program's qrv.exe compared without case, whatever
    // its working folder, arguments or description; a missing file, another folder or bytes that
    // are no link are written anew.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        prepare(box);
        if (c.existing) box.put("Pulpit/Qrv 2026.lnk", *c.existing);
        REJESTRY(box.session, kProg, kDb, "2026");
        auto bytes = box.get("Pulpit/Qrv 2026.lnk");
        ASSERT_TRUE(bytes);
        if (c.replaced) {
            auto link = shell::decode_link(*bytes);
            ASSERT_TRUE(link);
            EXPECT_EQ(link->target, kProg + "qrv.exe");
            EXPECT_EQ(link->description, " Program QRV na rok 2026");
        } else {
            // Kept means untouched byte for byte, not re-encoded with the same fields.
            EXPECT_EQ(*bytes, *c.existing);
        }
    }
}

TEST(Rejestry, StartMenuShortcutWrittenEveryTimeAndUnknownFoldersSkipped) {
    Sandbox box;
    prepare(box);
    const char* menu_link = "Menu/Programs/Varnisko/Qrv-2026/Qrv-2026.lnk";
    REJESTRY(box.session, kProg, kDb, "2026");
    ASSERT_TRUE(box.has(menu_link));
    // Replacing the menu shortcut with bytes that are no link shows that the second call writes it
    // again instead of checking it as it does the desktop one.
    box.put(menu_link, "stale");
    box.put("Pulpit/Qrv 2026.lnk", *box.get("Pulpit/Qrv 2026.lnk"));
    REJESTRY(box.session, kProg, kDb, "2026");
    EXPECT_TRUE(shell::decode_link(*box.get(menu_link))) << "written again over what was there";

    Sandbox unknown;
    prepare(unknown);
    // With both folders unknown, no shortcut is attempted anywhere, yet the registry values are
    // still written.
    unknown.session.cPulpit.clear();
    unknown.session.cMenu.clear();
    REJESTRY(unknown.session, kProg, kDb, "2026");
    EXPECT_TRUE(testkit::company::file_names(unknown.host("Pulpit")).empty());
    EXPECT_FALSE(unknown.has("Menu/Programs/Varnisko"));
    EXPECT_EQ(text_at(unknown, std::string(kProductKey) + "2026", "Rok"), "2026") << "the registry is still written";

    // A file in the way of the start-menu folder: no folder, no shortcut, the rest goes on.
    Sandbox blocked;
    prepare(blocked);
    // A plain file where the menu folder should go stops only the menu shortcut; the desktop one
    // is still made.
    blocked.put("Menu/Programs/Varnisko", "a file");
    REJESTRY(blocked.session, kProg, kDb, "2026");
    EXPECT_TRUE(blocked.has("Pulpit/Qrv 2026.lnk"));
}

// The office keeps values of its own in the store. A store the host will not let be read keeps
// them all: a refusal that passes is outlived, one that stays stops REJESTRY named, with the
// store as it was, and the next call writes the entries beside the office's.
TEST(Rejestry, AStoreThatCannotBeReadKeepsTheOfficesValues) {
    const std::string product = std::string(kProductKey) + "2026";
    const struct {
        const char* what;
        std::function<void(const std::string& store)> arm;
        int os_code;  // of the failure REJESTRY raises; 0: none
    } cases[] = {
        {"its first read refused once", [](const std::string&) { fs::refuse_once(fs::Op::Open, 1, EIO); }, 0},
        {"every open refused", [](const std::string&) { fs::refuse_for_good(fs::Op::Open, 1, EIO); }, EIO},
        {"every read refused", [](const std::string& store) { fs::refuse_reads_of(store, EACCES); }, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        prepare(box);
        // The host path of the store's file, which the refusals and the raised error name; store
        // below is the same file seen from drive C for box.get and box.has.
        const std::string store_file = box.registry->file().string();
        const char* store = "../registry/registry.reg";  // beside drive C
        {
            // Written by another program of the office, as the store's own file holds it.
            reg::Registry office(store_file);
            // A separate Registry on the same file writes a value REJESTRY knows nothing of, so
            // the test can see whether REJESTRY keeps other programs' values.
            XbpReg(rt::Value("HKEY_CURRENT_USER\\Software\\Biuro"), rt::Value(true), {}, &office)
                .SetValue("Drukarka", rt::Value("HP LaserJet"));
        }
        const auto before = box.get(store);
        ASSERT_TRUE(before);
        {
            fs::FaultScope faults;
            c.arm(store_file);
            std::optional<rt::RuntimeError> raised;
            try {
                REJESTRY(box.session, kProg, kDb, "2026");
            } catch (const rt::RuntimeError& e) {
                raised = e;
            }
            // A refusal that passes is outlived and raises nothing; one that stays raises, and
            // then both the store's bytes and the absence of the shortcuts are checked.
            ASSERT_EQ(raised.has_value(), c.os_code != 0);
            if (raised) {
                EXPECT_EQ(raised->description, std::string("Nie można odczytać pliku"_pl));
                EXPECT_EQ(raised->filename, store_file);
                EXPECT_EQ(raised->osCode, c.os_code);
                EXPECT_EQ(box.get(store), before) << "the store as it was";
                EXPECT_FALSE(box.has("Pulpit/Qrv 2026.lnk")) << "the shortcuts wait for the next run";
            }
        }
        // In no case is the unreadable store set aside as damaged.
        EXPECT_FALSE(box.has(std::string(store) + ".damaged"));
        // Only a failed call needs the retry; after it, the office's value and REJESTRY's own
        // entries stand side by side.
        if (c.os_code != 0) REJESTRY(box.session, kProg, kDb, "2026");
        EXPECT_EQ(text_at(box, "HKEY_CURRENT_USER\\Software\\Biuro", "Drukarka"), "HP LaserJet");
        EXPECT_EQ(text_at(box, product, "Wersja_Programu"), "26.01.070");
        EXPECT_TRUE(box.has("Pulpit/Qrv 2026.lnk"));
    }
}

TEST(Makedir, CreatesEachLevelInOrder) {
    struct Case {
        const char* name;
        std::string path;
        bool result;
        std::vector<std::string> made;  // levels attempted, relative to drive C, in order
    } cases[] = {
        {"drive path with trailing backslash", "c:\\a\\b\\c\\", true, {"a", "a/b", "a/b/c"}},
        {"blanks around", "  c:\\x\\y  ", true, {"x", "x/y"}},
        {"existing levels", "c:\\Pulpit\\n", true, {"Pulpit", "Pulpit/n"}},
        {"empty", "   ", false, {}},
        {"only a backslash", " \\ ", false, {}},
        {"network path", "\\\\srv\\share\\x", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        std::filesystem::create_directories(box.host("Pulpit"));
        fs::FaultScope faults;
        std::vector<std::string> made;
        std::string root = box.host().string();
        // With a trailing slash on the root, the recorded paths come out relative to drive C, such
        // as "a/b".
        if (root.back() != '/') root += '/';
        // Every mkdir under the sandbox is recorded in order, including levels that already exist,
        // as the "existing levels" case expects for "Pulpit".
        fs::set_mutation_hook([&](const char* op, const std::string& host) {
            if (std::string(op) == "mkdir" && host.rfind(root, 0) == 0) made.push_back(host.substr(root.size()));
        });
        EXPECT_EQ(MAKEDIR(box.session, c.path), c.result);
        // Clears the hook before the checks, so their own file access is neither recorded nor
        // refused.
        fs::reset_faults();
        EXPECT_EQ(made, c.made);
        for (const auto& rel : c.made) EXPECT_TRUE(std::filesystem::is_directory(box.host(rel))) << rel;
    }

    // A path without a drive is made below the kit folder, which must exist first.
    Sandbox box;
    std::filesystem::create_directories(box.files.kit_folder());
    EXPECT_TRUE(MAKEDIR(box.session, "rel\\deeper"));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(box.files.kit_folder()) / "rel" / "deeper"));
}

TEST(MakeUrl, WritesExactlyTwoLines) {
    Sandbox box;
    // The file holds just the section line and the URL line, each ended by CR LF, with nothing
    // after them.
    MAKE_URL(box.session, "C:\\strona.url", "https://example.invalid/qrv");
    EXPECT_EQ(box.get("strona.url"), "[InternetShortcut]\r\nURL=https://example.invalid/qrv\r\n");
}

}  // namespace
}  // namespace qrv::installer
