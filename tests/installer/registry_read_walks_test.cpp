// Installations run again while the host will not let the registry store be read, as an office
// meets it on a home folder that answers badly: the office's own values in the store (another
// program's printer) outlive every refusal; a refusal that passes leaves the run as an undisturbed
// one, one that stays ends the run naming the store and the host's code, and the next run records
// the installation beside the office's values.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/registry/xbpreg.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "testkit/installation/state.h"
#include "tests/installer/installation_sweep.h"
#include "tests/installer/registry_walks.h"

namespace qrv::installer {
namespace {

namespace stdfs = std::filesystem;
using sweep::Ending;
using sweep::Office;
using sweep::Road;
using namespace registry_walks;

// Runs with `arm` called at the store's first call of the run: the fault then meets the store's
// next open of its file, which the office's change makes it read again.
Ending run_refusing_the_store(Office& o, const std::function<void(const std::string& store)>& arm) {
    fs::FaultScope faults;
    auto armed = std::make_shared<bool>(false);
    o.box.registry->trace = [armed, arm, store = store_file(o)](const std::string&) {
        if (*armed) return;
        *armed = true;
        arm(store);
    };
    const Ending e = o.run();
    o.box.registry->trace = nullptr;
    EXPECT_TRUE(*armed) << "the run never called on the store";
    return e;
}

struct Refusal {
    const char* what;
    std::function<void(const std::string& store)> arm;
    const char* failure;  // what the run then says last (UTF-8); "" when it ends as an undisturbed run
};

const Refusal kRefusals[] = {
    {"its first read refused once", [](const std::string&) { fs::refuse_once(fs::Op::Open, 1, EIO); }, ""},
    {"every read refused", [](const std::string& store) { fs::refuse_reads_of(store, EIO); },
     "Instalacja przerwana przez błąd:;Nie można odczytać pliku (osCode: 5);Q:\\registry\\registry.reg"},
    {"every open refused", [](const std::string&) { fs::refuse_for_good(fs::Op::Open, 1, EACCES); },
     "Instalacja przerwana przez błąd:;Nie można odczytać pliku (osCode: 13);Q:\\registry\\registry.reg"},
    // A file server with a stale size, or another program cutting the file, answers a read short:
    // the store read so is one that could not be read, and is read again, never taken for damage.
    {"its first read answered with no byte", [](const std::string&) { fs::short_read_once(1); }, ""},
    {"its first read answered with half the bytes", [](const std::string&) { fs::short_read_once(1, true); }, ""},
};

// The sample upgraded, the office's value written into the store, the same kit run again with the
// store refused.
TEST(RegistryReadWalk, TheUpgradeRunAgainKeepsTheOfficesValues) {
    Office undisturbed(sweep::kUpgrade);
    expect_success(sweep::kUpgrade, undisturbed.run());
    office_writes_its_value(undisturbed);
    expect_success(sweep::kUpgrade, undisturbed.run());
    const auto want = registry_of(undisturbed);
    ASSERT_TRUE(want.contains(kOfficeValue));

    for (const auto& r : kRefusals) {
        SCOPED_TRACE(r.what);
        Office o(sweep::kUpgrade);
        expect_success(sweep::kUpgrade, o.run());
        office_writes_its_value(o);
        const std::string before = bytes_of(store_file(o));
        const Ending refused = run_refusing_the_store(o, r.arm);
        if (*r.failure) {
            EXPECT_EQ(refused.title(), "Błąd instalacji");
            EXPECT_EQ(refused.text(), r.failure);
            EXPECT_EQ(bytes_of(store_file(o)), before) << "the store as the office left it";
            EXPECT_EQ(registry_of(o).count(kOfficeValue), 1u);
            expect_success(sweep::kUpgrade, o.run());
        } else {
            expect_success(sweep::kUpgrade, refused);
        }
        EXPECT_EQ(testkit::installation::differences(registry_of(o), want), std::vector<std::string>{});
        EXPECT_FALSE(stdfs::exists(store_file(o) + ".damaged")) << "a store read whole or not at all is no damage";
    }
}

// A first installation onto the office's database stops before it records itself while the store
// stays unreadable; the next attempt finishes it, as one stopped there is finished.
TEST(RegistryReadWalk, AFirstInstallationStoppedByTheStoreIsFinishedByTheNextAttempt) {
    const Road& road = sweep::kFirstExisting;
    Office undisturbed(road);
    office_writes_its_value(undisturbed);
    expect_success(road, undisturbed.run());
    const auto want = registry_of(undisturbed);

    Office o(road);
    office_writes_its_value(o);
    const std::string before = bytes_of(store_file(o));
    const Ending refused =
        run_refusing_the_store(o, [](const std::string& store) { fs::refuse_reads_of(store, EACCES); });
    EXPECT_EQ(refused.title(), "Błąd instalacji");
    EXPECT_EQ(refused.text(), "Nie można odczytać pliku (osCode: 13);Q:\\registry\\registry.reg");
    EXPECT_EQ(bytes_of(store_file(o)), before);

    expect_success(road, o.run());
    EXPECT_EQ(testkit::installation::differences(registry_of(o), want), std::vector<std::string>{});
    EXPECT_TRUE(o.box.has("Pulpit/Qrv 2026.lnk"));
    EXPECT_FALSE(stdfs::exists(store_file(o) + ".damaged"));
}

}  // namespace
}  // namespace qrv::installer
