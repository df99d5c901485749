// Every change an installation makes (a write, a rename, a copy, a deletion, a creation, a cut,
// a folder made or removed, an attribute changed, a record locked to be written) refused in turn
// by the host, for good: at that operation and at every retry of it. However the run then ends,
// the books are safe: either it says that it failed, naming the file and the host's error code, or
// it left everything as an undisturbed run leaves it; and the installer started again with the
// fault gone ends with success and exactly where an undisturbed run ends. The four roads are the
// upgrade of the sample, the upgrade of an old database (its full re-index), and the first
// installation with a new database and onto the sample's database.
#include "tests/installer/sweep_judging.h"

namespace qrv::installer::sweep {
namespace {

// One point: the n-th change refused. "" when the run and its retry ended as they must, else what
// went wrong, for the test's output.
std::string sweep_point(const Road& road, const Reference& ref, long n) {
    const int code = n % 2 ? EIO : EACCES;
    Office o(road);
    const RunOutcome first = run_once(o, ref, [&] { fs::refuse_for_good(fs::Op::Change, n, code); }, code);
    const std::string where = road.name + std::string(" point ") + std::to_string(n) + " of " +
                              std::to_string(ref.changes.size()) + ": " + ref.changes[static_cast<std::size_t>(n - 1)] +
                              " refused with " + refused_with(code);
    return point_report(where, o, ref, first, code);
}

// A run at points spread over the whole run by default; under QRV_FULL_SWEEP at every change; at
// every change of the files QRV_SWEEP_FILES names when it names any.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSpread = 2;
#else
constexpr std::size_t kSpread = 4;
#endif

class ErrorSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(ErrorSweep, EveryChangeRefusedForGood) {
    const Road& road = *GetParam();
    const Reference& ref = reference(road);
    ASSERT_GT(ref.changes.size(), 500u) << "the run reaches its books";
    const std::vector<long> points = chosen(ref.changes, kSpread);
    const std::size_t failed = sweep(points, [&](long n) { return sweep_point(road, ref, n); });
    EXPECT_EQ(failed, 0u) << "of " << points.size() << " points of " << ref.changes.size() << " (see above)";
}

INSTANTIATE_TEST_SUITE_P(Roads, ErrorSweep, ::testing::Values(&kUpgrade, &kOldUpgrade, &kFirstNew, &kFirstExisting),
                         [](const auto& i) { return std::string(i.param->name); });

}  // namespace
}  // namespace qrv::installer::sweep
