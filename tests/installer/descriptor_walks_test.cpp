// Installations under the descriptor limit an office's desktop sets: a kit of many more files than
// the limit, and a database of many companies whose erased and replaced files the host is slow to
// free. Neither may hold descriptors that grow with the kit or with the books.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file_handle.h"
#include "testkit/tables/tables.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// Under the sanitizers, where every run is several times slower, the first installation's kit walk
// (the same copy as the upgrade's) is left to the plain build, and fewer companies are upgraded
// (the closing thread held up, three already let go of more files than the limit allows).
#if defined(__SANITIZE_ADDRESS__)
const std::vector<const Road*> kKitRoads = {&kUpgrade};
constexpr int kCompanies = 20;
#else
const std::vector<const Road*> kKitRoads = {&kUpgrade, &kFirstNew};
constexpr int kCompanies = 60;
#endif

// The installer run on the office in a process of its own whose descriptors are limited to
// `limit`, as `ulimit -n` limits them; with `stalled`, the thread that closes erased and replaced
// files is held up all the while, as a host slow to free their blocks holds it.
Ending run_under_limit(Office& o, rlim_t limit, bool stalled) {
    return Ending::parsed(in_child([&] {
        fs::reset_faults();
        struct rlimit l {};
        if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return std::string("\x15getrlimit");
        l.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return std::string("\x15setrlimit");
        std::optional<io::StalledReleases> held_up;
        if (stalled) held_up.emplace();
        return o.run().serialized();
    }));
}

// Every entry of an archive by name, with its size; empty when it cannot be read.
std::map<std::string, zip_uint64_t> entries_of(const stdfs::path& archive) {
    std::map<std::string, zip_uint64_t> out;
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0) out[st.name] = st.size;
    }
    zip_discard(z);
    return out;
}

// A kit that carries 1,100 screens more than the sample's, 1,400 files in all, under the 1,024
// descriptors most desktops allow: both installations end with success, and the ZIP copy holds
// every screen of the kit at its size.
TEST(DescriptorWalk, KitOfMoreFilesThanTheLimitIsCopiedWhole) {
    for (const Road* road : kKitRoads) {
        SCOPED_TRACE(road->name);
        Office o(*road);
        const stdfs::path mask = o.box.dir / "kit" / "mask";
        for (int i = 1; i <= 1100; ++i) {
            const std::string n = std::to_string(i);
            std::ofstream(mask / ("ekran_" + n + ".msk"), std::ios::binary) << "ekran " << n << "\r\n";
        }
        const Ending e = run_under_limit(o, 1024, false);
        EXPECT_TRUE(success(*road, e.title(), e.text())) << quoted(e);

        const auto entries = entries_of(o.box.dir / (road->first ? "nbaza" : "baza") / "install" / "26.01.070.zip");
        std::size_t screens = 0;
        std::string missing;
        for (const auto& f : stdfs::directory_iterator(mask)) {
            ++screens;
            const auto it = entries.find("MASK/" + f.path().filename().string());
            if (it == entries.end() || it->second != f.file_size()) missing += " " + f.path().filename().string();
        }
        EXPECT_EQ(missing, "") << "screens not in the copy, or not whole";
        EXPECT_GT(screens, 1100u);
        EXPECT_GT(entries.size(), screens);
    }
}

// The office's three companies copied again and again until it keeps `count`, each with its record
// in "install.dbf", as an office keeps many companies.
void grow_to(Office& o, int count) {
    const stdfs::path db = o.box.dir / "baza";
    const auto install = testkit::company::snapshot(db / "install.dbf");
    ASSERT_EQ(install.records.size(), 3u);
    std::vector<testkit::tables::Row> rows;
    for (int nr = 1; nr <= count; ++nr) {
        const int model = (nr - 1) % 3 + 1;
        if (nr > 3)
            stdfs::copy(db / ("firma" + std::to_string(model)), db / ("firma" + std::to_string(nr)),
                        stdfs::copy_options::recursive);
        rows.push_back(install.records[static_cast<std::size_t>(model - 1)].values);
        rows.back().at(0) = rt::Value(nr);
    }
    stdfs::remove(db / "install.dbf");
    testkit::tables::make_table(db, "install.dbf", install.structure, rows);
}

// Sixty companies (twenty under the sanitizers) upgraded under 128 descriptors while the closing
// thread is held up for the whole run: every company is upgraded and the upgrade ends with success.
TEST(DescriptorWalk, ManyCompaniesUnderALowLimitWithTheCloserHeldUp) {
    Office o(kUpgrade);
    grow_to(o, kCompanies);
    const Ending e = run_under_limit(o, 128, true);
    EXPECT_TRUE(success(kUpgrade, e.title(), e.text())) << quoted(e) << "\n" << written_by(o);
    for (int nr = 1; nr <= kCompanies; ++nr) EXPECT_EQ(company_version(o, nr), "026.01.070") << "firma" << nr;
}

}  // namespace
}  // namespace qrv::installer::sweep
