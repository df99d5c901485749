// Index files whose keys another program laid out in an order other than ours: they open and walk
// in their stored order, as the independent reader walks them, their keys are found by seeks, and
// an update is refused with the file and the tag named instead of putting a key where that order
// would not look for it. Binary keys out of their byte order are still damage.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using testing::index_dump;
using testing::our_walk;
using testing::TempDir;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_all(const std::filesystem::path& p, const std::string& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// A general order as other programs have it: case does not count and a hyphen weighs less than a
// blank ("Macedon" before "MacLeod", "Jean-Piere" before "Jean").
text::CollationTable general_order() {
    text::CollationTable w;
    for (int b = 0; b < 256; ++b) w[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    for (int b = 'a'; b <= 'z'; ++b) w[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b - 'a' + 'A');
    w['-'] = ' ' - 1;
    return w;
}

std::size_t place_of(const testing::Walk& walk, const std::string& key) {
    for (std::size_t i = 0; i < walk.size(); ++i)
        if (walk[i].first == key) return i;
    return walk.size();
}

template <class F>
std::optional<rt::RuntimeError> error_of(F f) {
    try {
        f();
    } catch (const rt::RuntimeError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(CdxOtherOrder, CharacterTagInACaseInsensitiveOrderWalksSeeksAndRefusesUpdates) {
    TempDir dir;
    const auto dbf = dir / "klienci.dbf";
    const auto bag = dir / "klienci.cdx";
    const Structure s = {{"NAZWA", 'C', 20, 0}};
    Workspace::create_table(dbf, s);
    std::vector<std::string> names = {"MacLeod", "Macedon", "Jean", "Jean-Piere", "jeanne", "ADAM", "adam", "Zebra"};
    for (int i = 0; i < 600; ++i) {  // enough for several leaves and an interior level
        std::string n = std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + i % 26)) + "ow" + std::to_string(i * 37 % 600);
        names.push_back(n);
    }
    rt::Settings settings;
    {
        Workspace other(settings);
        other.set_collation(general_order());
        WorkArea& a = other.use(dbf, "k");
        for (const std::string& n : names) {
            ASSERT_TRUE(a.append_blank());
            a.put("NAZWA", rt::Value(n));
        }
        a.commit();
        a.ord_create(bag, "NAZWA", "nazwa");
    }
    const std::string written = read_all(bag);
    const auto stored = index_dump(bag, "NAZWA", 'C');
    ASSERT_EQ(stored.size(), names.size());
    ASSERT_LT(place_of(stored, "Macedon"), place_of(stored, "MacLeod"));  // not our order
    ASSERT_LT(place_of(stored, "Jean-Piere"), place_of(stored, "Jean"));

    {
        auto cdx = CdxFile::open(bag, false, text::polish_collation(), &s);
        EXPECT_EQ(our_walk(*cdx, "NAZWA"), stored);
        auto c = cdx->cursor("NAZWA");
        for (bool ok = c.last(); ok; ok = c.prev()) {
        }
        EXPECT_TRUE(c.bof());
    }

    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "k");
    a.ord_list_add(bag);
    a.ord_set_focus("NAZWA");
    std::vector<std::string> walked;
    for (a.go_top(); !a.eof(); a.skip()) walked.push_back(std::to_string(a.recno()));
    ASSERT_EQ(walked.size(), stored.size());
    for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], stored[i].second) << i;
    // Every key is found, on its own record, each by the whole key and each by a prefix.
    for (std::uint32_t r = 1; r <= names.size(); ++r) {
        const std::string& n = names[r - 1];
        SCOPED_TRACE(n);
        std::string whole = n;
        whole.resize(20, ' ');
        EXPECT_TRUE(a.seek(rt::Value(whole), false));
        EXPECT_EQ(a.recno(), r);
    }
    EXPECT_TRUE(a.seek(rt::Value("Jean"), false));
    EXPECT_EQ(a.field_get(1).str().substr(0, 10), "Jean-Piere");  // the first in the stored order
    EXPECT_FALSE(a.seek(rt::Value("Mac-nobody"), false));
    EXPECT_TRUE(a.eof());
    // A soft seek that misses says so and stops on a key, not at the end: greater keys are there.
    EXPECT_FALSE(a.seek(rt::Value("Mac-nobody"), true));
    EXPECT_FALSE(a.eof());
    // Where the two orders agree around the wanted key, a soft seek that misses stops where the
    // tag's own order puts the next key: after MacLeod in the outside reader's walk for "Mb", on
    // the first key for one below every key, and at the end for one above every key.
    const struct {
        const char* want;
        std::size_t place;  // in the stored walk; its size for the end
    } misses[] = {{"Mb", place_of(stored, "MacLeod") + 1}, {"0", 0}, {"zz", stored.size()}};
    for (const auto& m : misses) {
        SCOPED_TRACE(m.want);
        EXPECT_FALSE(a.seek(rt::Value(m.want), true));
        if (m.place == stored.size()) {
            EXPECT_TRUE(a.eof());
        } else {
            ASSERT_FALSE(a.eof());
            EXPECT_EQ(std::to_string(a.recno()), stored[m.place].second) << stored[m.place].first;
        }
    }

    // A change of a key and an append are refused, naming the index and the tag; the index keeps
    // its bytes and the changed record goes back to what it was.
    a.go_to(1);
    a.put("NAZWA", rt::Value("Nowak"));
    auto err = error_of([&] { a.commit(); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->genCode, rt::kGenUnsupported);
    EXPECT_EQ(err->filename, bag.string());
    EXPECT_NE(err->description.find("NAZWA"), std::string::npos) << err->description;
    a.go_to(1);
    EXPECT_EQ(a.field_get(1).str().substr(0, 7), "MacLeod");
    ASSERT_TRUE(a.append_blank());
    a.put("NAZWA", rt::Value("Nowak"));
    err = error_of([&] { a.commit(); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->filename, bag.string());
    ws.close("k");
    EXPECT_EQ(read_all(bag), written);
}

// A tag over a function this engine does not know holds binary keys (here dates): its order is
// not known, so it walks as stored without its keys being weighed as characters, and its keys are
// found, but it is not updated.
TEST(CdxOtherOrder, BinaryDateTagOfAnExpressionNotKnownHereWalksAsStored) {
    TempDir dir;
    const auto file = dir / "d.cdx";
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (std::uint32_t i = 1; i <= 900; ++i)
        keys.emplace_back(encode_number_key(static_cast<double>(rt::Date::from_ymd(1990, 1, 1).day_number() + i * 13 % 9000)), i);
    CdxFile::create(file, text::polish_collation())->build_tag({"DT", "TTOD(stamp)", "", 'D', 8, false, false}, keys);
    const auto stored = index_dump(file, "DT", 'D');
    ASSERT_EQ(stored.size(), keys.size());
    // Weighed as characters, the stored keys would not be in order.
    std::sort(keys.begin(), keys.end());
    bool inverted = false;
    for (std::size_t i = 1; i < keys.size(); ++i)
        inverted |= text::collate_compare(text::polish_collation(), keys[i - 1].first, keys[i].first) > 0;
    ASSERT_TRUE(inverted);

    const Structure with_stamp = {{"STAMP", 'T', 8, 0}};
    for (const Structure* s : {&with_stamp, static_cast<const Structure*>(nullptr)}) {
        SCOPED_TRACE(s ? "the table's fields given" : "no fields given");
        auto cdx = CdxFile::open(file, true, text::polish_collation(), s);
        std::vector<std::string> recnos;
        std::vector<std::string> walked_keys;
        auto c = cdx->cursor("DT");
        for (bool ok = c.first(); ok; ok = c.next()) {
            recnos.push_back(std::to_string(c.recno()));
            walked_keys.push_back(c.key());
        }
        ASSERT_EQ(recnos.size(), stored.size());
        for (std::size_t i = 0; i < recnos.size(); ++i) EXPECT_EQ(recnos[i], stored[i].second) << i;
        for (std::size_t i = 0; i < walked_keys.size(); i += 97) {
            EXPECT_TRUE(c.seek(walked_keys[i], false));
            EXPECT_EQ(std::to_string(c.recno()), stored[i].second);
        }
        const auto err = error_of([&] { cdx->insert("DT", keys.front().first, 901); });
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->genCode, rt::kGenUnsupported);
        EXPECT_EQ(err->filename, file.string());
        EXPECT_NE(err->description.find("DT"), std::string::npos);
    }
}

// One byte of a leaf or an interior node puts two keys out of order. In a binary tag that is
// damage; in a character tag it is what another collation's file looks like: the tag walks as
// stored, and refuses changes.
TEST(CdxOtherOrder, KeysOutOfOrderAreDamageOnlyWhereTheOrderIsKnown) {
    constexpr std::size_t kFirstLeaf = 2560;  // after the directory's pages and the tag's header
    TempDir dir;
    const auto num = dir / "n.cdx";
    const auto chr = dir / "c.cdx";
    {
        std::vector<std::pair<std::string, std::uint32_t>> n, c;
        for (std::uint32_t i = 1; i <= 5000; ++i) {
            n.emplace_back(encode_number_key(i), i);
            c.emplace_back("K" + std::to_string(100000 + i * 7 % 5000) + "   ", i);
        }
        CdxFile::create(num, text::polish_collation())->build_tag({"T", "n", "", 'N', 8, false, false}, n);
        CdxFile::create(chr, text::polish_collation())->build_tag({"T", "t", "", 'C', 10, false, false}, c);
    }
    const Structure numbers = {{"N", 'N', 10, 0}};
    const std::string nbase = read_all(num);
    // The leaf's first key, 1, is stored last in the page as its two bytes before the trailing
    // zeros; the next key, 2, shares no byte with it. "K100000" likewise becomes "K100009".
    ASSERT_EQ(static_cast<unsigned char>(nbase[kFirstLeaf + 510]), 0xBF);
    std::string damaged = nbase;
    damaged[kFirstLeaf + 510] = static_cast<char>(0xFF);
    write_all(num, damaged);
    auto walk_error = [](const std::filesystem::path& p, const Structure* s) {
        return error_of([&] {
            auto cdx = CdxFile::open(p, false, text::polish_collation(), s);
            our_walk(*cdx, "T");
        });
    };
    const auto err = walk_error(num, &numbers);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->genCode, rt::kGenCorruption);
    EXPECT_EQ(err->filename, num.string());

    const std::string cbase = read_all(chr);
    const std::uint32_t root = static_cast<unsigned char>(cbase[1536]) | static_cast<unsigned char>(cbase[1537]) << 8 |
                               static_cast<unsigned char>(cbase[1538]) << 16;
    ASSERT_GT(root, kFirstLeaf);
    for (const std::size_t at : {kFirstLeaf + 511, std::size_t{root} + 12}) {
        SCOPED_TRACE(at);
        damaged = cbase;
        damaged[at] = at == root + 12 ? 'Z' : '9';
        write_all(chr, damaged);
        EXPECT_EQ(walk_error(chr, nullptr), std::nullopt);
        auto cdx = CdxFile::open(chr, true, text::polish_collation());
        EXPECT_EQ(our_walk(*cdx, "T"), index_dump(chr, "T", 'C'));
        const auto refused = error_of([&] { cdx->insert("T", "K1", 6000); });
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->genCode, rt::kGenUnsupported);
        EXPECT_EQ(read_all(chr), damaged);
    }
}

}  // namespace
}  // namespace qrv::table
