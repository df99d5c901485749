// Tags made through a work area with the key forms of the company catalogue: after appends and
// replaces with the tags open, each tag walks in collation order, and the
// independent reader walks it the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using namespace qrv::literals;
using testing::index_dump;
using testing::our_walk;
using testing::TempDir;

TEST(CdxWorkspace, CatalogueKeyFormsStayInOrderThroughAppendsAndReplaces) {
    TempDir dir;
    const auto dbf = dir / "p_hour.dbf";
    const auto bag = dir / "p_hour.cdx";
    const Structure s = {{"LPP_P", 'C', 10, 0}, {"RMC", 'C', 6, 0}, {"DATA", 'D', 8, 0},
                         {"MC", 'N', 2, 0},     {"NAZWA", 'C', 20, 0}, {"KWOTA", 'N', 12, 2}};
    Workspace::create_table(dbf, s);
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "roboczy");
    const std::vector<std::pair<const char*, const char*>> tags = {
        {"lpp", "lpp_p+descend(rmc)"}, {"dat", "dtos(data)"},      {"cal", "lpp_p+strzero(mc,2,0)"},
        {"nam", "upper(nazwa)"},       {"lft", "left(nazwa,5)"},   {"kw", "kwota"},
        {"dd", "data"},
    };
    const std::vector<std::string> names = {std::string("żółw"_pl), "Zebra", std::string("Ąb"_pl), "abc", "", "Łoś"};
    std::mt19937 rng(3);
    auto fill = [&] {
        a.put("LPP_P", std::string(1, static_cast<char>('A' + rng() % 4)));
        a.put("RMC", std::to_string(202001 + rng() % 12));
        a.put("DATA", rng() % 7 == 0 ? rt::Date() : rt::Date::from_ymd(2020 + int(rng() % 5), 1 + int(rng() % 12), 1 + int(rng() % 28)));
        a.put("MC", static_cast<double>(1 + rng() % 12));
        a.put("NAZWA", names[rng() % names.size()]);
        a.put("KWOTA", (static_cast<int>(rng() % 20001) - 10000) / 100.0);
    };
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(a.append_blank());
        fill();
    }
    a.commit();
    for (const auto& [tag, expr] : tags) a.ord_create(bag, tag, expr);
    // With every tag open: more appends and replaces of key fields.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(a.append_blank());
        fill();
    }
    for (int i = 0; i < 150; ++i) {
        a.go_to(1 + rng() % a.reccount());
        fill();
    }
    a.commit();
    ws.close("roboczy");

    auto cdx = CdxFile::open(bag, false, text::polish_collation(), &s);
    for (const auto& [tag, expr] : tags) {
        SCOPED_TRACE(expr);
        const TagInfo info = cdx->tag_info(tag);
        EXPECT_EQ(info.expression, expr);
        const auto walk = our_walk(*cdx, tag);
        ASSERT_EQ(walk.size(), 500u);
        EXPECT_EQ(index_dump(bag, info.name, info.key_type), walk);
        // Our walk is in key order with the record number breaking ties.
        std::vector<std::pair<std::string, std::uint32_t>> keys;
        auto c = cdx->cursor(tag);
        for (bool ok = c.first(); ok; ok = c.next()) keys.emplace_back(c.key(), c.recno());
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
            const int r = info.key_type == 'C' ? text::collate_compare(text::polish_collation(), x.first, y.first)
                                                : (decode_number_key(x.first) < decode_number_key(y.first) ? -1
                                                   : decode_number_key(x.first) > decode_number_key(y.first) ? 1 : 0);
            return r != 0 ? r < 0 : x.second < y.second;
        }));
    }
}

// Replaces of one field at a time, of key fields and of others, with the tags open: every tag then
// holds exactly the keys a build over the final records gives, those of untouched fields included.
// A field named through the table's own alias is the field of the record the key is made for,
// whichever record the area stands on.
TEST(CdxWorkspace, SingleFieldReplacesLeaveTheKeysABuildGives) {
    TempDir dir;
    const auto dbf = dir / "vd.dbf";
    const Structure s = {{"LPP", 'C', 8, 0}, {"NAZWA", 'C', 12, 0}, {"DATA", 'D', 8, 0},
                         {"KWOTA", 'N', 12, 2}, {"OK", 'L', 1, 0}, {"UWAGI", 'M', 10, 0}};
    Workspace::create_table(dbf, s);
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "vd");
    const std::vector<WorkArea::NewTag> tags = {
        {"lpp", "lpp"},          {"nam", "upper(nazwa)+lpp"},    {"kwd", "str(kwota,12,2)+dtos(data)"},
        {"kw", "kwota"},         {"dat", "data"},                {"lft", "left(nazwa,3)"},
        {"fld", "field->lpp+descend(nazwa)"}, {"own", "vd->nazwa+lpp"},      {"bare", "nazwa+lpp"},
    };
    std::mt19937 rng(11);
    const std::vector<std::string> names = {"Ala", "ala", std::string("Łoś"_pl), "Zebra", ""};
    auto put_one = [&](int which) {
        switch (which) {
            case 0: a.put("LPP", std::to_string(rng() % 40)); break;
            case 1: a.put("NAZWA", names[rng() % names.size()]); break;
            case 2: a.put("DATA", rt::Date::from_ymd(2024, 1 + int(rng() % 12), 1 + int(rng() % 28))); break;
            case 3: a.put("KWOTA", (static_cast<int>(rng() % 2001) - 1000) / 100.0); break;
            case 4: a.put("OK", rng() % 2 == 0); break;
            default: a.put("UWAGI", std::string(rng() % 90, 'x')); break;
        }
    };
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(a.append_blank());
        for (int f = 0; f < 6; ++f) put_one(f);
    }
    a.commit();
    a.ord_create(dir / "vd.cdx", tags);
    // Walking the file in the order of the tag whose key changes, and jumping about.
    for (int i = 0; i < 400; ++i) {
        a.go_to(1 + rng() % a.reccount());
        put_one(static_cast<int>(rng() % 6));
        if (i % 3 == 0) put_one(static_cast<int>(rng() % 6));
    }
    a.ord_set_focus("lpp");
    for (a.go_top(); !a.eof(); a.skip()) put_one(static_cast<int>(rng() % 6));
    a.ord_list_clear();
    a.ord_create(dir / "built.cdx", tags);
    ws.close("vd");

    auto kept = CdxFile::open(dir / "vd.cdx", false, text::polish_collation(), &s);
    auto built = CdxFile::open(dir / "built.cdx", false, text::polish_collation(), &s);
    for (const auto& t : tags) {
        SCOPED_TRACE(std::string(t.key));
        EXPECT_EQ(our_walk(*kept, std::string(t.name)), our_walk(*built, std::string(t.name)));
    }
    // The build ran with the area at the end of the file, where the current record is blank.
    EXPECT_EQ(our_walk(*built, "own"), our_walk(*built, "bare"));
}

}  // namespace
}  // namespace qrv::table
