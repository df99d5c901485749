// CDX files we write: every tag walks in our order, and the independent reader walks it the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "platform/runtime/error.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using namespace qrv::literals;
using testing::index_dump;
using testing::MemRecord;
using testing::our_walk;
using testing::TempDir;

using Keys = std::vector<std::pair<std::string, std::uint32_t>>;

// Field layout shared by every sample record and every KeyExpr::compile call in this file, so the
// fields an expression names line up with the values MemRecord hands out by position.
const Structure kStructure = {
    {"NAZWA", 'C', 12, 0}, {"KWOTA", 'N', 10, 2}, {"DATA", 'D', 8, 0}, {"MC", 'N', 2, 0}, {"RMC", 'C', 6, 0},
    {"LPP", 'C', 10, 0},
};

// resize cuts a longer text and fills a shorter one with blanks: pad("ALA", 6) gives "ALA   ".
// Character keys here have a fixed length, so a value must be padded to the key length before it
// is built into or sought in a tag.
std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// Records with Polish letters, blanks, equal values, negative and fractional amounts, empty dates.
std::vector<MemRecord> sample_records(int n) {
    // Case-only differences ("Zebra", "zebra"), the empty name and leading blanks give ties and
    // near-ties under the collation.
    const std::vector<std::string> names = {
        std::string("Żaba"_pl), std::string("Ząb"_pl), "Zebra", "zebra", "Abc", std::string("Ąbc"_pl), "",
        "  lead", "Bb", std::string("Łódź"_pl), "Lodz", "[x", "123", std::string("Ślęża"_pl),
    };
    // A fixed seed gives the same records on every run, so a failing order can be reproduced.
    std::mt19937 rng(7);
    std::vector<MemRecord> out;
    for (int i = 0; i < n; ++i) {
        // About one name in three gets a number from 0 to 49 appended; pad later cuts the result
        // to the field's 12 bytes.
        const std::string name = names[rng() % names.size()] + (rng() % 3 == 0 ? std::to_string(rng() % 50) : "");
        // rng() % 200001 gives 0 to 200000, so amounts run from -1000.00 to 1000.00 in cents:
        // 12345 gives (12345 - 100000) / 100 = -876.55.
        const double amount = (static_cast<int>(rng() % 200001) - 100000) / 100.0;
        // One record in nine gets an empty date. Days stop at 28, so every year and month pair
        // gives a valid date.
        const rt::Date date = rng() % 9 == 0 ? rt::Date() : rt::Date::from_ymd(1990 + int(rng() % 40), 1 + int(rng() % 12), 1 + int(rng() % 28));
        const int mc = 1 + int(rng() % 12);
        // Year 2000 to 2029 followed by a two-digit month, six characters in all: year 2017 with
        // mc 3 gives "201703".
        const std::string rmc = std::to_string(2000 + rng() % 30) + (mc < 10 ? "0" : "") + std::to_string(mc);
        out.emplace_back(kStructure, std::vector<rt::Value>{pad(name, 12), amount, date, double(mc), rmc,
                                                            pad(std::to_string(rng() % 1000), 10)});
    }
    return out;
}

// Record numbers are 1-based positions: recs[0] gets 1. The same list feeds build_tag and
// expected_order, so both see identical keys.
Keys keys_of(const KeyExpr& k, const std::vector<MemRecord>& recs) {
    Keys keys;
    for (std::size_t i = 0; i < recs.size(); ++i) keys.emplace_back(k.key(recs[i]), static_cast<std::uint32_t>(i + 1));
    return keys;
}

// The order a tag must have, worked out without the index code: collation compare for characters,
// the decoded numbers otherwise, the record number breaking ties.
Keys expected_order(Keys keys, char type) {
    // Every caller passes distinct record numbers, so the tiebreak makes the order total and the
    // result does not depend on the sort being stable.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        int r;
        if (type == 'C') {
            r = text::collate_compare(text::polish_collation(), a.first, b.first);
        } else {
            // Non-character keys are compared by their decoded values, so this check does not
            // depend on the byte layout of the encoding.
            const double x = decode_number_key(a.first), y = decode_number_key(b.first);
            r = x < y ? -1 : x > y ? 1 : 0;
        }
        // Keys of equal weight fall back to the ascending record number, the same rule the tag
        // must follow.
        return r != 0 ? r < 0 : a.second < b.second;
    });
    return keys;
}

// Steps with first and then next until one returns false. After that the cursor must also report
// eof, so the end of a tag is signalled both ways.
Keys cursor_walk(const CdxFile& cdx, const std::string& tag) {
    Keys out;
    auto c = cdx.cursor(tag);
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.key(), c.recno());
    EXPECT_TRUE(c.eof());
    return out;
}

// Walks backwards with last and prev, and must end at bof. The list is reversed so it can be
// compared with cursor_walk directly; any difference shows that stepping back disagrees with
// stepping forward.
Keys reverse_walk(const CdxFile& cdx, const std::string& tag) {
    Keys out;
    auto c = cdx.cursor(tag);
    for (bool ok = c.last(); ok; ok = c.prev()) out.emplace_back(c.key(), c.recno());
    EXPECT_TRUE(c.bof());
    std::reverse(out.begin(), out.end());
    return out;
}

// Only name, expression text, key type and key length come from the compiled expression; the other
// TagInfo fields keep their defaults.
TagInfo tag_for(const std::string& name, const KeyExpr& k) {
    TagInfo t;
    t.name = name;
    t.expression = k.text();
    t.key_type = k.type();
    t.key_length = k.length();
    return t;
}

// Ten tags are built into one file. The file is then opened again, so every check reads what was
// written to disk.
TEST(CdxWrite, EachKeyKindWalksInCollationOrderAndAsTheIndependentReaderPrintsIt) {
    struct Case {
        const char* tag;
        const char* expression;
    };
    const std::vector<Case> cases = {
        {"nazwa", "nazwa"},
        {"kwota", "kwota"},
        {"dat", "data"},
        {"dtn", "dtos(data)+nazwa"},
        {"str", "str(kwota,10,2)"},
        {"mcr", "strzero(mc,2,0)+rmc"},
        {"upp", "upper(nazwa)"},
        {"lft", "left(nazwa,4)"},
        {"desc", "lpp+descend(rmc)"},
        {"dkw", "descend(kwota)"},
    };
    TempDir dir;
    const auto file = dir / "t.cdx";
    const auto recs = sample_records(400);
    {
        // The writing handle lives in an inner scope, so it is destroyed before the open below
        // reads the file.
        auto cdx = CdxFile::create(file, text::polish_collation());
        for (const Case& c : cases) {
            const KeyExpr k = KeyExpr::compile(c.expression, kStructure);
            cdx->build_tag(tag_for(c.tag, k), keys_of(k, recs));
        }
    }
    // Opened with false, like the handle `ro` in WrongUseIsARuntimeError, which rejects inserts.
    auto cdx = CdxFile::open(file, false, text::polish_collation(), &kStructure);
    std::vector<std::string> names;
    // tags() is expected to list the tags in the order they were built, since names[i] is checked
    // against cases[i].
    for (const TagInfo& t : cdx->tags()) names.push_back(t.name);
    ASSERT_EQ(names.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.expression);
        const KeyExpr k = KeyExpr::compile(c.expression, kStructure);
        // Stored names are upper-cased with upper852, while lookups below use the lower-case name.
        EXPECT_EQ(names[i], text::upper852(c.tag));
        const TagInfo info = cdx->tag_info(c.tag);
        EXPECT_EQ(info.expression, c.expression);
        // Only the character/non-character split is compared, not the exact type letter.
        EXPECT_EQ(info.key_type == 'C', k.type() == 'C');
        const Keys walk = cursor_walk(*cdx, c.tag);
        // Byte-exact keys and record numbers in order, against the model order worked out without
        // the index code.
        EXPECT_EQ(walk, expected_order(keys_of(k, recs), k.type()));
        EXPECT_EQ(reverse_walk(*cdx, c.tag), walk);
        EXPECT_EQ(index_dump(file, info.name, info.key_type), our_walk(*cdx, c.tag));
    }
}

// With 100000 keys in each tag, the trees need interior levels above the leaves.
TEST(CdxWrite, LargeTreesOfSeveralLevels) {
    TempDir dir;
    const auto file = dir / "big.cdx";
    std::mt19937 rng(11);
    Keys chars, nums;
    for (std::uint32_t i = 1; i <= 100000; ++i) {
        std::string k(10, ' ');
        // len is 3 to 10 letters; the rest of the 10-byte key stays blank.
        const int len = 3 + int(rng() % 8);
        for (int j = 0; j < len; ++j) k[static_cast<std::size_t>(j)] = static_cast<char>('A' + rng() % 26);
        chars.emplace_back(k, i);
        // rng() % 2000000 - 1000000, divided by 8, gives -125000 to 124999.875 in steps of one
        // eighth. Every one of these is exact in a double.
        nums.emplace_back(encode_number_key((static_cast<double>(rng() % 2000000) - 1000000) / 8), i);
    }
    auto cdx = CdxFile::create(file, text::polish_collation());
    // The last flag is false here; UniqueTagKeepsTheFirstRecordOfEachKey sets it to true and then
    // reads back unique.
    cdx->build_tag({"CH", "ch", "", 'C', 10, false, false}, chars);
    cdx->build_tag({"NU", "nu", "", 'N', 8, false, false}, nums);
    EXPECT_EQ(cursor_walk(*cdx, "CH"), expected_order(chars, 'C'));
    EXPECT_EQ(cursor_walk(*cdx, "NU"), expected_order(nums, 'N'));
    EXPECT_EQ(index_dump(file, "CH", 'C'), our_walk(*cdx, "CH"));
    EXPECT_EQ(index_dump(file, "NU", 'N'), our_walk(*cdx, "NU"));
    // Seeks go down through the interior levels.
    auto c = cdx->cursor("CH");
    for (int i = 0; i < 50; ++i) {
        const auto& [key, recno] = chars[rng() % chars.size()];
        // Each picked pair (key, record) is in the tag, so the exact entry seek must succeed.
        ASSERT_TRUE(c.seek_entry(key, recno));
        // Every key has at least three letters, so its first three bytes prefix at least that key
        // and a hard seek finds a match. Only the prefix of the landing key is checked, because an
        // earlier key may share it.
        EXPECT_TRUE(c.seek(key.substr(0, 3), false));
        EXPECT_EQ(c.key().substr(0, 3), key.substr(0, 3));
    }
}

// A random mix of inserts and removes against a plain model, in trees that split and shrink.
TEST(CdxWrite, RandomInsertsAndRemovesKeepTheOrder) {
    struct Case {
        char type;
        int key_length;
        int operations;
        bool exclusive;  // pages stay cached between operations
    };
    // Short character keys with and without exclusive opens, 240-byte keys (241 is rejected in
    // WrongUseIsARuntimeError) and numeric keys.
    for (const Case& tc : std::vector<Case>{{'C', 10, 12000, false}, {'C', 10, 8000, true}, {'C', 240, 1500, false},
                                            {'N', 8, 6000, true}}) {
        SCOPED_TRACE(tc.key_length);
        TempDir dir;
        const auto file = dir / "mix.cdx";
        auto cdx = CdxFile::create(file, text::polish_collation(), tc.exclusive);
        cdx->build_tag({"T", "t", "", tc.type, tc.key_length, false, false}, {});
        std::mt19937 rng(static_cast<unsigned>(tc.key_length));
        Keys model;
        std::uint32_t next_recno = 1;
        auto random_key = [&] {
            // Integer values from -200 to 199. With thousands of operations many keys repeat, so
            // the record-number tiebreak is exercised heavily.
            if (tc.type == 'N') return encode_number_key(static_cast<double>(static_cast<int>(rng() % 400) - 200));
            std::string k(static_cast<std::size_t>(tc.key_length), ' ');
            const std::string_view letters = "AaĄąBbŻżZz 09"_pl;
            // One to six bytes picked from letters; the rest of the key stays blank.
            const std::size_t len = 1 + rng() % std::min<std::size_t>(6, k.size());
            for (std::size_t j = 0; j < len; ++j) k[j] = letters[rng() % letters.size()];
            if (tc.key_length > 100) k[200] = 'x';  // long keys that keep most of their length
            return k;
        };
        for (int op = 0; op < tc.operations; ++op) {
            // The first operation always inserts. After that two in three operations insert, so
            // the tree mostly grows and still sees removes.
            if (model.empty() || rng() % 3 != 0) {
                const std::string k = random_key();
                // next_recno only increases, so an inserted pair (key, record) is never already
                // present.
                cdx->insert("T", k, next_recno);
                model.emplace_back(k, next_recno++);
            } else {
                const std::size_t i = rng() % model.size();
                cdx->remove("T", model[i].first, model[i].second);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
            }
            // The full walk is checked every 2000 operations, so a broken order shows up close to
            // the operation that caused it.
            if (op % 2000 == 1999) {
                ASSERT_EQ(cursor_walk(*cdx, "T"), expected_order(model, tc.type));
            }
        }
        // Removing what is not there changes nothing.
        cdx->remove("T", random_key(), 999999);
        const Keys want = expected_order(model, tc.type);
        EXPECT_EQ(cursor_walk(*cdx, "T"), want);
        EXPECT_EQ(reverse_walk(*cdx, "T"), want);
        EXPECT_EQ(index_dump(file, "T", tc.type), our_walk(*cdx, "T"));
        // Emptied completely, the tag still works.
        for (const auto& [k, r] : model) cdx->remove("T", k, r);
        auto c = cdx->cursor("T");
        EXPECT_FALSE(c.first());
        EXPECT_TRUE(c.eof());
        // The cursor was made while the tag was empty; a fresh first() must still find the new
        // entry.
        cdx->insert("T", model.front().first, 5);
        EXPECT_TRUE(c.first());
        EXPECT_EQ(c.recno(), 5u);
    }
}

TEST(CdxWrite, SeekHardSoftAndPrefix) {
    TempDir dir;
    auto cdx = CdxFile::create(dir / "s.cdx", text::polish_collation());
    // "ALA" appears twice, records 1 and 2, so seeks must land on the lower record of equal keys.
    Keys keys = {{pad("ALA", 6), 1}, {pad("ALA", 6), 2}, {pad("ALAN", 6), 3}, {pad("ĄB"_pl.data(), 6), 4}, {pad("BOB", 6), 5}};
    cdx->build_tag({"K", "k", "", 'C', 6, false, false}, keys);
    struct Case {
        std::string seek;
        bool soft;
        bool found;
        std::uint32_t recno;  // 0: eof
    };
    // A hard seek that misses leaves the cursor at eof (recno 0). A soft miss lands on the next
    // greater key: "ALB" goes to record 4. "" and "AL" match as prefixes, and "ALA   " matches
    // with its blanks.
    const std::vector<Case> cases = {
        {"ALA", false, true, 1},    {"ALAN", false, true, 3},   {"AL", false, true, 1},
        {"ALB", false, false, 0},   {"ALB", true, false, 4},    {"A", true, true, 1},
        {"B", false, true, 5},      {"C", true, false, 0},      {"", false, true, 1},
        {"ALA   ", false, true, 1}, {"ALAZ", true, false, 4},   {std::string("Ą"_pl), false, true, 4},
        {"BOB   XYZ", false, true, 5},  // cut to the key length
    };
    auto c = cdx->cursor("k");
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.seek);
        // substr(0, 6) cuts "BOB   XYZ" to "BOB   ", the key length, before the seek.
        EXPECT_EQ(c.seek(tc.seek.substr(0, 6), tc.soft), tc.found);
        EXPECT_EQ(c.recno(), tc.recno);
        EXPECT_EQ(c.eof(), tc.recno == 0);
    }
    // Exact entry (ALA, 2); the next entry is (ALAN, 3).
    EXPECT_TRUE(c.seek_entry(pad("ALA", 6), 2));
    EXPECT_TRUE(c.next());
    EXPECT_EQ(c.recno(), 3u);
    // (ALA, 9) is not there but falls between (ALA, 2) and (ALAN, 3). The seek reports false and
    // still stands on the next greater entry.
    EXPECT_FALSE(c.seek_entry(pad("ALA", 6), 9));
    EXPECT_EQ(c.recno(), 3u);  // the next greater entry
    EXPECT_TRUE(c.first());
    // Stepping back from the first key fails and leaves the cursor at bof, yet next then returns
    // to the first key.
    EXPECT_FALSE(c.prev());
    EXPECT_TRUE(c.bof());
    EXPECT_TRUE(c.next());  // from bof back to the first key
    EXPECT_EQ(c.recno(), 1u);
    EXPECT_TRUE(c.last());
    // The same at the other end: past the last key the cursor is at eof, and prev returns to
    // record 5.
    EXPECT_FALSE(c.next());
    EXPECT_TRUE(c.eof());
    EXPECT_TRUE(c.prev());  // from eof back to the last key
    EXPECT_EQ(c.recno(), 5u);
}

// Seeks for keys that are there and keys that are not, through trees of three levels, land where
// the sorted model says: the first key the wanted one prefixes or the next greater, and the entry
// (key, record) or the next greater one. Also with two letters of one weight, whose keys may lie
// either way round by bytes.
TEST(CdxWrite, SeeksLandOnTheModelsNextEntryInDeepTrees) {
    // 'a' is given the weight of 'A', so the two compare equal although their bytes differ. Seeks
    // must then follow weights rather than bytes.
    static const text::CollationTable folded = [] {
        text::CollationTable t = text::polish_collation();
        t[static_cast<unsigned char>('a')] = t[static_cast<unsigned char>('A')];
        return t;
    }();
    struct Case {
        const char* what;
        const text::CollationTable& collation;
        bool exclusive;
    };
    for (const Case& tc : {Case{"Polish", text::polish_collation(), false}, Case{"Polish, exclusive", text::polish_collation(), true},
                           Case{"two letters of one weight", folded, false}}) {
        SCOPED_TRACE(tc.what);
        TempDir dir;
        auto cdx = CdxFile::create(dir / "s.cdx", tc.collation, tc.exclusive);
        std::mt19937 rng(5);
        const std::string_view letters = "aAąĄbBzŻ 9"_pl;
        auto random_text = [&](std::size_t most) {
            std::string k;
            for (std::size_t j = 0, n = 1 + rng() % most; j < n; ++j) k += letters[rng() % letters.size()];
            return k;
        };
        Keys keys;
        // 20000 keys of one to five bytes from letters, padded to the 6-byte key length; enough
        // for three levels.
        for (std::uint32_t r = 1; r <= 20000; ++r) keys.emplace_back(pad(random_text(5), 6), r);
        cdx->build_tag({"K", "k", "", 'C', 6, false, false}, keys);
        auto weight_order = [&](std::string_view a, std::string_view b) { return text::collate_compare(tc.collation, a, b); };
        // The model is sorted by the same collation with the record number breaking ties, the
        // order the tag must have.
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            const int r = weight_order(a.first, b.first);
            return r != 0 ? r < 0 : a.second < b.second;
        });
        ASSERT_EQ(cursor_walk(*cdx, "K").size(), keys.size());
        auto c = cdx->cursor("K");
        // The first three seeks use the fixed texts in ends, the last a full key of blanks; later
        // seeks use one to four random bytes.
        const std::vector<std::string> ends = {"\xFE", "\x01", "      "};
        for (std::size_t i = 0; i < 400; ++i) {
            const std::string want = i < ends.size() ? ends[i] : random_text(4);
            // A soft seek should land on the first entry whose first want.size() bytes weigh at
            // least want. It counts as found only if they weigh equal, and the cursor is at eof
            // (recno 0) when no entry qualifies.
            const auto at = std::find_if(keys.begin(), keys.end(), [&](const auto& e) {
                return weight_order(std::string_view(e.first).substr(0, want.size()), want) >= 0;
            });
            const bool found = at != keys.end() && weight_order(std::string_view(at->first).substr(0, want.size()), want) == 0;
            SCOPED_TRACE(want);
            EXPECT_EQ(c.seek(want, true), found);
            EXPECT_EQ(c.recno(), at == keys.end() ? 0u : at->second);

            const std::string key = pad(random_text(5), 6);
            // Record numbers from 0 to 20001 fall below or above every record of equal keys as
            // well as between them.
            const std::uint32_t recno = rng() % 20002;
            // The expected landing is the first entry greater than the key, or the first of equal
            // key whose record is at least recno.
            const auto next = std::find_if(keys.begin(), keys.end(), [&](const auto& e) {
                const int r = weight_order(e.first, key);
                return r != 0 ? r > 0 : e.second >= recno;
            });
            SCOPED_TRACE(key + " " + std::to_string(recno));
            // Only where the cursor lands is checked; the return value is ignored.
            c.seek_entry(key, recno);
            EXPECT_EQ(c.recno(), next == keys.end() ? 0u : next->second);
        }
    }
}

// An exclusive open keeps what it read of the tag directory, the tag headers, the change counter
// and the file's first bytes across operations: after each change it must read as a fresh open of
// the file does, and every change must still move the counter that other opens watch. The open
// either created the file, created it as a scratch file built in place, or opened it again after
// the first step.
TEST(CdxWrite, AnExclusiveOpenReadsAsAFreshOpenAfterEachChange) {
    enum class Do { Build, Insert, Remove, Delete };
    struct Op {
        Do what;
        std::string tag;
        int count = 0;  // keys built, inserted or removed
    };
    enum class Start { Created, Scratch, Reopened };
    struct Case {
        const char* what;
        std::vector<Op> ops;
        Start start = Start::Created;
    };
    const std::vector<Case> cases = {
        {"inserts that split the root, then removals that empty the tree",
         {{Do::Build, "A", 0}, {Do::Insert, "A", 400}, {Do::Remove, "A", 150}, {Do::Remove, "A", 250}, {Do::Insert, "A", 3}}},
        {"a tag deleted and made again under its name",
         {{Do::Build, "A", 50}, {Do::Build, "B", 20}, {Do::Insert, "A", 5}, {Do::Delete, "A"}, {Do::Insert, "B", 30},
          {Do::Build, "A", 10}, {Do::Insert, "A", 200}, {Do::Delete, "B"}, {Do::Delete, "NONE"}, {Do::Remove, "A", 40}}},
        {"a tag rebuilt between changes of another",
         {{Do::Build, "A", 300}, {Do::Build, "B", 300}, {Do::Insert, "B", 100}, {Do::Build, "A", 30}, {Do::Remove, "B", 60},
          {Do::Build, "C", 5}, {Do::Insert, "A", 40}, {Do::Insert, "C", 300}}},
        {"a scratch file's first build written in place, then changed",
         {{Do::Build, "A", 300}, {Do::Insert, "A", 100}, {Do::Remove, "A", 50}, {Do::Build, "B", 20}, {Do::Insert, "B", 30}},
         Start::Scratch},
        {"a file opened again alone, then changed, its trees reaching past its first 16 KB",
         {{Do::Build, "A", 3000}, {Do::Build, "B", 50}, {Do::Insert, "A", 200}, {Do::Remove, "B", 20}, {Do::Delete, "A"},
          {Do::Build, "A", 10}, {Do::Insert, "A", 50}},
         Start::Reopened},
    };
    // Reads bytes 8 to 11 of the file straight from disk as a little-endian 32-bit number, past
    // any cached state of the open handle. A short read leaves zeros.
    auto counter = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        unsigned char b[12] = {};
        in.read(reinterpret_cast<char*>(b), sizeof b);
        return std::uint32_t(b[8]) | std::uint32_t(b[9]) << 8 | std::uint32_t(b[10]) << 16 | std::uint32_t(b[11]) << 24;
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        TempDir dir;
        const auto file = dir / "x.cdx";
        // The third argument opens the file exclusively. The fourth is set only for the scratch
        // start.
        auto cdx = CdxFile::create(file, text::polish_collation(), true, tc.start == Start::Scratch);
        std::mt19937 rng(11);
        std::map<std::string, Keys> model;
        std::uint32_t next_recno = 1;
        auto random_key = [&] {
            std::string k(8, ' ');
            for (std::size_t j = 0, n = 1 + rng() % 8; j < n; ++j) k[j] = "ABCDEFGH0123"[rng() % 12];
            return k;
        };
        for (std::size_t step = 0; step < tc.ops.size(); ++step) {
            const Op& op = tc.ops[step];
            SCOPED_TRACE(step);
            // After the first step the handle is dropped and the file opened again exclusively,
            // without a structure.
            if (step == 1 && tc.start == Start::Reopened) {
                cdx.reset();
                cdx = CdxFile::open(file, true, text::polish_collation(), nullptr, true);
            }
            const std::uint32_t before = counter(file);
            // operator[] adds an empty entry for a tag not yet in the model. For Delete it is
            // erased again below, so deleting "NONE" leaves the model as it was.
            Keys& keys = model[op.tag];
            switch (op.what) {
                case Do::Build:
                    keys.clear();
                    for (int i = 0; i < op.count; ++i) keys.emplace_back(random_key(), next_recno++);
                    // Each build gets its own expression text "k" plus the step, so a tag rebuilt
                    // under its name must show the new text in a fresh open.
                    cdx->build_tag({op.tag, "k" + std::to_string(step), "", 'C', 8, false, false}, keys);
                    break;
                case Do::Insert:
                    for (int i = 0; i < op.count; ++i) {
                        keys.emplace_back(random_key(), next_recno++);
                        const std::uint32_t was = counter(file);
                        cdx->insert(op.tag, keys.back().first, keys.back().second);
                        // The counter must rise after every single insert, not just once per step.
                        EXPECT_GT(counter(file), was);
                    }
                    break;
                case Do::Remove:
                    for (int i = 0; i < op.count && !keys.empty(); ++i) {
                        const std::size_t at = rng() % keys.size();
                        const std::uint32_t was = counter(file);
                        cdx->remove(op.tag, keys[at].first, keys[at].second);
                        EXPECT_GT(counter(file), was);
                        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                    break;
                case Do::Delete:
                    cdx->delete_tag(op.tag);
                    model.erase(op.tag);
                    break;
            }
            // Deleting a tag that does not exist is the only step allowed to leave the counter
            // unchanged.
            if (op.what != Do::Delete || op.tag != "NONE") {
                EXPECT_GT(counter(file), before);
            }
            // A separate non-exclusive open reads from disk; any difference from cdx points to
            // stale cached state in the exclusive handle.
            const auto fresh = CdxFile::open(file, false, text::polish_collation());
            const auto ours = cdx->tags(), theirs = fresh->tags();
            ASSERT_EQ(ours.size(), theirs.size());
            ASSERT_EQ(ours.size(), model.size());
            for (std::size_t i = 0; i < ours.size(); ++i) {
                EXPECT_EQ(ours[i].name, theirs[i].name);
                EXPECT_EQ(ours[i].expression, theirs[i].expression);
                const Keys walk = cursor_walk(*cdx, ours[i].name);
                EXPECT_EQ(walk, cursor_walk(*fresh, theirs[i].name));
                // The walk order is checked against the fresh open; sorting both copies checks the
                // contents against the model whatever the order.
                Keys want = model.at(ours[i].name), got = walk;
                std::sort(want.begin(), want.end());
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, want);
                auto mine = cdx->cursor(ours[i].name), other = fresh->cursor(theirs[i].name);
                // Soft seeks at fixed probes must give the same result and the same record on both
                // handles.
                for (const std::string k : {"A", "C4", "H", "0", "ZZ"}) {
                    EXPECT_EQ(mine.seek(k, true), other.seek(k, true));
                    EXPECT_EQ(mine.recno(), other.recno());
                }
            }
        }
    }
}

TEST(CdxWrite, UniqueTagKeepsTheFirstRecordOfEachKey) {
    TempDir dir;
    auto cdx = CdxFile::create(dir / "u.cdx", text::polish_collation());
    // Duplicates in the build keep the lowest record: AAA gets 1 (not 7) and BBB gets 2 (not 4).
    cdx->build_tag({"U", "k", "", 'C', 3, false, true}, {{"BBB", 4}, {"AAA", 7}, {"BBB", 2}, {"AAA", 1}});
    // AAA is already present, so inserting it for record 9 leaves the tag unchanged.
    cdx->insert("U", "AAA", 9);
    cdx->insert("U", "CCC", 8);
    EXPECT_EQ(cursor_walk(*cdx, "U"), (Keys{{"AAA", 1}, {"BBB", 2}, {"CCC", 8}}));
    EXPECT_TRUE(cdx->tag_info("u").unique);
}

TEST(CdxWrite, RebuildingATagReplacesItInPlaceAndDeletingDropsIt) {
    TempDir dir;
    auto cdx = CdxFile::create(dir / "r.cdx", text::polish_collation());
    cdx->build_tag({"A", "a", "", 'C', 3, false, false}, {{"XXX", 1}});
    cdx->build_tag({"B", "b", "", 'C', 3, false, false}, {{"YYY", 1}});
    // "a" names the existing "A": the tag is replaced in its place and keeps the name "A" with the
    // new expression and keys.
    cdx->build_tag({"a", "a2", "", 'C', 3, false, false}, {{"ZZZ", 2}});
    const auto tags = cdx->tags();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "A");
    EXPECT_EQ(tags[0].expression, "a2");
    EXPECT_EQ(cursor_walk(*cdx, "A"), (Keys{{"ZZZ", 2}}));
    cdx->delete_tag("a");
    EXPECT_FALSE(cdx->has_tag("A"));
    EXPECT_TRUE(cdx->has_tag("b"));
}

TEST(CdxWrite, WrongUseIsARuntimeError) {
    TempDir dir;
    auto cdx = CdxFile::create(dir / "e.cdx", text::polish_collation());
    cdx->build_tag({"A", "a", "", 'C', 3, false, false}, {});
    // Returns the genCode of a thrown rt::RuntimeError, or -1 when nothing is thrown, so a missing
    // error fails the comparison.
    auto code_of = [](auto fn) {
        try {
            fn();
        } catch (const rt::RuntimeError& e) {
            return e.genCode;
        }
        return -1;
    };
    // "TOOLONG" has seven bytes against a key length of 3.
    EXPECT_EQ(code_of([&] { cdx->insert("A", "TOOLONG", 1); }), rt::kGenArgument);
    EXPECT_EQ(code_of([&] { cdx->insert("NOPE", "X", 1); }), rt::kGenArgument);
    EXPECT_EQ(code_of([&] { cdx->cursor("NOPE"); }), rt::kGenArgument);
    // A 12-character tag name is rejected.
    EXPECT_EQ(code_of([&] { cdx->build_tag({"LONGTAGNAME1", "a", "", 'C', 3, false, false}, {}); }), rt::kGenArgument);
    // A key length of 241 is rejected, while 240 builds in RandomInsertsAndRemovesKeepTheOrder.
    EXPECT_EQ(code_of([&] { cdx->build_tag({"B", "a", "", 'C', 241, false, false}, {}); }), rt::kGenArgument);
    // A two-byte key in a tag of length 3 is rejected, so built keys must be exactly the key
    // length.
    EXPECT_EQ(code_of([&] { cdx->build_tag({"B", "a", "", 'C', 3, false, false}, {{"AB", 1}}); }), rt::kGenArgument);
    // Opening a file that does not exist gives the open error, not an argument error.
    EXPECT_EQ(code_of([&] { CdxFile::open(dir / "missing.cdx", false, text::polish_collation()); }), rt::kGenOpen);
    auto ro = CdxFile::open(dir / "e.cdx", false, text::polish_collation());
    // A handle opened with false rejects changes with the write error.
    EXPECT_EQ(code_of([&] { ro->insert("A", "X", 1); }), rt::kGenWrite);
}

}  // namespace
}  // namespace qrv::table
