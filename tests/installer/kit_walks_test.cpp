// Both installations walked where the kit or the folders are not what they seem: a folder that is
// not a whole kit, one folder typed two ways, a print template the kit does not carry or cannot put
// in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "installer/first_install.h"
#include "installer/program_steps.h"
#include "installer/upgrade_install.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "tests/installer/fake_form.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::folder_contents;
using testkit::company::Sandbox;
namespace sample = testkit::sample;
namespace stdfs = std::filesystem;

std::string pl(std::string_view s) { return std::string(s); }

const std::string kDifferent = pl("Katalogi do instalacji Bazy Danych;i programu muszą być rózne!"_pl);


// One of the two installations over the sandbox's drive C: a kit of 26.01.070; for the upgrade an
// installed program "C:\Qrv\" with its database "C:\baza\" (two companies at 026.01.040), for the
// first installation an empty program folder "C:\Qrv\2026\" and the database folder "C:\Dane\".
struct Installation {
    Sandbox box;
    ui::ScriptedUi ui;
    FakeForm form;
    bool first = false;
    bool koniec = false;
    std::unique_ptr<fs::FileSystem> files;

    explicit Installation(bool first_installation, const std::string& recorded_database = "C:\\baza") : first(first_installation) {
        kit_2026_session(box);
        sample::make_kit(box.dir / "kit", {.templates = kit_templates()});
        form.area = {600, 240};
        if (first) {
            stdfs::create_directories(box.host("Qrv/2026"));
            form.program = "C:\\Qrv\\2026\\";
            form.database = "C:\\Dane\\";
        } else {
            sample::make_program(box.host("Qrv"), {.version = "26.01.040", .database = recorded_database});
            sample::make_database(box.host("baza"),
                                  {.version = "026.01.040",
                                   .program_version = "26.01.040",
                                   .companies = {{.number = 1, .version = "026.01.040", .records = 2},
                                                 {.number = 2, .version = "026.01.040", .records = 2}}});
            form.program = "C:\\Qrv";
        }
    }
    // Drive D reaches the program folder's parent as well.
    void map_drive_d() {
        files = std::make_unique<fs::FileSystem>(
            fs::DriveMap{{'C', box.host().string()}, {'D', box.host("Qrv").string()}}, (box.dir / "kit").string());
        box.session.files = files.get();
    }
    void run() {
        if (first)
            INSTALUJ_PIERWSZA(box.session, ui, form, koniec);
        else
            INSTALUJ(box.session, ui, form, koniec);
    }
    const ui::ScriptedUi::Shown* last_alarm() const {
        for (auto it = ui.shown.rbegin(); it != ui.shown.rend(); ++it)
            if (it->what == "ALARM") return &*it;
        return nullptr;
    }
};

// A folder that is not a whole kit is refused before anything changes: no company converted, no
// sender deleted, no folder made.
TEST(KitWalk, IncompleteKitIsRefusedBeforeAnythingChanges) {
    const std::string intro = pl("Katalog, z którego uruchomiono instalację, nie zawiera;kompletnej wersji "
                                 "instalacyjnej programu QRV. Brak:"_pl);
    const std::string end = pl(";Instalacja przerwana!"_pl);
    struct Case {
        const char* name;
        std::function<void(const stdfs::path& kit)> spoil;
        std::string listed;
    } cases[] = {
        {"an empty folder",
         [](const stdfs::path& kit) {
             stdfs::remove_all(kit);
             stdfs::create_directories(kit);
         },
         ";.\\wb.dbf;.\\wk.dbf;.\\qrv.exe;.\\ot4xb.dll;.\\str\\"},
        {"a kit without its database version record", [](const stdfs::path& kit) { stdfs::remove(kit / "wb.dbf"); },
         ";.\\wb.dbf"},
        {"a kit without its program", [](const stdfs::path& kit) {
             stdfs::remove(kit / "qrv.exe");
             stdfs::remove(kit / "ot4xb.dll");
         },
         ";.\\qrv.exe;.\\ot4xb.dll"},
        {"a kit whose str\\ lacks the semaphore table",
         [](const stdfs::path& kit) { stdfs::remove(kit / "str" / "semafor.dbf"); }, ";.\\str\\semafor.dbf"},
    };
    for (bool first : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(first ? "first installation, " : "upgrade, ") + c.name);
            Installation r(first);
            c.spoil(r.box.dir / "kit");
            const auto before = folder_contents(r.box.host());
            r.run();
            const auto* shown = r.last_alarm();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->title, pl("Błąd instalacji"_pl));
            EXPECT_EQ(shown->text, intro + c.listed + end);
            EXPECT_EQ(r.ui.shown.size(), 1u) << "no other message, no window, no test of a disk";
            EXPECT_FALSE(r.koniec);
            EXPECT_TRUE(r.form.enabled);
            EXPECT_EQ(r.form.focused(), "screen");
            EXPECT_TRUE(folder_contents(r.box.host()) == before) << "nothing changed on drive C";
        }
    }
}

// One folder typed two ways is one folder: a first installation is refused before anything is
// made, and an upgrade whose program records itself as its database changes nothing.
TEST(KitWalk, OneFolderTypedTwoWaysIsOneFolder) {
    struct Case {
        const char* name;
        std::string program, database;
        bool link = false;  // "C:\skrot\" leads to "C:\Qrv\2026\"
    } cases[] = {
        {"with \".\" after it", "C:\\Qrv\\2026\\", "C:\\Qrv\\2026\\.\\"},
        {"in another case, without the final backslash", "C:\\Qrv\\2026\\", "c:\\qrv\\2026"},
        {"through \"..\"", "C:\\Qrv\\2026\\", "C:\\Qrv\\inny\\..\\2026\\"},
        {"by another drive letter", "C:\\Qrv\\2026\\", "D:\\2026\\"},
        {"through a link", "C:\\Qrv\\2026\\", "C:\\skrot\\", true},
        {"neither made yet", "C:\\Nowy\\", "c:\\NOWY\\.\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation r(true);
        r.map_drive_d();
        if (c.link) stdfs::create_directory_symlink(r.box.host("Qrv/2026"), r.box.host("skrot"));
        r.form.program = c.program;
        r.form.database = c.database;
        const auto before = folder_contents(r.box.host());
        r.run();
        const auto* shown = r.last_alarm();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title, pl("Błędne katalogi"_pl));
        EXPECT_EQ(shown->text, kDifferent);
        EXPECT_EQ(r.form.focused(), "database");
        EXPECT_FALSE(r.koniec);
        EXPECT_TRUE(folder_contents(r.box.host()) == before) << "nothing made";
    }
    // Two folders that only look alike are two.
    Installation apart(true);
    apart.form.database = "C:\\Qrv\\20260\\";
    apart.run();
    ASSERT_NE(apart.last_alarm(), nullptr);
    EXPECT_EQ(apart.last_alarm()->title, "Brak Katalogu");

    for (const std::string recorded : {"C:\\Qrv\\.\\", "c:\\QRV", "C:\\baza\\..\\Qrv\\"}) {
        SCOPED_TRACE("upgrade, database recorded as " + recorded);
        Installation r(false, recorded);
        const auto before = folder_contents(r.box.host());
        r.run();
        const auto* shown = r.last_alarm();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title, pl("Błędne katalogi"_pl));
        EXPECT_EQ(shown->text, kDifferent);
        EXPECT_FALSE(r.koniec);
        EXPECT_TRUE(folder_contents(r.box.host()) == before) << "the sender and the books as they were";
    }
}

// A template the kit does not carry leaves the program its own and the upgrade goes through; one
// the kit carries but that cannot be put in place is reported.
TEST(KitWalk, TemplateMissingFromTheKitIsPassedOverOneThatCannotBeCopiedIsReported) {
    struct Case {
        const char* name;
        std::function<void(Installation&)> setup;
        bool finished;
        std::string program_copy;  // what the program's "txt\puw_1.txt" holds afterwards
    } cases[] = {
        {"not in the kit", [](Installation& r) { stdfs::remove(r.box.dir / "kit/txt/puw_1.txt"); }, true, "old"},
        {"its place in the program folder taken by a folder",
         [](Installation& r) {
             stdfs::remove(r.box.host("Qrv/txt/puw_1.txt"));
             stdfs::create_directories(r.box.host("Qrv/txt/puw_1.txt"));
         },
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation r(false);
        r.box.put("Qrv/txt/puw_1.txt", "old");
        r.box.put("baza/txt/puw_1.txt", "customised");
        c.setup(r);
        r.run();
        const auto* shown = r.last_alarm();
        ASSERT_NE(shown, nullptr);
        if (c.finished) {
            EXPECT_EQ(shown->title, "Powodzenie!");
            EXPECT_EQ(shown->text, pl("Instalacja zakończona powodzeniem."_pl));
            EXPECT_EQ(r.box.get("Qrv/txt/puw_1.txt"), c.program_copy);
        } else {
            EXPECT_EQ(shown->title, pl("Błąd instalacji"_pl));
            EXPECT_NE(shown->text.find(".\\txt\\puw_1.txt"), std::string::npos) << shown->text;
        }
        // Nothing took the customised copy's place in either case.
        EXPECT_EQ(r.box.get("baza/txt/puw_1.txt"), "customised");
        // The steps around it still ran.
        EXPECT_EQ(r.box.get("Qrv/txt/mg_drk.txt"), r.box.get("../kit/txt/mg_drk.txt"));
    }
}

}  // namespace
}  // namespace qrv::installer
