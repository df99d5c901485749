// Orders in work areas: tags created and kept up to date, seeks, focus, relations over another
// alias, reindex, pack and zap with tags open, and a random mix checked against the independent
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "cdx_support.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using namespace qrv::literals;
using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;

// Each test gets its own temp dir, settings and workspace. `ws` is declared after `settings` on
// purpose: members are built in declaration order, so the settings exist when the workspace is
// built over them. Changes to `settings` made later in a test reach the open areas.
class OrderTest : public ::testing::Test {
protected:
    TempDir dir;
    rt::Settings settings;
    Workspace ws{settings};

    // Lists record numbers as go_top and skip visit them, so it shows whatever order, filter and
    // deleted setting the area is navigating by at that moment, not the natural order.
    std::vector<std::uint32_t> walk(WorkArea& a) {
        std::vector<std::uint32_t> out;
        for (a.go_top(); !a.eof(); a.skip()) out.push_back(a.recno());
        return out;
    }
    std::vector<std::uint32_t> walk_back(WorkArea& a) {
        std::vector<std::uint32_t> out;
        // Stops on bof as well as eof: a skip back past the first visible record sets bof, and on
        // an empty or all-hidden table go_bottom lands on eof.
        for (a.go_bottom(); !a.eof() && !a.bof(); a.skip(-1)) out.push_back(a.recno());
        return out;
    }
};

TEST_F(OrderTest, TagFollowsThePolishCollationAndSeeksHardSoftAndLast) {
    // Seven one-letter names, stored as CP852. The tag must sort upper case before lower, Ą
    // between A and B, and ż last. The two equal "b" keys (records 1 and 6) keep record order.
    const std::string names[] = {"b", "Ą", "a", "B", "ż", "b", "A"};
    std::vector<testkit::tables::Row> rows;
    for (const auto& n : names) rows.push_back({text::utf8_to_cp852(n)});
    WorkArea& a = ws.use(make_table(dir.path(), "t.dbf", schema("NAME C 3"), rows), "t");
    a.ord_create(dir / "t.cdx", "name", "NAME");
    EXPECT_EQ(a.ord_focus(), "NAME");
    // Traced: A=7, Ą=2, B=4, a=3, b=1, b=6, ż=5. Walking back gives the exact reverse.
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{7, 2, 4, 3, 1, 6, 5}));  // A Ą B a b b ż
    EXPECT_EQ(walk_back(a), (std::vector<std::uint32_t>{5, 6, 1, 3, 4, 2, 7}));

    struct Case {
        const char* key;
        // An empty `soft` passes no choice to seek, so the seek falls back on the settings.
        std::optional<bool> soft;
        bool last;
        bool found, eof;
        std::uint32_t recno;
    };
    // Traced: "b" stops on the first b (record 1) and, with `last`, on the last one (record 6). "b
    // " with trailing spaces still matches record 1. A hard miss on "c" goes to eof at 8, one past
    // the seven records. A soft "c" stops on the next greater key ż (record 5) with found false
    // and eof false. "żz" sorts beyond every key, so even a soft seek ends at eof.
    const Case cases[] = {
        {"b", false, false, true, false, 1},
        {"b", false, true, true, false, 6},
        {"b  ", std::nullopt, false, true, false, 1},
        {"c", false, false, false, true, 8},
        {"c", true, false, false, false, 5},  // the next greater key
        {"żz", true, false, false, true, 8},  // beyond the last key
        {"Ą", false, false, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The result is checked both as the return value and through found(), which the area keeps
        // until it moves.
        const bool found = a.seek(rt::Value(text::utf8_to_cp852(c.key)), c.soft, c.last);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(a.found(), c.found);
        EXPECT_EQ(a.eof(), c.eof);
        EXPECT_EQ(a.recno(), c.recno);
    }
    // With softseek on in the settings, a seek given no soft flag behaves as soft: "c" lands on ż,
    // record 5.
    settings.softseek = true;
    EXPECT_FALSE(a.seek(rt::Value("c")));
    EXPECT_EQ(a.recno(), 5u);
    a.go_top();
    EXPECT_FALSE(a.found());  // a move forgets the last seek
    // Once deleted records are hidden and record 1 is marked, a hard seek for "b" passes over it
    // to the other b, record 6.
    settings.deleted = true;
    a.go_to(1);
    a.delete_record();
    EXPECT_TRUE(a.seek(rt::Value("b"), false));
    EXPECT_EQ(a.recno(), 6u);  // the hidden one is passed over
}

TEST_F(OrderTest, FocusGivesThePreviousOrderAndNaturalOrderOnEmptyName) {
    WorkArea& a = ws.use(make_table(dir.path(), "t.dbf", schema("NAME C 3; NUM N 4"),
                                    {{"c", 1}, {"a", 3}, {"b", 2}}),
                         "t");
    // Tag names and expressions are given in lower case; ord_names reports the tag names
    // upper-cased.
    a.ord_create(dir / "t.cdx", "name", "name");
    a.ord_create(dir / "t.cdx", "num", "DESCEND(num)");
    EXPECT_EQ(a.ord_names(), (std::vector<std::string>{"NAME", "NUM"}));
    // NAME (c,a,b) and DESCEND(num) (1,3,2) both give records 2,3,1, so this walk cannot tell
    // which tag controls. ord_set_focus returns the previous focus, which shows that NUM, the last
    // tag created, had it.
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{2, 3, 1}));
    EXPECT_EQ(a.ord_set_focus("Name"), "NUM");
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{2, 3, 1}));
    // An empty name returns the previous tag (NAME) and leaves natural order.
    EXPECT_EQ(a.ord_set_focus(""), "NAME");
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_THROW(a.ord_set_focus("nosuch"), rt::RuntimeError);
    EXPECT_THROW(a.seek(rt::Value("a")), rt::RuntimeError);  // no controlling order
    a.ord_list_clear();
    EXPECT_TRUE(a.ord_names().empty());

    // Reopened: the bag is added, its first tag controls, a tag is chosen by name.
    ws.close_all();
    // After a close nothing is open for the table. The bag is named T.CDX though it was created as
    // t.cdx, and the bag's first tag takes control.
    WorkArea& b = ws.use(dir / "t.dbf", "t");
    b.ord_list_add(dir / "T.CDX");
    EXPECT_EQ(b.ord_focus(), "NAME");
    b.ord_set_focus("num");
    EXPECT_TRUE(b.seek(rt::Value(-2.0)));  // DESCEND of 2
    EXPECT_EQ(b.recno(), 3u);
}

TEST_F(OrderTest, AnNtxBagNameIsMadeByTheCdxEngine) {
    WorkArea& a = ws.use(make_table(dir.path(), "t.dbf", schema("B C 2"), {{"y"}, {"x"}}), "t");
    // A bag named with .ntx is still written by the CDX engine: CdxFile::open reads it back, and
    // its first tag carries the name upper-cased.
    a.ord_create(dir / "test.ntx", "ntx", "b");
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{2, 1}));
    auto cdx = CdxFile::open(dir / "test.ntx", false, text::polish_collation());
    EXPECT_EQ(cdx->tags().at(0).name, "NTX");
}

TEST_F(OrderTest, TagsStayUpToDateOnAppendReplaceDeleteAndWithASecondOpener) {
    const auto p = make_table(dir.path(), "t.dbf", schema("NAME C 4; D D"), {{"m", rt::Date::from_ymd(2024, 5, 1)}});
    // Both openers use shared, writable mode (OpenMode{true,false}) in separate workspaces over
    // one settings object.
    WorkArea& a = ws.use(p, "a", OpenMode{true, false});
    a.ord_create(dir / "t.cdx", "name", "UPPER(NAME)+DTOS(D)");
    Workspace other(settings);
    // The second opener adds the bag only after the first created it.
    WorkArea& b = other.use(p, "b", OpenMode{true, false});
    b.ord_list_add(dir / "t.cdx");
    ASSERT_TRUE(a.append_blank());
    a.put("NAME", rt::Value("a"));
    ASSERT_TRUE(a.append_blank());  // the replace above reaches the tag when the area moves
    a.put("NAME", rt::Value("z"));
    // Commit and unlock make the new records and keys visible to the other opener.
    a.commit();
    a.unlock();
    EXPECT_TRUE(b.seek(rt::Value("A"), false));
    EXPECT_EQ(b.recno(), 2u);
    // Key order: "A" (record 2), "M…" (record 1, with its date appended), "Z" (record 3).
    EXPECT_EQ(walk(b), (std::vector<std::uint32_t>{2, 1, 3}));
    // The second opener must hold the record lock before writing; its commit moves record 1 from M
    // to ZZ in the shared bag.
    b.go_to(1);
    ASSERT_TRUE(b.rlock());
    b.put("NAME", rt::Value("zz"));
    b.commit();
    // The first opener, which made no change itself, now walks Z before ZZ: records 2, 3, 1.
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{2, 3, 1}));
    // The independent reader sees exactly three keys on disk. Only record 1 has a date, so only
    // its key carries the DTOS part after NAME padded to four characters.
    EXPECT_EQ(testing::index_dump(dir / "t.cdx", "NAME", 'C'),
              (testing::Walk{{"A", "2"}, {"Z", "3"}, {"ZZ  20240501", "1"}}));
}

TEST_F(OrderTest, RelationPositionsTheChildAndATagOverAnotherAliasFollowsIt) {
    // The disk test's pair: test (A..F) ordered by "b", test0 (B) related into test on test0->b.
    const auto test = make_table(dir.path(), "test.dbf", schema("A C 10; B C 10"),
                                 {{"a1", "k2"}, {"a2", "k1"}, {"a3", "k3"}});
    WorkArea& t = ws.use(test, "test");
    t.ord_create(dir / "test.ntx", "ntx", "b");
    // export_to writes in test's controlling order (by b), so test0 holds k1, k2, k3. The relation
    // from test0 seeks test0->b in test's b tag.
    t.export_to(dir / "test0.dbf", {"B"});
    WorkArea& t0 = ws.use(dir / "test0.dbf", "test0");
    t0.set_relation("test", "test0->b");
    // test0 record 2 holds k2, and the relation positions test on its record 1 ("a1").
    t0.go_to(2);
    EXPECT_EQ(ws.area("test")->value("A"), rt::Value("a1        "));
    t0.ord_create(dir / "test0.ntx", "ntx", "test->a");
    // The tag over test->a reads the related record for each key. Traced: record 1 (k1) gives a2,
    // record 2 (k2) gives a1, record 3 (k3) gives a3, so the walk is 2, 1, 3.
    EXPECT_EQ(walk(t0), (std::vector<std::uint32_t>{2, 1, 3}));  // a1 (k1's partner) a2 a3
    // Record 3 is deleted, then pack removes it after a reindex, so the tag must be rebuilt over
    // the related alias while records shift.
    t0.go_to(3);
    t0.delete_record();
    t0.reindex();
    t0.pack();
    EXPECT_EQ(t0.reccount(), 2u);
    EXPECT_EQ(walk(t0), (std::vector<std::uint32_t>{2, 1}));
    // zap empties the table and also empties the tag in test0.ntx.
    t0.zap();
    EXPECT_EQ(t0.reccount(), 0u);
    EXPECT_EQ(testing::index_dump(dir / "test0.ntx", "NTX", 'C'), testing::Walk{});
    t0.clear_relation();
    ws.close("test0");
    ws.close("test");
}

TEST_F(OrderTest, RelationsInARingDoNotLoop) {
    const auto p = make_table(dir.path(), "r.dbf", schema("K C 2"), {{"a"}, {"b"}});
    // x and y open the same file shared, and y takes x's bag. Each relates into the other on k,
    // forming a ring.
    WorkArea& x = ws.use(p, "x", OpenMode{true, false});
    x.ord_create(dir / "x.cdx", "k", "k");
    WorkArea& y = ws.use(p, "y", OpenMode{true, false});
    y.ord_list_add(dir / "x.cdx");
    x.set_relation("y", "k");
    y.set_relation("x", "k");
    // The seek moves x, the relation moves y, and y's relation back into x must not restart the
    // chain. Both end on record 2 with no endless loop.
    x.seek(rt::Value("b"));
    EXPECT_EQ(y.recno(), 2u);
    EXPECT_EQ(x.recno(), 2u);
}

TEST_F(OrderTest, ClosingForgetsEverything) {
    const auto p = make_table(dir.path(), "t.dbf", schema("NAME C 2"), {{"b"}, {"a"}});
    WorkArea& a = ws.use(p, "t");
    a.ord_create(dir / "t.cdx", "name", "name");
    // The filter would leave only record 1; after close and reopen, both records show in natural
    // order and no tags are listed.
    a.set_filter([](const WorkArea& w) { return w.recno() == 1; });
    ws.close("t");
    WorkArea& b = ws.use(p, "t");
    EXPECT_TRUE(b.ord_names().empty());
    EXPECT_EQ(walk(b), (std::vector<std::uint32_t>{1, 2}));
}

// A random mix of appends, replaces, deletions and packs with two tags open; after each round every
// tag walks in the order the records call for, and index_dump agrees with our walk.
TEST_F(OrderTest, RandomMixKeepsTagsConsistent) {
    const auto p = make_table(dir.path(), "mix.dbf", schema("NAME C 6; NUM N 6 1; D D; OPIS M"));
    WorkArea& a = ws.use(p, "mix");
    a.ord_create(dir / "mix.cdx", "num", "num");
    a.ord_create(dir / "mix.cdx", "name", "UPPER(name)+DTOS(d)");
    // A fixed seed, so a failing round replays the same operations.
    std::mt19937 rng(20260101);
    const std::string letters{"aąbcćAĄŁłzżŻ"_pl};
    auto random_name = [&] {
        std::string s;
        // Names are one to six characters, to fit NAME C 6.
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) s += letters[rng() % letters.size()];
        return s;
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        for (int op = 0; op < 150; ++op) {
            // `what` 0–4 (or any value on an empty table) appends, 5–6 replace NAME, 7 replaces
            // NUM with 0..49, and 8–9 delete. About half the operations are appends.
            const unsigned what = rng() % 10;
            if (what < 5 || a.reccount() == 0) {
                ASSERT_TRUE(a.append_blank());
                a.put("NAME", rt::Value(random_name()));
                // (rng%2000 − 1000)/10 spans −100.0 to 99.9. At most six characters, such as
                // "-100.0", fit N 6 1.
                a.put("NUM", rt::Value(static_cast<double>(static_cast<int>(rng() % 2000) - 1000) / 10));
                // Dates fall on the first of a month in 2020–2024.
                a.put("D", rt::Value(rt::Date::from_ymd(2020 + static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 12), 1)));
                a.put("OPIS", rt::Value(random_name()));
            } else {
                // go_to reaches any record, deleted ones included, so deleted records also get
                // renamed and renumbered.
                a.go_to(1 + static_cast<std::uint32_t>(rng() % a.reccount()));
                if (what < 8)
                    a.put(what < 7 ? "NAME" : "NUM",
                          what < 7 ? rt::Value(random_name()) : rt::Value(static_cast<double>(rng() % 50)));
                else
                    a.delete_record();
            }
        }
        // Packs in rounds 2 and 5, so record numbers get renumbered while both tags are open.
        if (round % 3 == 2) a.pack();
        a.commit();

        // What the records call for.
        struct Entry {
            std::string name_key;
            double num;
            std::uint32_t recno;
        };
        std::vector<Entry> entries;
        // Visits every record 1..reccount, deleted or not, since the walk is expected to list them
        // all.
        for (std::uint32_t r = 1; r <= a.reccount(); ++r) {
            a.go_to(r);
            // The expected NAME key mirrors the tag expression UPPER(name)+DTOS(d) through
            // upper852 and dtos.
            entries.push_back({text::upper852(a.value("NAME").str()) + a.value("D").date().dtos(), a.value("NUM").num(), r});
        }
        auto by_name = entries;
        // Ties go by record number, because equal keys must walk in record order.
        std::sort(by_name.begin(), by_name.end(), [](const Entry& x, const Entry& y) {
            const int c = text::collate_compare(text::polish_collation(), x.name_key, y.name_key);
            return c != 0 ? c < 0 : x.recno < y.recno;
        });
        auto by_num = entries;
        std::sort(by_num.begin(), by_num.end(),
                  [](const Entry& x, const Entry& y) { return x.num != y.num ? x.num < y.num : x.recno < y.recno; });
        for (const auto& [tag, sorted] : {std::pair{"NAME", by_name}, std::pair{"NUM", by_num}}) {
            a.ord_set_focus(tag);
            std::vector<std::uint32_t> expected;
            for (const auto& e : sorted) expected.push_back(e.recno);
            EXPECT_EQ(walk(a), expected) << tag;
            // The bag is reopened each round after commit, so our_walk reads what is on disk.
            // index_dump is given 'C' or 'N' to decode the tag's keys.
            auto cdx = CdxFile::open(dir / "mix.cdx", false, text::polish_collation(), &a.structure());
            EXPECT_EQ(testing::index_dump(dir / "mix.cdx", tag, tag == std::string("NAME") ? 'C' : 'N'),
                      testing::our_walk(*cdx, tag))
                << tag;
        }
    }
}

}  // namespace
}  // namespace qrv::table
