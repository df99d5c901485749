// Index files as other engines pack them: leaves whose shared prefixes run into the previous key's
// trailing blanks, filled to the last byte, and descending tags over an ascending tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/runtime/error.h"
#include "platform/table/cdx_node.h"
#include "platform/text/collation.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using testing::index_dump;
using testing::our_walk;
using testing::TempDir;
using Keys = std::vector<std::pair<std::string, std::uint32_t>>;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
unsigned get16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}
std::uint32_t get32(const std::string& b, std::size_t at) { return get16(b, at) | std::uint32_t(get16(b, at + 2)) << 16; }

std::string key10(const std::string& s) {
    std::string k = s;
    k.resize(10, ' ');
    return k;
}

// "0001", "0001 1", "0002", "0002 1", ...: every second key shares five bytes with the one before,
// one of them a trailing blank of that key.
Keys suffixed_keys(int pairs) {
    Keys keys;
    std::uint32_t r = 1;
    for (int i = 1; i <= pairs; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d", i);
        keys.emplace_back(key10(b), r++);
        keys.emplace_back(key10(std::string(b) + " 1"), r++);
    }
    return keys;
}

Keys walk(const CdxFile& cdx, const std::string& tag) {
    Keys out;
    auto c = cdx.cursor(tag);
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.key(), c.recno());
    return out;
}

// Offsets of the leaves with no free byte left whose left neighbour is a leaf too.
std::vector<std::uint32_t> full_leaves(const std::filesystem::path& file) {
    const std::string b = read_all(file);
    std::vector<std::uint32_t> out;
    for (std::size_t at = 1536; at + 512 <= b.size(); at += 512)
        if (get16(b, at) == cdx::kLeaf && get16(b, at + cdx::leaf_at::free_space) == 0 &&
            get32(b, at + cdx::node_at::left) != cdx::kNoPage)
            out.push_back(static_cast<std::uint32_t>(at));
    return out;
}

TEST(CdxPacking, ASharedPrefixRunsIntoThePreviousKeysTrailingBlanks) {
    const cdx::Tree t{0, 10, ' ', &text::polish_collation(), false, false};
    cdx::Node leaf;
    leaf.attributes = cdx::kRoot | cdx::kLeaf;
    leaf.entries = {{key10("0061"), 1, 0}, {key10("0061 1"), 2, 0}};
    cdx::Page p;
    ASSERT_TRUE(cdx::encode_node(leaf, 10, ' ', p));
    // Two bytes of entry information each; "0061" stores four bytes, "0061 1" only the "1".
    EXPECT_EQ(get16(std::string(p.begin(), p.end()), cdx::leaf_at::free_space), 488u - 2 * 2 - 4 - 1);
    cdx::Node back;
    std::string err;
    ASSERT_EQ(cdx::decode_node(p, t, back, err), cdx::Decoded::Good) << err;
    ASSERT_EQ(back.count, 2u);
    EXPECT_EQ(cdx::ord_key(t, back, 1), key10("0061 1"));
}

// Leaves packed full stay as they are when a neighbour splits or goes away: only their sibling
// links change.
TEST(CdxPacking, FullLeavesSurviveTheirNeighboursSplittingAndEmptying) {
    TempDir dir;
    const auto file = dir / "dense.cdx";
    Keys model = suffixed_keys(1000);
    {
        auto cdx = CdxFile::create(file, text::polish_collation());
        cdx->build_tag({"K", "k", "", 'C', 10, false, false}, model);
    }
    const auto full = full_leaves(file);
    ASSERT_GE(full.size(), 2u) << "the keys no longer pack a leaf to the last byte";
    auto cdx = CdxFile::open(file, true, text::polish_collation());

    // Keys that sort just before a full leaf's first key land in its left neighbour and split it.
    const std::string b = read_all(file);
    const std::uint32_t leaf = full.front();
    cdx::Page page;
    std::copy_n(b.begin() + leaf, page.size(), page.begin());
    cdx::Node node;
    std::string err;
    const cdx::Tree t{0, 10, ' ', &text::polish_collation(), false, false};
    ASSERT_EQ(cdx::decode_node(page, t, node, err), cdx::Decoded::Good) << err;
    const std::string first(cdx::ord_key(t, node, 0));
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04d", std::stoi(first.substr(0, 4)) - (first[5] == '1' ? 0 : 1));
    std::uint32_t recno = 5000;
    for (int i = 0; i < 200; ++i) {
        const std::string k = key10(std::string(prefix) + " 0" + std::to_string(i % 10));
        cdx->insert("K", k, recno);
        model.emplace_back(k, recno++);
    }
    // A whole leaf's keys go, so both its neighbours get new links.
    std::sort(model.begin(), model.end(), [](const auto& x, const auto& y) {
        const int r = text::collate_compare(text::polish_collation(), x.first, y.first);
        return r != 0 ? r < 0 : x.second < y.second;
    });
    const std::size_t mid = model.size() / 2;
    for (std::size_t i = mid; i < mid + 300; ++i) cdx->remove("K", model[i].first, model[i].second);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(mid), model.begin() + static_cast<std::ptrdiff_t>(mid + 300));

    EXPECT_EQ(walk(*cdx, "K"), model);
    EXPECT_EQ(index_dump(file, "K", 'C'), our_walk(*cdx, "K"));
    const auto still_full = full_leaves(file);
    EXPECT_TRUE(std::find(still_full.begin(), still_full.end(), leaf) != still_full.end());
}

TEST(CdxPacking, ADescendingTagKeepsItsTreeAscendingAndWalksItFromTheEnd) {
    TempDir dir;
    const auto file = dir / "desc.cdx";
    Keys keys;
    const char* names[] = {"BOB", "ALA", "CEZARY", "ALA", "ADAM", "BOB", "ZENON"};
    for (std::uint32_t i = 0; i < 7; ++i) keys.emplace_back(key10(names[i]), i + 1);
    auto cdx = CdxFile::create(file, text::polish_collation());
    cdx->build_tag({"D", "nazwa", "", 'C', 10, true, false}, keys);
    cdx->insert("D", key10("BARBARA"), 8);
    cdx->remove("D", key10("ZENON"), 7);
    EXPECT_TRUE(cdx->tag_info("D").descending);
    EXPECT_EQ(get16(read_all(file), 1536 + cdx::tag_at::order), 1u);

    // The tree as another reader walks it: ascending.
    const testing::Walk ascending = {{"ADAM", "5"}, {"ALA", "2"},    {"ALA", "4"}, {"BARBARA", "8"},
                                     {"BOB", "1"},  {"BOB", "6"},    {"CEZARY", "3"}};
    EXPECT_EQ(index_dump(file, "D", 'C'), ascending);
    testing::Walk ours = our_walk(*cdx, "D");
    std::reverse(ours.begin(), ours.end());
    EXPECT_EQ(ours, ascending);
    Keys back;
    auto c = cdx->cursor("D");
    for (bool ok = c.last(); ok; ok = c.prev()) back.emplace_back(c.key(), c.recno());
    EXPECT_EQ(back.front().second, 5u);
    EXPECT_EQ(back.back().second, 3u);
    EXPECT_TRUE(c.bof());

    struct Case {
        const char* seek;
        bool soft;
        bool found;
        std::uint32_t recno;  // 0: eof
    };
    // In walking order the next key after a miss is the next smaller one.
    const std::vector<Case> cases = {
        {"BOB", false, true, 6}, {"ALA", false, true, 4}, {"B", false, true, 6},   {"CEZARY", false, true, 3},
        {"BC", false, false, 0}, {"BC", true, false, 8},  {"BZ", true, false, 6},  {"Z", true, false, 3},
        {"AA", true, false, 0},
        {"ADAM", true, true, 5}, {"", false, true, 3},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.seek);
        EXPECT_EQ(c.seek(tc.seek, tc.soft), tc.found);
        EXPECT_EQ(c.recno(), tc.recno);
        EXPECT_EQ(c.eof(), tc.recno == 0);
    }
    EXPECT_TRUE(c.seek_entry(key10("ALA"), 4));
    EXPECT_TRUE(c.next());
    EXPECT_EQ(c.recno(), 2u);
    EXPECT_FALSE(c.seek_entry(key10("BOB"), 3));  // between BOB 1 and BOB 6: the next in the walk
    EXPECT_EQ(c.recno(), 1u);
}

}  // namespace
}  // namespace qrv::table
