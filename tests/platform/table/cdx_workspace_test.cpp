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

}  // namespace
}  // namespace qrv::table
