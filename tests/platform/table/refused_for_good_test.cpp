// A host that keeps refusing one file: the refused operation and every repetition of it fail, on
// that file only, while everything else goes on; a shared open's record lock is refused alike.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::TempDir;
namespace stdfs = std::filesystem;

TEST(RefusedForGood, TheOperationAndEveryRepetitionOfItOnThatFile) {
    TempDir dir;
    fs::FileSystem files({{'C', dir.path().string()}}, dir.path().string());
    ASSERT_TRUE(files.write_whole("C:\\src.txt", "s"));
    fs::FaultScope faults;
    fs::reset_faults();
    std::vector<std::string> changes;
    fs::set_change_hook([&](fs::Op, const char* label, const std::string& host) {
        changes.push_back(std::string(label) + " " + stdfs::path(host).filename().string());
    });
    // The third change from now: the second copy.
    fs::refuse_for_good(fs::Op::Change, 3, EACCES);
    EXPECT_TRUE(files.make_folder("C:\\f"));
    EXPECT_TRUE(files.copy_file("C:\\src.txt", "C:\\f\\a.txt"));
    std::string outcome;
    for (const char* to : {"C:\\f\\b.txt", "C:\\f\\b.txt", "C:\\f\\c.txt", "C:\\f\\b.txt"})
        outcome += files.copy_file("C:\\src.txt", to) ? '+' : files.last_error() == EACCES ? '-' : '?';
    EXPECT_EQ(outcome, "--+-");
    // Another kind on the same file goes on: the host refuses what it refused.
    EXPECT_TRUE(files.write_whole("C:\\f\\b.txt", "w"));
    ASSERT_TRUE(fs::refused_for_good());
    EXPECT_EQ(fs::refused_for_good()->op, fs::Op::Copy);
    EXPECT_EQ(fs::refused_for_good()->label, "copy");
    EXPECT_EQ(fs::refused_for_good()->host, (dir / "f/b.txt").string());
    // Changes reported by another layer are told apart by their label as well.
    EXPECT_TRUE(fs::note_mutation("index", (dir / "f/b.txt").string()));
    EXPECT_EQ(changes, (std::vector<std::string>{"mkdir f", "copy a.txt", "copy b.txt", "copy b.txt", "copy c.txt",
                                                 "copy b.txt", "create b.txt", "write b.txt", "index b.txt"}));
    EXPECT_EQ(fs::operations_seen(fs::Op::Change), 9);
}

TEST(RefusedForGood, ARecordLockAndItsRetries) {
    TempDir dir;
    const auto dbf = testkit::tables::make_table(dir.path(), "t.dbf", testkit::tables::schema("NAME C 8"),
                                                 {{"a"}, {"b"}});
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& t = ws.use(dbf, "t", {.shared = true});
    fs::FaultScope faults;
    fs::reset_faults();
    std::vector<std::string> locks;
    fs::set_change_hook([&](fs::Op op, const char* label, const std::string& host) {
        if (op == fs::Op::RecordLock) locks.push_back(std::string(label) + " " + stdfs::path(host).filename().string());
    });
    fs::refuse_for_good(fs::Op::RecordLock, 1, EIO);
    t.go_to(1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        EXPECT_FALSE(t.rlock()) << attempt;
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(locks, std::vector<std::string>(3, "record lock t.dbf"));
    // Record locks are no mutations: a kill sweep does not stop at them.
    EXPECT_EQ(fs::operations_seen(fs::Op::Mutation), 0);
    // An exclusive open takes no lock the host could refuse.
    ws.close("t");
    WorkArea& x = ws.use(dbf, "x");
    x.go_to(1);
    EXPECT_TRUE(x.rlock());
}

}  // namespace
}  // namespace qrv::table
