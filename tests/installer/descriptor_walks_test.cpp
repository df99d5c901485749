// Installations under the descriptor limit an office's desktop sets: a kit of many more files than
// the limit may hold no descriptors that grow with the kit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// The installer run on the office in a process of its own whose descriptors are limited to
// `limit`, as `ulimit -n` limits them.
Ending run_under_limit(Office& o, rlim_t limit) {
    return Ending::parsed(in_child([&] {
        fs::reset_faults();
        struct rlimit l {};
        if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return std::string("\x15getrlimit");
        l.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return std::string("\x15setrlimit");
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
    for (const Road* road : {&kUpgrade, &kFirstNew}) {
        SCOPED_TRACE(road->name);
        Office o(*road);
        const stdfs::path mask = o.box.dir / "kit" / "mask";
        for (int i = 1; i <= 1100; ++i) {
            const std::string n = std::to_string(i);
            std::ofstream(mask / ("ekran_" + n + ".msk"), std::ios::binary) << "ekran " << n << "\r\n";
        }
        const Ending e = run_under_limit(o, 1024);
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

}  // namespace
}  // namespace qrv::installer::sweep
