/*
 * Pins the shape of company_catalogue: 139 rows, each with a table name, tag slots filled from the
 * front, and an only_when_present flag. It checks row and tag counts, which key functions appear
 * and which names are capitalised. It then checks fixed rows by 1-based position and that
 * catalogue_row resolves a table name to the same row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "lib/tables/catalogue.h"

namespace qrv::lib {
namespace {

// Counts tags whose key contains `fn` anywhere; a key that uses it twice still counts once.
int count_keys_with(std::string_view fn) {
    int n = 0;
    for (const auto& row : company_catalogue())
        for (const auto& tag : row.tags())
            if (tag.key.find(fn) != std::string_view::npos) ++n;
    return n;
}

TEST(Catalogue, ShapeMatchesTheCompanyTables) {
    const auto rows = company_catalogue();
    ASSERT_EQ(rows.size(), 139u);
    std::map<std::size_t, int> by_size;
    std::set<std::string_view> tables;
    int tags = 0, lpp_tables = 0, lpp_on_lpp = 0;
    for (const auto& row : rows) {
        // Table names must be unique across the catalogue.
        EXPECT_TRUE(tables.insert(row.table).second) << row.table;
        const auto ts = row.tags();
        ASSERT_FALSE(ts.empty()) << row.table;
        ++by_size[ts.size()];
        tags += static_cast<int>(ts.size());
        std::set<std::string_view> names;
        for (const auto& t : ts) {
            // Tag names must be unique within a row.
            EXPECT_TRUE(names.insert(t.name).second) << row.table << " " << t.name;
            EXPECT_FALSE(t.key.empty());
            // Of 99 rows with a tag named lpp, 79 key it on the field lpp alone.
            if (t.name == "lpp") {
                ++lpp_tables;
                if (t.key == "lpp") ++lpp_on_lpp;
            }
        }
        // No tag after the first empty slot.
        for (std::size_t i = ts.size(); i < row.tag_slots.size(); ++i) EXPECT_TRUE(row.tag_slots[i].key.empty());
    }
    // The total follows from the sizes below: 55·1 + 51·2 + 30·3 + 3·4 = 259.
    EXPECT_EQ(tags, 259);
    EXPECT_EQ(by_size, (std::map<std::size_t, int>{{1, 55}, {2, 51}, {3, 30}, {4, 3}}));
    EXPECT_EQ(lpp_tables, 99);
    EXPECT_EQ(lpp_on_lpp, 79);
}

TEST(Catalogue, KeyFunctionsAndCapitals) {
    EXPECT_EQ(count_keys_with("dtos("), 32);
    EXPECT_EQ(count_keys_with("upper("), 3);
    EXPECT_EQ(count_keys_with("strzero("), 1);
    EXPECT_EQ(count_keys_with("descend("), 1);
    EXPECT_EQ(count_keys_with("left("), 0);

    std::set<std::string> capital_tags, capital_fields;
    for (const auto& row : company_catalogue())
        for (const auto& t : row.tags()) {
            if (std::any_of(t.name.begin(), t.name.end(), [](char c) { return std::isupper(c); }))
                capital_tags.insert(std::string(row.table) + "." + std::string(t.name));
            // Splits the key into words at every character other than a letter, a digit or an
            // underscore. The appended "+" flushes the last word, so
            // "lpp_rkl+strona+L_stan+dtos(b_data)+lpp" yields L_stan as the capitalised word.
            std::string word;
            for (char c : std::string(t.key) + "+") {
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
                    word += c;
                } else {
                    if (std::any_of(word.begin(), word.end(), [](char ch) { return std::isupper(ch); }))
                        capital_fields.insert(word);
                    word.clear();
                }
            }
        }
    EXPECT_EQ(capital_tags, (std::set<std::string>{"ksa_roz.Troz", "pl_bud.Kraj"}));
    EXPECT_EQ(capital_fields, (std::set<std::string>{"Tkli", "Troz", "L_stan", "Kraj"}));
}

TEST(Catalogue, RowsAtTheBreakPoints) {
    struct Case {
        std::size_t row;  // 1-based, as the rebuild counts them
        std::string_view table;
        bool only_when_present;
        std::string_view first_key;
    };
    const Case cases[] = {
        {1, "workus", false, "lpp+data"},
        {19, "st_wn", false, "lpp"},
        {20, "klient\\klient", false, "nazwa_sk"},
        {37, "sam_dok", false, "lpp"},
        {38, "sld_buff", true, "lpp_dok"},
        {83, "vat_ptu", false, "plik+lpp_g+kor"},
        {84, "p_ald", true, "snazw+lpp_p+lpp_alu+skwoty"},
        {90, "p_cals", false, "lpp_k+strzero(mc,2,0)"},
        {105, "ppk_zap", false, "lpp"},
        {120, "p_de_wyn", false, "lpp"},
        {127, "p_hour", false, "lpp_p+descend(rmc)"},
        {139, "wspolnik", false, "lpp_o"},
    };
    const auto rows = company_catalogue();
    int conditional = 0;
    // Sums the flags: only sld_buff and p_ald are opened just when present.
    for (const auto& r : rows) conditional += r.only_when_present;
    EXPECT_EQ(conditional, 2);
    for (const auto& c : cases) {
        // Subtracts 1 because the case numbers are 1-based.
        const auto& row = rows[c.row - 1];
        EXPECT_EQ(row.table, c.table) << c.row;
        EXPECT_EQ(row.only_when_present, c.only_when_present) << c.row;
        EXPECT_EQ(row.tags().front().key, c.first_key) << c.row;
        // Compares addresses, so the lookup must return the catalogue's own row.
        EXPECT_EQ(catalogue_row(c.table), &row);
    }
    // A table absent from the catalogue gives nullptr.
    EXPECT_EQ(catalogue_row("ksef_bs"), nullptr);
    const auto four = catalogue_row("rk_dok")->tags();
    ASSERT_EQ(four.size(), 3u);
    EXPECT_EQ(four[2].key, "lpp_rkl+strona+L_stan+dtos(b_data)+lpp");
}

}  // namespace
}  // namespace qrv::lib
