// An upgrade killed at any change that the disk tests or the program-folder update make (and
// whatever follows the database run), then run again from the same screen, ends as an
// uninterrupted one: the success message, the program folder byte for byte the same, every company
// and the database at the kit's version, the database recording the program at the kit's version.
// The database run's own kill points are swept by the upgrade engine's tests.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/folder_checks.h"
#include "installer/program_steps.h"
#include "installer/upgrade_install.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "tests/installer/fake_form.h"
#include "tests/sweep_files.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;
namespace sample = testkit::sample;
namespace stdfs = std::filesystem;

constexpr int kKilled = 77;

// A kit of 26.01.070; the program at 26.01.040, so that most program-folder steps run; its
// database one version behind with one company, so that the database run is short.
const Sandbox& original() {
    static Sandbox b;  // removed with its folder when the tests end
    static const bool made = [] {
        sample::make_kit(b.dir / "kit", {.templates = kit_templates()});
        sample::make_program(b.host("Qrv"), {.version = "26.01.040", .database = "C:\\baza"});
        sample::make_database(b.host("baza"), {.version = "026.01.069",
                                               .program_version = "26.01.040",
                                               .ok = false,
                                               .companies = {{.number = 1, .version = "026.01.069", .records = 2}}});
        b.put("Qrv/txt/puw_1.txt", "OLD TEMPLATE");
        return true;
    }();
    (void)made;
    return b;
}

struct Office {
    Sandbox box;
    FakeForm form;

    Office() {
        for (const char* folder : {"c", "kit"})
            stdfs::copy(original().dir / folder, box.dir / folder, stdfs::copy_options::recursive);
        kit_2026_session(box);
        form.program = "C:\\Qrv";
    }
    // Runs the upgrade; the last message shown, "" when none. A duration stored by a stopped run
    // brings the estimate, which the user confirms.
    std::string run(bool& koniec) {
        ui::ScriptedUi ui;
        ui.answer(1);
        INSTALUJ(box.session, ui, form, koniec);
        return ui.shown.empty() ? "" : ui.shown.back().text;
    }
};

std::string bytes_of(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What the upgrade leaves: every file of the program folder with its bytes, the version records of
// the database and its company, and the names of the database's customised templates.
struct State {
    std::map<std::string, std::string> program;
    std::vector<std::string> records;
    std::set<std::string> customised;
};

// What differs between two states, one line each; "" when nothing does.
std::string differences(const State& got, const State& want) {
    std::string out;
    for (const auto& [rel, bytes] : want.program) {
        auto it = got.program.find(rel);
        if (it == got.program.end())
            out += "missing " + rel + "\n";
        else if (it->second != bytes)
            out += "differs " + rel + "\n";
    }
    // A run stopped between making a work folder and marking it as its own leaves it empty and
    // without the mark, which nobody may take for the program's: it stays.
    auto unmarked_work_folder = [&](const std::string& rel, const std::string& what) {
        const std::string name = stdfs::path(rel).filename().string();
        const bool work_name = name.starts_with("~qrv") || name.find(kScratchMark) != std::string::npos;
        const auto inside = got.program.upper_bound(rel + "/");
        const bool empty = inside == got.program.end() || !inside->first.starts_with(rel + "/");
        return what == "<folder>" && work_name && empty;
    };
    for (const auto& [rel, bytes] : got.program)
        if (!want.program.count(rel) && !unmarked_work_folder(rel, bytes)) out += "left over " + rel + "\n";
    if (got.records != want.records) {
        out += "version records:";
        for (const auto& v : got.records) out += " " + v;
        out += "\n";
    }
    if (got.customised != want.customised) out += "customised templates differ\n";
    return out;
}

State state_of(const Office& o) {
    State out;
    const stdfs::path prog = o.box.host("Qrv");
    for (const auto& e : stdfs::recursive_directory_iterator(prog)) {
        const std::string rel = stdfs::relative(e.path(), prog).string();
        out.program[rel] = e.is_regular_file() ? bytes_of(e.path()) : "<folder>";
    }
    for (const char* record : {"baza/wersja.dbf", "baza/firma1/wersja.dbf"}) {
        const auto snap = testkit::company::snapshot(o.box.host(record));
        for (const auto& v : snap.records.at(0).values) out.records.push_back(v.to_text());
    }
    out.customised = testkit::company::file_names(o.box.host("baza/txt"));
    return out;
}

// Each change of an uninterrupted run, in order.
struct Change {
    std::string op, host;
};

struct Reference {
    State done;
    std::vector<long> points;         // the changes (counted from 1) a run is killed at
    std::vector<std::string> files;   // the host file of each of them
};

const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        Office o;
        std::vector<Change> changes;
        {
            fs::FaultScope faults;
            fs::set_mutation_hook(
                [&](const char* op, const std::string& host) { changes.push_back({op, host}); });
            bool koniec = false;
            const std::string last = o.run(koniec);
            EXPECT_TRUE(koniec) << last;
        }
        r.done = state_of(o);
        // The disk tests, wherever they run; the program folder, wherever it is changed; and
        // everything from the disk test of the program folder on, the end of the run.
        const std::string prog = o.box.host("Qrv").string() + "/";
        const std::string tail = prog + "Test" + std::string(kScratchMark);
        bool in_tail = false;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const std::string& h = changes[i].host;
            in_tail = in_tail || h.starts_with(tail);
            if (in_tail || h.starts_with(prog) || h.find(kScratchMark) != std::string::npos) {
                r.points.push_back(static_cast<long>(i) + 1);
                r.files.push_back(h);
            }
        }
        return r;
    }();
    return ref;
}

// Runs the upgrade in a child that dies at the n-th change; true when it was killed there.
bool killed_at(Office& o, long n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        long seen = 0;
        fs::set_mutation_hook([&](const char*, const std::string&) {
            if (++seen == n) ::_exit(kKilled);
        });
        bool koniec = false;
        try {
            o.run(koniec);
        } catch (...) {
        }
        ::_exit(koniec ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(code, kKilled);
    return code == kKilled;
}

// The kill points are dealt out to four tests, which the test runner can run side by side. By
// default each takes an even spread of a dozen of them (half as many under the sanitizers, where
// every point costs several times as much); QRV_FULL_SWEEP asks for every one.
constexpr long kShares = 4;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSpreadPerShare = 6;
#else
constexpr std::size_t kSpreadPerShare = 12;
#endif

// The files QRV_SWEEP_FILES names, when it names any, ask for every point on them.
std::vector<long> points_of_share(const Reference& ref, long share) {
    const std::vector<long>& all = ref.points;
    std::vector<std::size_t> picked;
    const std::size_t n = kShares * kSpreadPerShare;
    if (sweep_files::targeted()) {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (sweep_files::on_named_file(ref.files[i])) picked.push_back(i);
    } else if (std::getenv("QRV_FULL_SWEEP") != nullptr || all.size() <= n) {
        for (std::size_t i = 0; i < all.size(); ++i) picked.push_back(i);
    } else {
        for (std::size_t k = 0; k < n; ++k) picked.push_back(k * (all.size() - 1) / (n - 1));
    }
    std::vector<long> out;
    for (std::size_t k = static_cast<std::size_t>(share); k < picked.size(); k += kShares) out.push_back(all[picked[k]]);
    return out;
}

class UpgradeCrashSweep : public ::testing::TestWithParam<long> {};

TEST_P(UpgradeCrashSweep, KilledInTheDiskTestsOrTheProgramFolderUpdateThenRunAgain) {
    const Reference& ref = reference();
    ASSERT_GT(ref.points.size(), 100u) << "the sweep reaches the disk tests and the program-folder update";
    ASSERT_EQ(ref.done.program.at("txt/puw_1.txt"), bytes_of(original().dir / "kit" / "txt" / "puw_1.txt"));
    const std::string success = std::string("Instalacja zakończona powodzeniem."_pl);

    // A fault shows at many points in a row: a handful of them tells enough.
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (long n : points_of_share(ref, GetParam())) {
        if (result.total_part_count() >= 10) break;
        SCOPED_TRACE("killed at change " + std::to_string(n));
        Office o;
        {
            fs::FaultScope faults;
            if (!killed_at(o, n)) continue;
        }
        bool koniec = false;
        EXPECT_EQ(o.run(koniec), success);
        EXPECT_TRUE(koniec);
        EXPECT_EQ(differences(state_of(o), ref.done), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, UpgradeCrashSweep, ::testing::Range(0L, kShares));

}  // namespace
}  // namespace qrv::installer
