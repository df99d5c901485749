// One CDX used through two opens (as by two processes sharing a table): a cursor finds its place
// again after the other open changed the tag under it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/collation.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using testing::TempDir;

std::string key_of(int i) {
    std::string k = "K" + std::to_string(10000 + i);
    k.resize(8, ' ');
    return k;
}

class CdxShare : public ::testing::Test {
protected:
    void SetUp() override {
        // Made anew for each case: the opens of the last one let go first, as nothing is created
        // over a file that an open holds.
        a_.reset();
        b_.reset();
        auto cdx = CdxFile::create(dir_ / "s.cdx", text::polish_collation());
        std::vector<std::pair<std::string, std::uint32_t>> keys;
        for (int i = 0; i < 2000; i += 2) keys.emplace_back(key_of(i), static_cast<std::uint32_t>(i + 1));
        cdx->build_tag({"T", "t", "", 'C', 8, false, false}, keys);
        a_ = CdxFile::open(dir_ / "s.cdx", true, text::polish_collation(), &structure_);
        b_ = CdxFile::open(dir_ / "s.cdx", true, text::polish_collation(), &structure_);
    }
    TempDir dir_;
    const Structure structure_ = {{"T", 'C', 8, 0}};
    std::unique_ptr<CdxFile> a_, b_;
};

TEST_F(CdxShare, NextAndPrevFollowChangesMadeThroughTheOtherOpen) {
    struct Case {
        const char* what;
        bool forward;
        std::function<void(CdxFile&)> change;
        std::uint32_t expect;  // record number reached from the entry of record 1001 (key 1000)
    };
    const std::vector<Case> cases = {
        {"nothing changed", true, [](CdxFile&) {}, 1003},
        {"a key inserted right after", true, [](CdxFile& b) { b.insert("T", key_of(1001), 1002); }, 1002},
        {"the current entry removed", true, [](CdxFile& b) { b.remove("T", key_of(1000), 1001); }, 1003},
        {"the next entry removed", true, [](CdxFile& b) { b.remove("T", key_of(1002), 1003); }, 1005},
        {"the leaf split by many inserts", true,
         [](CdxFile& b) {
             for (int i = 1001; i < 2000; i += 2) b.insert("T", key_of(i), static_cast<std::uint32_t>(i + 1));
         },
         1002},
        {"the tag rebuilt", true,
         [](CdxFile& b) { b.build_tag({"T", "t", "", 'C', 8, false, false}, {{key_of(1000), 1001}, {key_of(5), 6}, {key_of(1500), 1501}}); },
         1501},
        {"a key inserted right before", false, [](CdxFile& b) { b.insert("T", key_of(999), 1000); }, 1000},
        {"the current entry removed, backward", false, [](CdxFile& b) { b.remove("T", key_of(1000), 1001); }, 999},
        {"everything before removed", false,
         [](CdxFile& b) {
             for (int i = 0; i < 1000; i += 2) b.remove("T", key_of(i), static_cast<std::uint32_t>(i + 1));
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto cur = a_->cursor("T");
        ASSERT_TRUE(cur.seek(key_of(1000), false));
        ASSERT_EQ(cur.recno(), 1001u);
        c.change(*b_);
        EXPECT_EQ(c.forward ? cur.next() : cur.prev(), c.expect != 0);
        EXPECT_EQ(cur.recno(), c.expect);
    }
}

TEST_F(CdxShare, AWalkSeesKeysAddedAheadOfItAndNotThoseBehind) {
    auto cur = a_->cursor("T");
    ASSERT_TRUE(cur.first());
    std::vector<std::string> seen_keys;
    std::size_t ahead_inserted = 0, ahead_seen = 0, behind_seen = 0;
    do {
        seen_keys.push_back(cur.key());
        if (cur.recno() >= 200000) ++behind_seen;
        if (cur.recno() >= 100000 && cur.recno() < 200000) ++ahead_seen;
        // Now and then the other open adds a key ahead of the walk and one behind it.
        if (cur.recno() > 1 && cur.recno() < 100000 && cur.recno() % 40 == 1) {
            const int i = static_cast<int>(cur.recno()) - 1;
            b_->insert("T", key_of(i + 301), static_cast<std::uint32_t>(100000 + i));
            b_->insert("T", key_of(i - 1), static_cast<std::uint32_t>(200000 + i));
            ++ahead_inserted;
        }
    } while (cur.next());
    EXPECT_EQ(behind_seen, 0u);
    EXPECT_EQ(ahead_seen, ahead_inserted);
    EXPECT_TRUE(std::is_sorted(seen_keys.begin(), seen_keys.end()));
}

// Another process changes leaves this open has read and kept: every seek after that answers from the
// file as it now is, never from a leaf as it was.
TEST_F(CdxShare, SeeksAfterAnotherProcessChangedKeptLeavesFindWhatTheFileHolds) {
    struct Case {
        const char* what;
        std::function<void(CdxFile&)> change;
        std::vector<std::pair<int, std::uint32_t>> found;  // key number, record (0: not found)
    };
    const std::vector<Case> cases = {
        {"keys added between kept ones", [](CdxFile& b) { b.insert("T", key_of(1001), 7001); b.insert("T", key_of(11), 7002); },
         {{1001, 7001}, {11, 7002}, {1000, 1001}, {1002, 1003}}},
        {"keys removed", [](CdxFile& b) { b.remove("T", key_of(1000), 1001); b.remove("T", key_of(10), 11); },
         {{1000, 0}, {10, 0}, {1002, 1003}, {8, 9}}},
        {"a key moved to another record", [](CdxFile& b) { b.remove("T", key_of(500), 501); b.insert("T", key_of(500), 9000); },
         {{500, 9000}, {498, 499}}},
        {"every leaf split",
         [](CdxFile& b) {
             for (int i = 1; i < 2000; i += 2) b.insert("T", key_of(i), static_cast<std::uint32_t>(i + 1));
         },
         {{1, 2}, {999, 1000}, {1000, 1001}, {1999, 2000}}},
        {"the tag rebuilt",
         [](CdxFile& b) { b.build_tag({"T", "t", "", 'C', 8, false, false}, {{key_of(1000), 5}, {key_of(3), 6}}); },
         {{1000, 5}, {3, 6}, {0, 0}, {1002, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto cur = a_->cursor("T");
        // Every leaf read and kept by this open.
        for (int i = 0; i < 2000; i += 2) ASSERT_TRUE(cur.seek(key_of(i), false)) << i;
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto other = CdxFile::open(dir_ / "s.cdx", true, text::polish_collation(), &structure_);
            c.change(*other);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const auto& [k, recno] : c.found) {
            SCOPED_TRACE(k);
            EXPECT_EQ(cur.seek(key_of(k), false), recno != 0);
            EXPECT_EQ(cur.recno(), recno);
        }
    }
}

}  // namespace
}  // namespace qrv::table
