// Everything an installation reads refused in turn by the host: each open of an existing file
// (with the reads made through it), each listing, each look at whether a file or folder is there
// (its size, its attributes), each lock of a file and each record lock. Each is refused twice over:
// once (its first read, or the operation itself, fails; the next attempt goes through) and for good
// (the operation and every read through any open of that file fail, at every retry). Only "not
// there" is absence, and only a lock refused as one another process holds (EACCES) is "in use": a
// run that meets any other refusal says that it failed, naming the file (or folder) and the host's
// code, or ends as an undisturbed run ends; and the installer started again with the fault gone
// ends with success, exactly where an undisturbed run ends. The roads are the error sweep's four
// and the upgrade run again after a company was put back from a backup made before the upgrade.
#include <algorithm>
#include "tests/installer/sweep_judging.h"

namespace qrv::installer::sweep {
namespace {

enum class Mode { Once, ForGood };

const char* name_of(Mode m) { return m == Mode::Once ? "once" : "for good"; }

// One point: the n-th access refused. "" when the run and its retry ended as they must, else what
// went wrong, for the test's output.
std::string read_point(const Road& road, const Reference& ref, Mode mode, long n) {
    const int code = n % 2 ? EIO : EACCES;
    Office o(road);
    const RunOutcome first = run_once(
        o, ref,
        [&] {
            if (mode == Mode::Once)
                fs::refuse_once(fs::Op::Access, n, code);
            else
                fs::refuse_for_good(fs::Op::Access, n, code);
        },
        code);
    const std::string& point = ref.accesses[static_cast<std::size_t>(n - 1)];
    const std::string where = road.name + std::string(" ") + name_of(mode) + " point " + std::to_string(n) + " of " +
                              std::to_string(ref.accesses.size()) + ": " + point + " refused " + name_of(mode) +
                              " with " + refused_with(code);
    return point_report(where, o, ref, first, code, point);
}

// By default an even spread of the points of each road, the same points refused once and for
// good; under QRV_FULL_SWEEP every point; every point on the files QRV_SWEEP_FILES names when it
// names any.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSpread = 2;
constexpr std::size_t kFindingPoints = 1;
#else
constexpr std::size_t kSpread = 3;
constexpr std::size_t kFindingPoints = 3;
#endif

class ReadSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(ReadSweep, EveryReadRefusedOnceAndForGood) {
    const Road& road = *GetParam();
    const Reference& ref = reference(road);
    ASSERT_GT(ref.accesses.size(), 500u) << "the run reads its kit and its books";
    std::map<std::string, long> kinds;
    for (const auto& a : ref.accesses) ++kinds[a.starts_with("record lock ") ? "record lock" : a.substr(0, a.find(' '))];
    std::string counts;
    for (const auto& [kind, count] : kinds) counts += " " + kind + " " + std::to_string(count);
    std::printf("%s: %zu points:%s\n", road.name, ref.accesses.size(), counts.c_str());
    const std::vector<long> points = chosen(ref.accesses, kSpread);
    std::vector<long> work;  // each point twice: 2n - 1 once, 2n for good
    for (long n : points) {
        work.push_back(2 * n - 1);
        work.push_back(2 * n);
    }
    const std::size_t failed = sweep(work, [&](long w) {
        return read_point(road, ref, w % 2 ? Mode::Once : Mode::ForGood, (w + 1) / 2);
    });
    EXPECT_EQ(failed, 0u) << "of " << work.size() << " runs at " << points.size() << " points of "
                          << ref.accesses.size() << " (see above)";
}

// Points the whole sweep found ending wrong, each refused once and for good wherever the default
// spread may not reach it: the points of the road listed so (the runs read alike up to them), the
// first, the last and one between when there are more (under the sanitizers the last alone, and
// only refused for good).
class ReadSweepFindings : public ::testing::TestWithParam<const Road*> {};

TEST_P(ReadSweepFindings, EachPointTheWholeSweepFoundEndsAsItMust) {
    const Road& road = *GetParam();
    struct Finding {
        const Road& road;
        const char* point;
    } findings[] = {
        {kUpgrade, "look kit/wb.dbf"},
        {kUpgrade, "look kit/str"},
        {kFirstExisting, "look nowy"},
        {kFirstExisting, "look baza"},
        {kFirstNew, "look nbaza"},
        {kFirstExisting, "look baza/wersja.dbf"},
        {kFirstNew, "lock nowy/~qrv#/.qrv-owner"},
        {kUpgrade, "lock program/~qrv#/.qrv-owner"},
        {kFirstExisting, "lock baza/public/alimity.dbf"},
        {kFirstExisting, "look baza/str/us.dbf"},
        {kRestored, "look baza/str/pit_opp.dbf"},
        {kFirstExisting, "look baza/public/fpit.cdx"},
        {kFirstExisting, "look baza/firma1/xwspolnik.dbf"},
        {kUpgrade, "open baza/str/ksef_bz.dbf"},
        {kRestored, "open program/setings/ns.cfg"},
        {kFirstExisting, "list baza/firma1/ksef/w/log"},
        {kRestored, "list program/~qrv#"},
        {kOldUpgrade, "look baza/str/wzorce.dbf"},
        {kOldUpgrade, "open baza/str/wzorce.dbf"},
        {kOldUpgrade, "record lock baza/str/wzorce.dbf"},
        {kFirstNew, "list kit"},
        {kFirstExisting, "list kit/w001"},
        {kFirstExisting, "look baza/public/pit_zap.dbf"},
        {kFirstExisting, "look baza/public/wpit.dbf"},
        {kFirstExisting, "open baza/public/alimity.dbf"},
        {kFirstExisting, "open nowy/~qrv#/baza.dbf"},
        {kRestored, "look program/qrv.ksef.exe"},
        {kUpgrade, "open kit/wb.dbf"},
        {kRestored, "look program/pl"},
        {kFirstNew, "open nbaza/wersja.dbf"},
        {kUpgrade, "lock baza/public/pub_dat.dbf"},
        {kOldUpgrade, "look baza/firma3/bak/as.fpt"},
        {kRestored, "open registry/registry.reg"},
    };
    std::vector<std::pair<const Finding*, long>> points;
    std::string unmet;
    for (const Finding& f : findings) {
        if (&f.road != &road) continue;
        const auto& listed = reference(f.road).accesses;
        std::vector<long> at;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i] == f.point) at.push_back(static_cast<long>(i) + 1);
        if (at.empty()) unmet += std::string(f.road.name) + ": " + f.point + "\n";
        if (at.size() > kFindingPoints) at = kFindingPoints == 1 ? std::vector<long>{at.back()}
                                                                 : std::vector<long>{at.front(), at[at.size() / 2], at.back()};
        for (long n : at) points.emplace_back(&f, n);
    }
    EXPECT_EQ(unmet, "") << "points no undisturbed run lists";
    std::vector<long> work;  // 2i + 1 the i-th point refused once, 2i + 2 for good
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (kFindingPoints > 1) work.push_back(static_cast<long>(2 * i + 1));
        work.push_back(static_cast<long>(2 * i + 2));
    }
    const std::size_t failed = sweep(work, [&](long w) {
        const auto& [f, n] = points[static_cast<std::size_t>((w - 1) / 2)];
        return read_point(f->road, reference(f->road), w % 2 ? Mode::Once : Mode::ForGood, n);
    }, std::max(jobs(), 2));
    EXPECT_EQ(failed, 0u) << "of " << work.size() << " runs (see above)";
}

INSTANTIATE_TEST_SUITE_P(Roads, ReadSweepFindings,
                         ::testing::Values(&kUpgrade, &kOldUpgrade, &kFirstNew, &kFirstExisting, &kRestored),
                         [](const auto& i) { return std::string(i.param->name); });

INSTANTIATE_TEST_SUITE_P(Roads, ReadSweep,
                         ::testing::Values(&kUpgrade, &kOldUpgrade, &kFirstNew, &kFirstExisting, &kRestored),
                         [](const auto& i) { return std::string(i.param->name); });

}  // namespace
}  // namespace qrv::installer::sweep
