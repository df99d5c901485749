// A company's chain stopped dead at a mutating file operation and run again: every record, memo and
// deletion mark ends as an uninterrupted run leaves it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "lib/values/keys.h"
#include "platform/fs/fs.h"
#include "platform/table/workspace.h"
#include "steps/steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/schema/schema.h"
#include "upgrade/make_winfir.h"

namespace qrv::steps::test {
namespace {

namespace stdfs = std::filesystem;
using testkit::company::Sandbox;
using testkit::company::Snapshot;

// The oldest version the chain upgrades from.
constexpr const char* kStart = "026.01.000";

struct CompanyRun {
    Sandbox box;
    upgrade::RunContext run{",AT,BE,CZ,DE,FR,SK,"};
    explicit CompanyRun(bool new_lines) {
        Session& s = box.session;
        s.lpp_alfabet = lib::build_lpp_alfabet();
        s.wersja_b = "026.01.070";
        s.settings.exact = true;
        s.settings.softseek = true;
        std::map<std::string, std::size_t, std::less<>> generation;
        if (new_lines) {
            for (const char* t : {"ksef_bsa", "ksef_bza"})
                generation[t] = testkit::schema::generations(*testkit::schema::find(t)) - 1;
        }
        testkit::sample::make_database(
            box.host("db"),
            {.version = kStart,
             .companies = {{.number = 1, .version = kStart, .records = 5, .generation = generation}}});
        stdfs::create_directories(box.host("prog/temp"));
    }
    void upgrade() {
        upgrade::MAKE_WINFIR(box.session, run, company_steps(), Sandbox::win("db/firma1/"), Sandbox::win("prog/"),
                             Sandbox::win("db/"), kStart);
        box.session.workspace.close_all();
    }
    // Every table of the company, by file name.
    std::map<std::string, Snapshot> tables() const {
        std::map<std::string, Snapshot> out;
        for (const auto& e : stdfs::recursive_directory_iterator(box.host("db/firma1"))) {
            if (e.path().extension() == ".dbf") out[e.path().lexically_relative(box.host("db/firma1")).string()] = testkit::company::snapshot(e.path());
        }
        return out;
    }
};

// The two ways the old KSeF tables reach their newest structure: rebuilt with their line tables
// early in the chain, or (the line tables already new) restructured by the breakdown step.
struct SweepCase {
    const char* name;
    bool new_lines;
};

class ChainCrash : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ChainCrash, StoppedAtAnyWriteAndRunAgain) {
    const bool new_lines = GetParam().new_lines;
    CompanyRun reference(new_lines);
    long points = 0;
    fs::set_mutation_hook([&](const char*, const std::string&) { ++points; });
    reference.upgrade();
    fs::set_mutation_hook({});
    const auto want = reference.tables();
    ASSERT_GT(points, 0);

    // Every stop point is tried with QRV_FULL_SWEEP set; by default an even spread of them.
    const bool full = std::getenv("QRV_FULL_SWEEP") != nullptr;
    long spread = 40;
#if defined(__SANITIZE_ADDRESS__)
    spread = 10;  // every stop costs several times as much there
#endif
    const long step = full ? 1 : std::max(1L, points / spread);
    for (long n = 1; n <= points; n += step) {
        CompanyRun r(new_lines);
        const pid_t pid = ::fork();
        if (pid == 0) {
            long seen = 0;
            fs::set_mutation_hook([&](const char*, const std::string&) {
                if (++seen == n) ::_exit(77);
            });
            try {
                r.upgrade();
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "stop " << n;
        r.upgrade();
        const auto got = r.tables();
        std::string extra;
        for (const auto& [name, snap] : got)
            if (!want.count(name)) extra += name + " ";
        ASSERT_EQ(extra, "") << "stop " << n;
        for (const auto& [name, snap] : want) EXPECT_TRUE(got.at(name) == snap) << name << " after a stop at " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(KsefTables, ChainCrash,
                         ::testing::Values(SweepCase{"old_lines", false}, SweepCase{"new_lines", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qrv::steps::test
