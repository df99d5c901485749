// One CDX used through two opens (as by two processes sharing a table): a cursor finds its place
// again after the other open changed the tag under it.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qrv::table
