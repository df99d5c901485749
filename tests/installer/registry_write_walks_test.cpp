// Installations whose registry work the host refuses a write of, as an office meets it on a full
// disk, a home folder it may read but not write or a file server that takes nothing: a save of the
// registry store, or a shortcut. The run ends naming the file and the host's code, never
// "Powodzenie!" with a value or a shortcut missing; the office's own values and the store stay as
// they were, no cut shortcut is left, and the next run records the installation whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/shell/shell_link.h"
#include "testkit/installation/state.h"
#include "tests/installer/installation_sweep.h"
#include "tests/installer/registry_walks.h"

namespace qrv::installer {
namespace {

using sweep::Ending;
using sweep::Office;
using sweep::Road;
using namespace registry_walks;

Ending run_with(Office& o, const Arm& arm) {
    fs::FaultScope faults;
    arm(o, store_file(o));
    return o.run();
}

std::string named(const Road& road, int code, const std::string& file) {
    const std::string said = "Nie można zapisać pliku (osCode: " + std::to_string(code) + ");" + file;
    return road.first ? said : "Instalacja przerwana przez błąd:;" + said;
}

// The sample upgraded, the office's value written into the store, the same kit run again with a
// save of the store refused: the run is named, the store is as the office left it, and the next
// run records every value beside the office's.
TEST(RegistryWriteWalk, TheUpgradeRunAgainKeepsTheOfficesValues) {
    const Road& road = sweep::kUpgrade;
    Office undisturbed(road);
    expect_success(road, undisturbed.run());
    office_writes_its_value(undisturbed);
    expect_success(road, undisturbed.run());
    const auto want = registry_of(undisturbed);
    ASSERT_TRUE(want.contains(kOfficeValue));

    for (const Fault& f : kStoreFaults) {
        SCOPED_TRACE(f.what);
        Office o(road);
        expect_success(road, o.run());
        office_writes_its_value(o);
        const std::string before = bytes_of(store_file(o));
        const Ending e = run_with(o, f.arm);
        EXPECT_EQ(e.title(), "Błąd instalacji");
        EXPECT_EQ(e.text(), named(road, f.code, "Q:\\registry\\registry.reg"));
        EXPECT_EQ(bytes_of(store_file(o)), before) << "the store as the office left it";
        expect_success(road, o.run());
        EXPECT_EQ(testkit::installation::differences(registry_of(o), want), std::vector<std::string>{});
    }
}

// A first installation onto the office's database stops before its shortcuts while the store
// takes no save, with both folders whole and marked; the next attempt finishes it.
TEST(RegistryWriteWalk, AFirstInstallationStoppedByTheStoreIsFinishedByTheNextAttempt) {
    const Road& road = sweep::kFirstExisting;
    Office undisturbed(road);
    office_writes_its_value(undisturbed);
    expect_success(road, undisturbed.run());
    const auto want = registry_of(undisturbed);

    for (const Fault& f : {kStoreFaults[1], kStoreFaults[4]}) {
        SCOPED_TRACE(f.what);
        Office o(road);
        office_writes_its_value(o);
        const std::string before = bytes_of(store_file(o));
        const Ending e = run_with(o, f.arm);
        EXPECT_EQ(e.title(), "Błąd instalacji");
        EXPECT_EQ(e.text(), named(road, f.code, "Q:\\registry\\registry.reg"));
        EXPECT_EQ(bytes_of(store_file(o)), before);
        EXPECT_FALSE(o.box.has("Pulpit/Qrv 2026.lnk")) << "the shortcuts wait for the store";
        expect_success(road, o.run());
        EXPECT_EQ(testkit::installation::differences(registry_of(o), want), std::vector<std::string>{});
        EXPECT_TRUE(o.box.has("Pulpit/Qrv 2026.lnk"));
    }
}

// A shortcut whose write the host refuses (a full disk) or answers with nothing: the run names the
// shortcut and the code, leaves no empty or cut file in its place, and the next run makes it.
TEST(RegistryWriteWalk, AShortcutThatCannotBeWrittenIsNamedAndLeavesNoCutFile) {
    const Road& road = sweep::kUpgrade;
    const struct {
        const char* what;
        const char* file;  // relative to drive C
        Arm arm;
        int code;
    } cases[] = {
        {"the desktop's on a full disk", "Pulpit/Qrv 2026.lnk",
         at_first("write", "Pulpit/Qrv 2026.lnk", refused(ENOSPC)), ENOSPC},
        {"the desktop's answered with nothing", "Pulpit/Qrv 2026.lnk",
         at_first("write", "Pulpit/Qrv 2026.lnk", answered_with_nothing()), EIO},
        {"the start menu's on a full disk", "Menu/Varnisko/Qrv-2026/Qrv-2026.lnk",
         at_first("write", "Qrv-2026/Qrv-2026.lnk", refused(ENOSPC)), ENOSPC},
        {"the start menu's answered with nothing", "Menu/Varnisko/Qrv-2026/Qrv-2026.lnk",
         at_first("write", "Qrv-2026/Qrv-2026.lnk", answered_with_nothing()), EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Office o(road);
        const Ending e = run_with(o, c.arm);
        std::string windows = std::string("C:\\") + c.file;
        for (char& ch : windows)
            if (ch == '/') ch = '\\';
        EXPECT_EQ(e.title(), "Błąd instalacji");
        EXPECT_EQ(e.text(), named(road, c.code, windows));
        EXPECT_FALSE(o.box.has(c.file)) << "no cut shortcut is left";
        expect_success(road, o.run());
        const auto bytes = o.box.get(c.file);
        ASSERT_TRUE(bytes);
        const auto link = shell::decode_link(*bytes);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->target, "Q:\\program\\qrv.exe");
    }
}

// The office changed its desktop shortcut after the first run (its own description, the same
// program): a run whose look at it, or whose read of it, the host refuses leaves it as it is.
TEST(RegistryWriteWalk, TheOfficesDesktopShortcutThatCannotBeToldStaysAsItIs) {
    const Road& road = sweep::kUpgrade;
    const char* desktop = "Pulpit/Qrv 2026.lnk";
    for (const fs::Op op : {fs::Op::Look, fs::Op::Open}) {
        SCOPED_TRACE(op == fs::Op::Look ? "its look refused" : "its read refused");
        Office o(road);
        expect_success(road, o.run());
        auto link = shell::decode_link(*o.box.get(desktop));
        ASSERT_TRUE(link);
        link->description = "Ksiegi biura";
        link->arguments = "/NKSIEGOWA";
        const std::string office_link = shell::encode_link(*link);
        o.box.put(desktop, office_link);
        const std::string host = o.box.host(desktop).string();
        const Ending e = run_with(o, [op, host](const Office&, const std::string&) {
            fs::set_access_hook([op, host, armed = false](fs::Op seen, const char*, const std::string& at) mutable {
                if (armed || seen != op || at != host) return;
                armed = true;
                fs::refuse_for_good(op, 1, EIO);
            });
        });
        expect_success(road, e);
        EXPECT_EQ(o.box.get(desktop), office_link);
    }
}

}  // namespace
}  // namespace qrv::installer
