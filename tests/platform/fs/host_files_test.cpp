// Looks, listings and whole reads at host paths: each passes the fault seam, and only a path that
// is not there is told as absence.
#include "platform/fs/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/tables/tables.h"

namespace fs = qrv::fs;
namespace stdfs = std::filesystem;

namespace {

using qrv::testkit::tables::TempDir;

void put(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(HostFiles, ALookTellsAbsenceFromRefusal) {
    TempDir dir;
    put(dir / "a.txt", "abc");
    stdfs::create_symlink(dir / "a.txt", dir / "link");
    fs::FaultScope faults;
    struct stat st {};
    EXPECT_EQ(fs::look_host((dir / "a.txt").string(), st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(fs::look_host((dir / "link").string(), st, false), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fs::look_host((dir / "link").string(), st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(fs::is_absence(fs::look_host((dir / "none").string(), st)));
    EXPECT_TRUE(fs::is_absence(fs::look_host((dir / "a.txt" / "x").string(), st)));

    fs::fail_nth(fs::Op::Look, 1, EIO);
    EXPECT_EQ(fs::look_host((dir / "a.txt").string(), st), EIO);
    fs::refuse_reads_of((dir / "none").string(), EACCES);
    EXPECT_EQ(fs::look_host((dir / "none").string(), st), EACCES);
    EXPECT_EQ(fs::operations_seen(fs::Op::Look), 7);
}

TEST(HostFiles, AListingIsWholeOrItFailed) {
    TempDir dir;
    put(dir / "f" / "a.txt", "a");
    stdfs::create_directories(dir / "f" / "sub");
    stdfs::create_directory_symlink(dir / "f" / "sub", dir / "f" / "to_sub");
    stdfs::create_symlink(dir / "nowhere", dir / "f" / "dangling");
    fs::FaultScope faults;
    std::vector<fs::HostEntry> got;
    ASSERT_EQ(fs::list_host((dir / "f").string(), got), 0);
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::string> names;
    for (const auto& e : got) names.push_back(e.name + (e.link ? " link" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dangling link", "sub", "to_sub link"}));

    EXPECT_TRUE(fs::is_absence(fs::list_host((dir / "none").string(), got)));
    EXPECT_TRUE(got.empty());
    fs::refuse_once(fs::Op::List, 1, EIO);
    EXPECT_EQ(fs::list_host((dir / "f").string(), got), EIO);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(fs::list_host((dir / "f").string(), got), 0);
    EXPECT_EQ(got.size(), 4u);
}

TEST(HostFiles, AWholeReadIsTheFileOrARefusal) {
    TempDir dir;
    const std::string bytes(200000, 'q');
    put(dir / "big", bytes);
    put(dir / "empty", "");
    fs::FaultScope faults;
    std::string got;
    EXPECT_EQ(fs::read_host_file((dir / "big").string(), got), 0);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(fs::read_host_file((dir / "empty").string(), got), 0);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(fs::is_absence(fs::read_host_file((dir / "none").string(), got)));

    // Its open refused, or its first read: nothing is handed out.
    fs::refuse_reads_of((dir / "big").string(), EACCES);
    EXPECT_EQ(fs::read_host_file((dir / "big").string(), got), EACCES);
    EXPECT_EQ(got, "");
    fs::reset_faults();
    fs::refuse_once(fs::Op::Open, 1, EIO);
    EXPECT_EQ(fs::read_host_file((dir / "big").string(), got), EIO);
    EXPECT_EQ(got, "");
    EXPECT_EQ(fs::read_host_file((dir / "big").string(), got), 0);
    EXPECT_EQ(got, bytes);
}

}  // namespace
