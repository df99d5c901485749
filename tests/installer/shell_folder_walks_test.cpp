// The installer started as the user starts it, its shell folders taken from the desktop
// environment's (the home folder's desktop, its settings file user-dirs.dirs and the applications
// menu), while the host will not let one of them be looked at or read on the first run. The run
// may end well without the shortcut it could not place, but records no folder it could not tell;
// the next run, the host answering again, records it beside the one recorded before and makes the
// shortcut. Only a folder the host says is not there is no folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "installer/startup.h"
#include "installer/upgrade_install.h"
#include "lib/files/files.h"
#include "lib/registry/xbpreg.h"
#include "platform/fs/fs.h"
#include "platform/text/codepage.h"
#include "tests/installer/installation_sweep.h"
#include "tests/installer/registry_walks.h"
#include "tests/platform/system/scoped_env.h"

namespace qrv::installer {
namespace {

namespace stdfs = std::filesystem;
using sweep::Ending;
using sweep::FirstButtonUi;
using sweep::Office;
using sweep::Road;

// An office whose user's home folder lies on drive C, as the desktop environment sees it: the
// desktop and the applications menu there, no shell folders in the registry yet.
struct Home {
    Office& o;
    test::ScopedEnv home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
    test::ScopedEnv data{"XDG_DATA_HOME", nullptr};
    explicit Home(Office& office) : o(office), home("HOME", office.box.host("home").c_str()) {
        stdfs::create_directories(o.box.host("home/Desktop"));
        stdfs::create_directories(o.box.host("home/.local/share/applications"));
    }

    // The value of the shell-folders key, nullopt when there is none.
    std::optional<std::string> shell_folder(const char* name) const {
        XbpReg key(rt::Value(std::string(kShellFolders)), {}, {}, o.box.session.registry);
        if (!key.Status()) return std::nullopt;
        const rt::Value v = key.GetValue(rt::Value(name));
        if (!v.is_char()) return std::nullopt;
        return v.str();
    }
};

// The installer started (start-up with the shell folders seeded, then the screen's button): how
// the run ended, and whether the fault armed for it was met.
struct Started {
    Ending ending;
    bool refused = false;
};

// Arms a fault at the start of a run; it sets `refused` once the fault is met.
using Arm = std::function<void(Office& o, bool& refused)>;

// The host refuses once the first access of kind op to the file (a path relative to drive C); an
// open's refusal is its first read's.
Arm refusing_once(fs::Op op, const std::string& file) {
    return [op, file](Office& o, bool& refused) {
        fs::set_access_hook([&refused, op, host = o.box.host(file).string()](fs::Op seen, const char*,
                                                                               const std::string& at) {
            if (refused || seen != op || at != host) return;
            refused = true;
            fs::refuse_once(op, 1, EIO);
        });
    };
}

// The host refuses every open, read, look and listing of the file, as one nobody may read.
Arm unreadable(const std::string& file) {
    return [file](Office& o, bool& refused) {
        const std::string host = o.box.host(file).string();
        fs::refuse_reads_of(host, EIO);
        fs::set_access_hook([&refused, host](fs::Op, const char*, const std::string& at) {
            if (at == host) refused = true;
        });
    };
}

// The screen's button of the next run: the office's own road, but after a first installation the
// upgrade of the program folder it installed, as the office runs it with the next kit.
Ending next_run(Office& o, FirstButtonUi& ui) {
    if (!o.road.first) return o.run(&ui);
    Ending e;
    FakeForm form;
    form.area = o.form.area;
    form.program = o.road.program;
    try {
        lib::DEL_FILE(o.box.session, ".\\error.log");
        INSTALUJ(o.box.session, ui, form, e.koniec);
    } catch (const std::exception& x) {
        e.thrown = x.what();
    }
    e.read_messages(ui);
    return e;
}

// The installer started (start-up with the shell folders seeded, then the screen's button), with
// `arm` armed from its start; `again`: a run after the office's first (next_run).
Started start_and_run(Home& h, const Arm& arm = {}, bool again = false) {
    Office& o = h.o;
    fs::FaultScope faults;
    Started out;
    if (arm) arm(o, out.refused);
    FirstButtonUi ui;
    Host host;
    host.processes = [] { return std::optional<std::vector<sys::ProcessEntry>>(std::vector<sys::ProcessEntry>{}); };
    host.seed_shell_folders = seed_shell_folders;
    Session& s = o.box.session;
    if (!start_up(s, ui, {s.wersja_p, s.wersja_b, s.roczek}, host)) {
        ADD_FAILURE() << "the start-up ended the run";
        return out;
    }
    out.ending = again ? next_run(o, ui) : o.run(&ui);
    return out;
}

// The installer started with `arm` armed for its start-up alone (the shell folders seeded), then
// the screen's button with the host answering again.
Ending start_with_fault_then_run(Home& h, const registry_walks::Arm& arm) {
    Office& o = h.o;
    FirstButtonUi ui;
    Host host;
    host.processes = [] { return std::optional<std::vector<sys::ProcessEntry>>(std::vector<sys::ProcessEntry>{}); };
    host.seed_shell_folders = seed_shell_folders;
    Session& s = o.box.session;
    {
        fs::FaultScope faults;
        arm(o, registry_walks::store_file(o));
        if (!start_up(s, ui, {s.wersja_p, s.wersja_b, s.roczek}, host)) ADD_FAILURE() << "the start-up ended the run";
    }
    return o.run(&ui);
}

void expect_success(const Road& road, const Ending& e, bool again = false) {
    const Road& ran = again && road.first ? sweep::kUpgrade : road;
    EXPECT_TRUE(sweep::success(ran, e.title(), e.text())) << e.title() << ": " << e.text() << e.thrown;
}

const std::string kDesktop = "C:\\home\\Desktop";
const std::string kMenu = "C:\\home\\.local\\share\\applications";
const char* kDesktopLink = "home/Desktop/Qrv 2026.lnk";
const char* kMenuLink = "home/.local/share/applications/Varnisko/Qrv-2026/Qrv-2026.lnk";

const Road* const kRoads[] = {&sweep::kUpgrade, &sweep::kFirstNew};

TEST(ShellFolderWalk, AnUndisturbedRunRecordsBothFoldersAndMakesBothShortcuts) {
    for (const Road* road : kRoads) {
        SCOPED_TRACE(road->name);
        Office o(*road);
        Home h(o);
        expect_success(*road, start_and_run(h).ending);
        EXPECT_EQ(h.shell_folder("Desktop"), kDesktop);
        EXPECT_EQ(h.shell_folder("Programs"), kMenu);
        EXPECT_TRUE(o.box.has(kDesktopLink));
        EXPECT_TRUE(o.box.has(kMenuLink));
    }
}

// A shell folder whose look the host refuses on the first run: that run records neither it nor its
// shortcut, and the next one, the fault gone, records it beside the other and makes its shortcut.
TEST(ShellFolderWalk, AFolderLookRefusedOnTheFirstRunIsRecordedByTheNext) {
    struct Folder {
        const char* value;
        const char* host;  // relative to drive C
        const std::string& windows;
        const char* link;
        const char* other;  // the value the first run records all the same
        const std::string& other_windows;
        const char* other_link;
    } folders[] = {
        {"Desktop", "home/Desktop", kDesktop, kDesktopLink, "Programs", kMenu, kMenuLink},
        {"Programs", "home/.local/share/applications", kMenu, kMenuLink, "Desktop", kDesktop, kDesktopLink},
    };
    for (const Folder& f : folders)
        for (const Road* road : kRoads) {
            SCOPED_TRACE(std::string(f.value) + " on " + road->name);
            Office o(*road);
            Home h(o);
            const Started first = start_and_run(h, refusing_once(fs::Op::Look, f.host));
            EXPECT_TRUE(first.refused) << "the look at the folder never met the fault seam";
            expect_success(*road, first.ending);
            EXPECT_EQ(h.shell_folder(f.value), std::nullopt) << "a folder the host would not tell taken for none";
            EXPECT_EQ(h.shell_folder(f.other), f.other_windows);
            EXPECT_FALSE(o.box.has(f.link));
            EXPECT_TRUE(o.box.has(f.other_link));

            expect_success(*road, start_and_run(h, {}, true).ending, true);
            EXPECT_EQ(h.shell_folder(f.value), f.windows);
            EXPECT_EQ(h.shell_folder(f.other), f.other_windows);
            EXPECT_TRUE(o.box.has(f.link));
        }
}

// The settings file names a desktop of its own; the default one is there too, and must not be
// taken for it while the file cannot be read: every open of it refused, or its first read.
TEST(ShellFolderWalk, ASettingsFileThatCannotBeReadLeavesTheDesktopToTheNextRun) {
    const char* settings = "home/.config/user-dirs.dirs";
    const struct {
        const char* what;
        Arm arm;
    } cases[] = {
        {"nobody may read it", unreadable(settings)},
        {"its first read refused", refusing_once(fs::Op::Open, settings)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Road& road = sweep::kUpgrade;
        Office o(road);
        Home h(o);
        o.box.put(settings, "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n");
        stdfs::create_directories(o.box.host("home/Pulpit"));
        const Started first = start_and_run(h, c.arm);
        EXPECT_TRUE(first.refused) << "the settings file was read past the fault seam";
        expect_success(road, first.ending);
        EXPECT_EQ(h.shell_folder("Desktop"), std::nullopt) << "the default desktop taken for the one the file names";
        EXPECT_EQ(h.shell_folder("Programs"), kMenu);
        EXPECT_FALSE(o.box.has(kDesktopLink));
        EXPECT_FALSE(o.box.has("home/Pulpit/Qrv 2026.lnk"));

        expect_success(road, start_and_run(h, {}, true).ending, true);
        EXPECT_EQ(h.shell_folder("Desktop"), "C:\\home\\Pulpit");
        EXPECT_EQ(h.shell_folder("Programs"), kMenu);
        EXPECT_TRUE(o.box.has("home/Pulpit/Qrv 2026.lnk"));
        EXPECT_FALSE(o.box.has(kDesktopLink));
    }
}

// The shell folders start-up records, whose save the store refuses. Refused at the start-up alone,
// they go into the store with the run's first save: the run ends well, both folders recorded and
// both shortcuts made. Refused all the while, the run names the store and the host's code at its
// registry work and places no shortcut; the office presses the button again once the store takes
// saves, and that run, without a new start, records both folders and makes both shortcuts.
TEST(ShellFolderWalk, FoldersTheStoreWouldNotSaveGoInWithTheRunsNextSave) {
    [[maybe_unused]] std::size_t fault = 0;
    for (const auto& f : registry_walks::kStoreFaults) {
        for (std::size_t r = 0; r < std::size(kRoads); ++r) {
#if defined(__SANITIZE_ADDRESS__)
            // Several times slower there: each fault on one road, the roads taken by turns.
            if (r != fault % std::size(kRoads)) continue;
#endif
            const Road* road = kRoads[r];
            SCOPED_TRACE(std::string(f.what) + " on " + road->name);
            auto expect_whole = [&](const Home& h) {
                EXPECT_EQ(h.shell_folder("Desktop"), kDesktop);
                EXPECT_EQ(h.shell_folder("Programs"), kMenu);
                EXPECT_TRUE(h.o.box.has(kDesktopLink));
                EXPECT_TRUE(h.o.box.has(kMenuLink));
            };
            {
                Office o(*road);
                Home h(o);
                expect_success(*road, start_with_fault_then_run(h, f.arm));
                expect_whole(h);
            }
            Office o(*road);
            Home h(o);
            const Started first = start_and_run(
                h, [&f](Office& office, bool&) { f.arm(office, registry_walks::store_file(office)); });
            const std::string said =
                "Nie można zapisać pliku (osCode: " + std::to_string(f.code) + ");Q:\\registry\\registry.reg";
            EXPECT_EQ(first.ending.title(), "Błąd instalacji");
            EXPECT_EQ(first.ending.text(), road->first ? said : "Instalacja przerwana przez błąd:;" + said);
            EXPECT_FALSE(o.box.has(kDesktopLink));

            FirstButtonUi ui;
            expect_success(*road, o.run(&ui));
            expect_whole(h);
        }
        ++fault;
    }
}

}  // namespace
}  // namespace qrv::installer
