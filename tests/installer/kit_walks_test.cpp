// Both installations walked where the kit or the folders are not what they seem: a folder that is
// not a whole kit, one folder typed two ways, a print template the kit does not carry or cannot put
// in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "installer/duration.h"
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

// A kit file or folder the host will not let be looked at is no missing one: the run stops before
// anything changes, naming it with the host's code, not as a kit that lacks it.
TEST(KitWalk, KitTheHostWillNotLookAtIsNamedWithTheHostsCode) {
    struct Case {
        const char* file;  // of the kit
        int code;
        std::string text;
    } cases[] = {
        {"wb.dbf", EIO, std::string("Nie można odczytać pliku;.\\wb.dbf (osCode: 5);Instalacja przerwana!"_pl)},
        {"str", EACCES, std::string("Nie można odczytać katalogu;.\\str\\ (osCode: 13);Instalacja przerwana!"_pl)},
        {"str/nazwy.dbf", EIO, std::string("Nie można odczytać pliku;.\\str\\nazwy.dbf (osCode: 5);Instalacja przerwana!"_pl)},
    };
    for (bool first : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(first ? "first installation, " : "upgrade, ") + c.file);
            Installation r(first);
            const auto before = folder_contents(r.box.host());
            {
                qrv::fs::FaultScope faults;
                qrv::fs::refuse_reads_of((r.box.dir / "kit" / c.file).string(), c.code);
                r.run();
            }
            const auto* shown = r.last_alarm();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->title, pl("Błąd instalacji"_pl));
            EXPECT_EQ(shown->text, c.text);
            EXPECT_FALSE(r.koniec);
            EXPECT_TRUE(folder_contents(r.box.host()) == before) << "nothing changed on drive C";
        }
    }
}

// A first installation given two folders that are one, or one inside the other: refused on the
// database field before anything is made.
void expect_refused_as_one_folder(Installation& r, const std::string& program, const std::string& database) {
    r.form.program = program;
    r.form.database = database;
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
        expect_refused_as_one_folder(r, c.program, c.database);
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

// A folder inside the other is refused before anything is made, however either is typed; the
// screen then takes two folders apart and installs.
TEST(KitWalk, NestedFoldersAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        std::string program, database;
        bool link = false;  // "C:\skrot\" leads to "C:\Qrv\2026\"
    } cases[] = {
        {"the database inside the program, neither made yet", "Q:\\nowy\\", "Q:\\nowy\\Baza\\"},
        {"the program inside the database, neither made yet", "C:\\Dane\\Program", "c:\\DANE\\"},
        {"deep inside an existing program folder", "C:\\Qrv\\2026\\", "C:\\Qrv\\2026\\a\\b\\Baza\\"},
        {"in another case, through \"..\"", "C:\\Qrv\\2026\\", "c:\\qrv\\inny\\..\\2026\\BAZA"},
        {"by another drive letter", "C:\\Qrv\\2026\\", "D:\\2026\\Baza\\"},
        {"through a link", "C:\\Qrv\\2026\\", "C:\\skrot\\Baza\\", true},
        {"the program through a link inside the database", "C:\\skrot\\Program\\", "C:\\Qrv\\2026\\", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation r(true);
        r.files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'C', r.box.host().string()},
                                                                {'D', r.box.host("Qrv").string()},
                                                                {'Q', r.box.host().string()}},
                                                   (r.box.dir / "kit").string());
        r.box.session.files = r.files.get();
        if (c.link) stdfs::create_directory_symlink(r.box.host("Qrv/2026"), r.box.host("skrot"));
        expect_refused_as_one_folder(r, c.program, c.database);
        EXPECT_EQ(r.ui.shown.size(), 1u) << "no question, no test of a disk";
    }
    // Folders whose names only begin alike lie side by side.
    Installation apart(true);
    apart.form.program = "C:\\nowy\\";
    apart.form.database = "C:\\nowyBaza\\";
    apart.ui.answer(1).answer(1);
    apart.run();
    ASSERT_NE(apart.last_alarm(), nullptr);
    EXPECT_EQ(apart.last_alarm()->text, pl("Instalacja programu zakończyła się powodzeniem."_pl));
    EXPECT_TRUE(apart.koniec);

    // The walk: refused, the user takes the database out of the program folder, and the same
    // screen installs.
    Installation walk(true);
    walk.files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'C', walk.box.host().string()},
                                                               {'Q', walk.box.host().string()}},
                                                  (walk.box.dir / "kit").string());
    walk.box.session.files = walk.files.get();
    walk.form.program = "Q:\\nowy\\";
    walk.form.database = "Q:\\nowy\\Baza\\";
    walk.run();
    ASSERT_NE(walk.last_alarm(), nullptr);
    EXPECT_EQ(walk.last_alarm()->title, pl("Błędne katalogi"_pl));
    walk.form.database = "Q:\\Baza\\";
    walk.ui.answer(1).answer(1);
    walk.run();
    ASSERT_NE(walk.last_alarm(), nullptr);
    EXPECT_EQ(walk.last_alarm()->text, pl("Instalacja programu zakończyła się powodzeniem."_pl));
    EXPECT_TRUE(walk.koniec);
    EXPECT_TRUE(walk.box.has("nowy/baza.dbf"));
    EXPECT_TRUE(walk.box.has("Baza/wersja.dbf"));
}

// Every message a run showed, title and text, one line each.
std::string alarms_of(const ui::ScriptedUi& ui) {
    std::string out;
    for (const auto& shown : ui.shown)
        if (shown.what == "ALARM") out += shown.title + "\n" + shown.text + "\n";
    return out;
}

// Drive C as a run left it; the ZIP copies of the kit only by their names, as they carry the times
// the kit's files were made at.
std::map<std::string, std::string> drive_after(const Installation& r) {
    auto contents = folder_contents(r.box.host());
    for (auto& [name, bytes] : contents)
        if (name.ends_with(".zip")) bytes.clear();
    return contents;
}

constexpr int kNoReadOnlyMount = 75;

// Runs the installation in a child process that sees the kit folder read-only, as a disc or a
// read-only share is: a bind mount in a mount namespace of its own, so nothing outside the child
// sees it and nothing is left behind. The messages the run showed, or nullopt with the reason
// when this machine cannot mount.
std::optional<std::string> run_on_read_only_kit(Installation& r, std::string& why) {
    int out[2];
    if (::pipe(out) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const std::string kit = (r.box.dir / "kit").string();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(kit.c_str(), kit.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount(nullptr, kit.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(kNoReadOnlyMount);
        // The media refuses a write, to root as well.
        const int probe = ::open((kit + "/probe").c_str(), O_WRONLY | O_CREAT, 0666);
        if (probe >= 0 || errno != EROFS) ::_exit(kNoReadOnlyMount);
        r.run();
        const std::string shown = alarms_of(r.ui);
        ssize_t written = ::write(out[1], shown.data(), shown.size());
        ::_exit(written == static_cast<ssize_t>(shown.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoReadOnlyMount) {
        why = "this machine does not let a test mount a folder read-only (it needs CAP_SYS_ADMIN)";
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the run on the read-only kit did not end normally";
        ADD_FAILURE() << why;
        return std::nullopt;
    }
    return shown;
}

// A kit on read-only media is only read: each installation ends as from a writable kit, with the
// same messages and the same files on drive C. With a duration stored on this workstation the
// upgrade asks first, in the weight its kit gives the upgrade.
TEST(KitWalk, KitOnReadOnlyMediaEndsAsAWritableOne) {
    struct Case {
        const char* name;
        bool first;
        std::function<void(Installation&)> setup;
        std::string asked;  // the question the run asks first, "" for none
    } cases[] = {
        {"upgrade", false, [](Installation&) {}, ""},
        {"upgrade with a duration stored on this workstation", false,
         [](Installation& r) {
             // Stored under every weight, so that whichever the estimate takes shows.
             for (int klasa = 1; klasa <= 5; ++klasa) {
                 r.box.session.klasa_czasu = klasa;
                 ZAPISZ_PREDKOSC(r.box.session, 3725.4, "C:\\baza\\");
             }
             r.box.session.klasa_czasu = 2;
             r.ui.answer(1);
         },
         pl("Czas instalacji (wskaźnik=3)\nInstalacja potrwa w przybliżeniu;1 godz. 2 min. 5 sek. \n"_pl)},
        {"first installation with a new database", true, [](Installation& r) { r.ui.answer(1); }, ""},
        {"first installation onto a database the run brings up",
         true,
         [](Installation& r) {
             sample::make_database(r.box.host("Dane"),
                                   {.version = "026.01.040",
                                    .program_version = "26.01.040",
                                    .companies = {{.number = 1, .version = "026.01.040", .records = 2}}});
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation writable(c.first), read_only(c.first);
        c.setup(writable);
        c.setup(read_only);
        writable.run();
        std::string why;
        const auto shown = run_on_read_only_kit(read_only, why);
        if (!shown) GTEST_SKIP() << why;
        ASSERT_FALSE(alarms_of(writable.ui).empty());
        EXPECT_TRUE(alarms_of(writable.ui).starts_with(c.asked)) << alarms_of(writable.ui);
        EXPECT_EQ(*shown, alarms_of(writable.ui));
        EXPECT_TRUE(drive_after(read_only) == drive_after(writable));
        // The database records the program the kit brings: the next upgrade runs no old step.
        const stdfs::path db = read_only.box.host(c.first ? "Dane/wersja.dbf" : "baza/wersja.dbf");
        EXPECT_EQ(testkit::company::snapshot(db).records.at(0).values.at(1).str(), "26.01.070");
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
