// Every read an installation makes through an open answered short in turn, as a file server with a
// stale size or another program cutting the file answers it: with no byte at all (the end of the
// file, at once) or with half the bytes asked, once; the next read is let through. A reader that
// reads on after a half answer has met no fault; one that takes an early end for the end of the
// file has: a run must then say that it failed, naming the file and the host's code (EIO), or end
// as an undisturbed run ends; and the installer started again ends with success, exactly where an
// undisturbed run ends. The roads are the read sweep's five.
#include <algorithm>
#include "tests/installer/sweep_judging.h"

namespace qrv::installer::sweep {
namespace {

// One point: the n-th read answered short. "" when the run and its retry ended as they must, else
// what went wrong, for the test's output.
std::string short_point(const Road& road, const Reference& ref, long n, bool half) {
    Office o(road);
    const RunOutcome first = run_once(o, ref, [&] { fs::short_read_once(n, half); }, EIO);
    const std::string& point = ref.reads[static_cast<std::size_t>(n - 1)];
    const std::string where = road.name + std::string(" point ") + std::to_string(n) + " of " +
                              std::to_string(ref.reads.size()) + ": " + point + " answered with " +
                              (half ? "half the bytes asked" : "no byte");
    return point_report(where, o, ref, first, EIO, point);
}

// By default an even spread of the reads of each road, odd points answered with no byte and even
// ones with half; under QRV_FULL_SWEEP every one, and every one on the files QRV_SWEEP_FILES names
// when it names any, each answered both ways.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSpread = 2;
#else
constexpr std::size_t kSpread = 4;
#endif

// The reads of a road by reader and by what is read, for the test's output.
std::string counted(const std::vector<std::string>& reads) {
    std::map<std::string, long> kinds;
    for (const auto& r : reads) {
        std::size_t space = r.find(' ');
        if (r.starts_with("read copy ") || r.starts_with("read file ")) space = r.find(' ', space + 1);
        const std::string reader = r.substr(0, space), path = r.substr(space + 1);
        const std::string ext = path.find('.') == std::string::npos ? "" : lower(path.substr(path.rfind('.') + 1));
        const std::string what = path.starts_with("registry/")                      ? "registry store"
                                 : ext == "dbf" || ext == "fpt" || ext == "cdx"     ? "tables"
                                 : path.starts_with("kit/") && reader == "read"      ? "kit files (archive)"
                                                                                     : "other files";
        ++kinds[reader + " / " + what];
    }
    std::string out;
    for (const auto& [kind, count] : kinds) out += "  " + kind + ": " + std::to_string(count) + "\n";
    return out;
}

class ShortReadSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(ShortReadSweep, EveryReadAnsweredShortOnce) {
    const Road& road = *GetParam();
    const Reference& ref = reference(road);
    ASSERT_GT(ref.reads.size(), 200u) << "the run reads its kit and its books";
    std::printf("%s: %zu reads\n%s", road.name, ref.reads.size(), counted(ref.reads).c_str());
    const std::vector<long> points = chosen(ref.reads, kSpread);
    std::vector<long> work;  // 2n - 1: the n-th read answered with no byte, 2n: with half
    for (long n : points) {
        if (whole_sweep() || n % 2 == 1) work.push_back(2 * n - 1);
        if (whole_sweep() || n % 2 == 0) work.push_back(2 * n);
    }
    const std::size_t failed = sweep(work, [&](long w) { return short_point(road, ref, (w + 1) / 2, w % 2 == 0); });
    EXPECT_EQ(failed, 0u) << "of " << work.size() << " runs at " << points.size() << " points of " << ref.reads.size()
                          << " (see above)";
}

// Reads at which a reader that took an early end for the end of the file ended a run wrong, each
// answered with no byte where the spread may not reach it: the n-th read of the road so listed (the
// runs read alike up to it). The swap's state of a table a step rebuilds (its first read through a
// numbered handle), the copy of a kit file into the program folder, the archive's read of a kit
// file, the estimate's durations read before the semaphore, the engine's read of a table's header as
// a step opens it (taken for a table shorter than its header: a company to repair), the registry
// store's first read (taken for a damaged store: set aside, and written anew without the office's
// own values).
class ShortReadFindings : public ::testing::TestWithParam<const Road*> {};

TEST_P(ShortReadFindings, EachReadThatEndedARunWrongEndsAsItMust) {
    const Road& road = *GetParam();
    struct Finding {
        const Road& road;
        const char* point;
        int nth;
    } findings[] = {
        {kUpgrade, "read file baza/firma2/mtua.dbf", 1},
        {kUpgrade, "read file baza/firma2/wspolnik.dbf", 1},
        {kUpgrade, "read file baza/firma2/vat_ptu.dbf", 1},
        {kUpgrade, "read file baza/firma2/v_uni.dbf", 1},
        {kUpgrade, "read file baza/firma2/v_p.dbf", 1},
        {kUpgrade, "read file baza/firma2/st_gn.dbf", 1},
        {kUpgrade, "read file baza/firma2/ksef_bzs.dbf", 1},
        {kUpgrade, "read file baza/public/limity.dbf", 1},
        {kUpgrade, "read copy kit/wk.dbf", 1},
        {kUpgrade, "read copy kit/qrv.exe", 1},
        {kUpgrade, "read copy kit/qrv_ui.dll", 1},
        {kUpgrade, "read kit/wk.dbf", 1},
        {kUpgrade, "read baza/firma2/mtua.dbf", 4},
        {kUpgrade, "read registry/registry.reg", 1},
        {kOldUpgrade, "read baza/str/nazwy.dbf", 2},
    };
    std::vector<long> points;
    std::string unmet;
    for (const Finding& f : findings) {
        if (&f.road != &road) continue;
        const auto& listed = reference(road).reads;
        int seen = 0;
        std::size_t i = 0;
        while (i < listed.size() && !(listed[i] == f.point && ++seen == f.nth)) ++i;
        if (i == listed.size())
            unmet += std::string(road.name) + ": " + f.point + " #" + std::to_string(f.nth) + "\n";
        else
            points.push_back(static_cast<long>(i) + 1);
    }
    EXPECT_EQ(unmet, "") << "reads no undisturbed run lists";
    const std::size_t failed = sweep(
        points, [&](long n) { return short_point(road, reference(road), n, false); }, std::max(jobs(), 2));
    EXPECT_EQ(failed, 0u) << "of " << points.size() << " runs (see above)";
}

INSTANTIATE_TEST_SUITE_P(Roads, ShortReadFindings, ::testing::Values(&kUpgrade, &kOldUpgrade),
                         [](const auto& i) { return std::string(i.param->name); });

INSTANTIATE_TEST_SUITE_P(Roads, ShortReadSweep,
                         ::testing::Values(&kUpgrade, &kOldUpgrade, &kFirstNew, &kFirstExisting, &kRestored),
                         [](const auto& i) { return std::string(i.param->name); });

}  // namespace
}  // namespace qrv::installer::sweep
