// A first installation killed at any change it makes is taken up by the next one, with nothing
// cleared by hand: after the kill either the installation already stands whole, as an
// undisturbed one leaves it, or the installer started again on the same folders ends with
// "Instalacja programu zakończyła się powodzeniem." and leaves exactly what an undisturbed
// installation leaves. Both first installations: with a new database and onto the sample's.
#include <csignal>
#include <cstdio>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// The n-th mutation of the undisturbed run, as its list of changes names it.
std::string mutation(const Reference& ref, long n) {
    for (const auto& c : ref.changes)
        if (!c.starts_with("record lock ") && --n == 0) return c;
    return "?";
}

// A run killed between making a work folder and marking it as its own leaves it empty and without
// the mark, which nobody may take for the run's (it may be the user's): it stays, and is no fault
// of the next run, which works in a folder of its own.
bool unmarked_work_folder(const inst::State& got, const std::string& key) {
    if (!matches(key, "*/~qrv#/|*~qrvtest-#/")) return false;
    const auto next = got.upper_bound(key);
    return got.count(key) && (next == got.end() || !next->first.starts_with(key));
}

// What a kill may leave that the next installation need not take up, each with its reason:
// - the ZIP copy of the kit, made once the database run is through: the installation passes every
//   failure of it over; it is no part of the books, and the next upgrade with this kit makes it
//   again.
bool passed_over(const inst::State& got, const Reference& ref, const std::string& key) {
    if (matches(key, "baza/install/*|nbaza/install/*")) return true;
    if (ref.done.count(key)) return false;
    return unmarked_work_folder(got, key);
}

std::vector<std::string> left_over(const Office& o, const Reference& ref) {
    const inst::State got = inst::without(o.state(), ref.times);
    return inst::differences(got, ref.done, [&](const std::string& key) { return passed_over(got, ref, key); });
}

// One point: the run killed at its n-th mutation. "" when the kill left a whole installation or
// the next run took it up, else what went wrong, for the test's output.
std::string kill_point(const Road& road, const Reference& ref, long n) {
    Office o(road);
    const std::string killed = in_child([&] {
        fs::reset_faults();
        long seen = 0;
        fs::set_mutation_hook([&](const char*, const std::string&) {
            if (++seen == n) ::raise(SIGKILL);
        });
        const Ending e = o.run();
        return quoted(e);
    });
    const std::string where = road.name + std::string(" killed at mutation ") + std::to_string(n) + " of " +
                              std::to_string(ref.mutations) + ": " + mutation(ref, n) + "\n";
    if (!killed.starts_with("\x15" "died")) return where + "    the run was never killed; it ended " + killed + "\n";

    // The kill leaves what it leaves; the user looks, and starts the installer again unless the
    // installation stands.
    const std::string out = in_child([&] {
        const auto left = left_over(o, ref);
        if (left.empty()) return std::string();
        RunOutcome retry;
        retry.ending = o.run();
        retry.differences = left_over(o, ref);
        return std::string("\x1c") + serialized(retry) + '\x1b' + listed(left);
    });
    if (out.empty()) return "";
    const std::size_t cut = out.find('\x1b');
    if (!out.starts_with("\x1c") || cut == std::string::npos) return where + "    the retry's process: " + out + "\n";
    const RunOutcome retry = parsed(out.substr(1, cut - 1));
    std::string wrong;
    if (!success(road, retry.ending.title(), retry.ending.text()))
        wrong += "    the retry ended with " + quoted(retry.ending) + "\n";
    if (!retry.differences.empty())
        wrong += "    after the retry the end differs from an undisturbed installation's:\n" + listed(retry.differences);
    if (wrong.empty()) return "";
    return where + "    the kill left (besides what the retry would do):\n" + out.substr(cut + 1) + wrong;
}

// By default an even spread of the kill points, under QRV_FULL_SWEEP every one; every one on the
// files QRV_SWEEP_FILES names when it names any.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSpread = 2;
#else
constexpr std::size_t kSpread = 4;
#endif

class FirstInstallKillSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(FirstInstallKillSweep, KilledAtEveryMutationThenInstalledAgain) {
    const Road& road = *GetParam();
    const Reference& ref = reference(road);
    ASSERT_GT(ref.mutations, 500) << "the run reaches the program's files";
    std::vector<std::string> mutations;
    for (const auto& c : ref.changes)
        if (!c.starts_with("record lock ")) mutations.push_back(c);
    const std::vector<long> points = chosen(mutations, kSpread);
    const std::size_t failed = sweep(points, [&](long n) { return kill_point(road, ref, n); });
    EXPECT_EQ(failed, 0u) << "of " << points.size() << " points of " << ref.mutations << " (see above)";
}

INSTANTIATE_TEST_SUITE_P(Roads, FirstInstallKillSweep, ::testing::Values(&kFirstNew, &kFirstExisting),
                         [](const auto& i) { return std::string(i.param->name); });

}  // namespace
}  // namespace qrv::installer::sweep
