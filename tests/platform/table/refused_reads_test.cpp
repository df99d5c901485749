// A host that refuses to let a file be read, looked at or listed: each open of an existing file
// (with the reads made through it), look, listing and lock is a point the fault seam counts and
// can refuse once or for good, for the engine's own files as for the file layer's, and a refusal
// is told as the host's, never as a missing file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::TempDir;
namespace stdfs = std::filesystem;

struct RefusedReads : ::testing::Test {
    TempDir dir;
    fs::FileSystem files{{{'C', dir.path().string()}}, dir.path().string()};
    stdfs::path dbf = testkit::tables::make_table(dir.path(), "t.dbf", testkit::tables::schema("NAME C 8;NOTE M"),
                                                  {{"a", "memo a"}, {"b", "memo b"}});
    rt::Settings settings;
    Workspace ws{settings};
    fs::FaultScope faults;

    RefusedReads() { fs::reset_faults(); }

    // How an open of the table ends: "" when it opens and reads both records, else the error's
    // code and file.
    std::string open_and_read() {
        try {
            WorkArea& t = ws.use(dbf, "t");
            std::string seen;
            for (t.go_top(); !t.eof(); t.skip()) seen += t.value("NOTE").str();
            ws.close("t");
            return seen == "memo amemo b" ? "" : "read " + seen;
        } catch (const rt::RuntimeError& e) {
            ws.close_all();
            return std::to_string(e.osCode) + " " + stdfs::path(e.filename).filename().string();
        }
    }
};

TEST_F(RefusedReads, EveryOpenLookListingAndLockIsAPoint) {
    std::vector<std::string> points;
    fs::set_access_hook([&](fs::Op, const char* label, const std::string& host) {
        points.push_back(std::string(label) + " " + stdfs::path(host).filename().string());
    });
    EXPECT_EQ(open_and_read(), "");
    EXPECT_TRUE(files.file_exists("C:\\t.dbf"));
    EXPECT_FALSE(files.list("C:\\*.dbf").empty());
    const int h = files.open("C:\\t.fpt", fs::OpenMode::Read);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(files.close(h));
    EXPECT_EQ(points, (std::vector<std::string>{"open t.dbf", "lock t.dbf", "open t.fpt", "lock t.fpt", "look t.dbf",
                                                "list " + dir.path().filename().string(), "open t.fpt"}));
    EXPECT_EQ(fs::operations_seen(fs::Op::Access), static_cast<long>(points.size()));
    // Reads count with their open, and change nothing.
    EXPECT_GT(fs::operations_seen(fs::Op::Read), 0);
    EXPECT_EQ(fs::operations_seen(fs::Op::Change), 0);
}

TEST_F(RefusedReads, OnceTheFirstReadOfTheOpenFailsAndTheNextOpenReads) {
    // The memo file's open (the third point): the open goes through, its first read fails.
    struct Case {
        long point;
        int error;
        std::string first;
    } cases[] = {{1, EIO, "5 t.dbf"}, {3, EACCES, "13 t.fpt"}, {2, EIO, "5 t.dbf"}};
    for (const auto& c : cases) {
        fs::reset_faults();
        fs::refuse_once(fs::Op::Access, c.point, c.error);
        EXPECT_EQ(open_and_read(), c.first) << c.point;
        ASSERT_TRUE(fs::refused_for_good()) << c.point;
        EXPECT_EQ(open_and_read(), "") << c.point;
    }
}

TEST_F(RefusedReads, ForGoodEveryOpenAndReadOfThatFileFailsAndNothingElse) {
    fs::refuse_for_good(fs::Op::Access, 3, EIO);  // the memo file's open
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(open_and_read(), "5 t.fpt") << attempt;
    EXPECT_EQ(files.read_whole("C:\\t.fpt"), std::nullopt);
    EXPECT_EQ(files.last_error(), EIO);
    EXPECT_TRUE(files.read_whole("C:\\t.dbf"));
    ASSERT_TRUE(fs::refused_for_good());
    EXPECT_EQ(fs::refused_for_good()->op, fs::Op::Open);
    EXPECT_EQ(fs::refused_for_good()->host, (dir / "t.fpt").string());
}

TEST_F(RefusedReads, AFileNobodyMayReadIsNoMissingFile) {
    fs::refuse_reads_of((dir / "t.dbf").string(), EACCES);
    EXPECT_EQ(open_and_read(), "13 t.dbf");
    // A look the host refuses says nothing of whether the file is there.
    EXPECT_FALSE(files.file_exists("C:\\t.dbf"));
    EXPECT_EQ(files.look_error(), EACCES);
    EXPECT_EQ(files.file_size("C:\\t.dbf"), -1);
    EXPECT_EQ(files.look_error(), EACCES);
    // One the host answers does.
    EXPECT_FALSE(files.file_exists("C:\\nothing.dbf"));
    EXPECT_EQ(files.look_error(), 0);
    EXPECT_TRUE(files.file_exists("C:\\t.fpt"));
    EXPECT_EQ(files.look_error(), 0);
    // A listing refused is told from a folder that is not there.
    fs::refuse_reads_of(dir.path().string(), EIO);
    EXPECT_TRUE(files.list("C:\\*.*").empty());
    EXPECT_EQ(files.last_error(), EIO);
    EXPECT_TRUE(files.list("C:\\none\\*.*").empty());
    EXPECT_EQ(files.last_error(), ENOENT);
    // Changes pass: the host refuses only the reads.
    EXPECT_TRUE(files.write_whole("C:\\t.dbf", "x"));
}

}  // namespace
}  // namespace qrv::table
