// A run killed at any mutating file operation, then run again as the installer would (from the
// version record it finds), ends exactly where an uninterrupted run ends: every table with every
// record, memo text and deletion mark once, the same index files with the same tags, the same
// stamps and version record, and nothing left over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "database_fixture.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "testkit/company/sandbox.h"
#include "testkit/installation/state.h"
#include "upgrade/upgrade_run.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

constexpr int kKilled = 77;

// What a database folder holds: every table's records, every tag's keys, every other file's bytes.
testkit::installation::State state_of(const stdfs::path& root) { return testkit::installation::capture({{"db", root}}, {}); }

// What differs from what an uninterrupted run leaves, one line for each item.
std::string differences(const testkit::installation::State& got, const testkit::installation::State& want) {
    std::string out;
    for (const auto& d : testkit::installation::differences(got, want)) out += d + "\n";
    return out;
}

// The database is generated once and copied for every kill.
const Sandbox& original() {
    static Sandbox* made = [] {
        auto* b = new Sandbox;
        make_kit(*b);
        make_database(*b, {"026.01.040", "N", {{1, "026.01.040"}}, true});
        return b;
    }();
    return *made;
}

void prepare(Sandbox& b) {
    b.session.wersja_b = "026.01.070";
    b.session.wersja_p = "26.01.070";
    b.session.settings.date_format.pattern = "yyyy.mm.dd";
    for (const char* folder : {"c", "kit"})
        stdfs::copy(original().dir / folder, b.dir / folder,
                    stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
}

// The installer's side: runs the upgrade unless the version record says the database is done.
std::string run_as_installer(Sandbox& b) {
    const std::string baza = version_of(b, "db/");
    if (baza == b.session.wersja_b && field_of(b, "db/wersja.dbf", "OK") == "T") return "00";
    ui::ScriptedUi ui;
    std::unique_ptr<ui::ProgressWindow> win;
    return UPGRADE_NOWEJ_BAZY(b.session, ui, test_chain(), ui.make_window(), kProg, kDb, baza, win);
}

// Runs the upgrade in a child that dies at the n-th mutation; true when it was killed.
bool killed_at(Sandbox& b, long n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        long seen = 0;
        fs::set_mutation_hook([&](const char*, const std::string&) {
            if (++seen == n) ::_exit(kKilled);
        });
        std::string result;
        try {
            result = run_as_installer(b);
        } catch (...) {
        }
        ::_exit(result == "00" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == kKilled || code == 0) << "exit " << code;
    return code == kKilled;
}

// The kill points are dealt out to four tests, which the test runner can run side by side.
constexpr long kShares = 4;

// Under the sanitizers every kill point costs several times as much: there the sweep takes every
// fourth of each test's points, unless QRV_FULL_SWEEP asks for all of them.
long stride() {
#if defined(__SANITIZE_ADDRESS__)
    if (std::getenv("QRV_FULL_SWEEP") == nullptr) return kShares * 4;
#endif
    return kShares;
}

class CrashSweep : public ::testing::TestWithParam<long> {};

TEST_P(CrashSweep, KilledAtEveryMutationThenRunAgain) {
    Sandbox reference;
    prepare(reference);
    ASSERT_EQ(run_as_installer(reference), "00");
    const auto done = state_of(reference.host("db"));
    ASSERT_EQ(version_of(reference, "db/firma1/"), "026.01.070");

    long kills = 0;
    for (long n = 1 + GetParam();; n += stride()) {
        SCOPED_TRACE("killed at mutation " + std::to_string(n));
        Sandbox b;
        prepare(b);
        chain_calls().clear();
        if (!killed_at(b, n)) {
            EXPECT_EQ(differences(state_of(b.host("db")), done), "");
            break;
        }
        ++kills;
        ASSERT_EQ(run_as_installer(b), "00");
        ASSERT_EQ(differences(state_of(b.host("db")), done), "");
        ASSERT_LT(n, 5000) << "the kill points never end";
    }
    EXPECT_GT(kills, 100 / stride()) << "the sweep reached the company chain and the shared work";
}

INSTANTIATE_TEST_SUITE_P(Shares, CrashSweep, ::testing::Range(0L, kShares));

}  // namespace
}  // namespace qrv::upgrade
