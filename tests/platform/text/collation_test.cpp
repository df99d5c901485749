#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/collation.h"
#include "platform/text/literal.h"

using namespace qrv::literals;
using qrv::text::collate_compare;
using qrv::text::polish_collation;

namespace {
std::string s(std::string_view v) { return std::string(v); }
bool before(std::string_view a, std::string_view b) { return collate_compare(polish_collation(), a, b) < 0; }
}  // namespace

TEST(Collation, WeightsFollowTheAlphabetThenByteOrder) {
    const auto& w = polish_collation();
    EXPECT_EQ(w['A'], 65);
    EXPECT_EQ(w[static_cast<unsigned char>("Ą"_pl[0])], 66);
    EXPECT_EQ(w['B'], 67);
    EXPECT_EQ(w['Z'], 97);
    EXPECT_EQ(w[static_cast<unsigned char>("Ź"_pl[0])], 98);
    EXPECT_EQ(w[static_cast<unsigned char>("Ż"_pl[0])], 99);
    EXPECT_EQ(w['a'], 100);
    EXPECT_EQ(w[static_cast<unsigned char>("ż"_pl[0])], 134);
    EXPECT_EQ(w['['], 135);
    EXPECT_EQ(w['`'], 140);
    EXPECT_EQ(w['{'], 141);
    EXPECT_EQ(w[static_cast<unsigned char>("Ä"_pl[0])], 157);
    EXPECT_EQ(w[255], 255);
    for (int b = 0; b <= 64; ++b) EXPECT_EQ(w[static_cast<std::size_t>(b)], b);
    std::vector<int> sorted(w.begin(), w.end());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i) << "not a permutation";
}

TEST(Collation, OrdersThePolishCases) {
    struct Case {
        std::string lo, hi;
    } cases[] = {
        {"A", s("Ą"_pl)},   {s("Ą"_pl), "B"},   {"Z", s("Ź"_pl)},      {s("Ź"_pl), s("Ż"_pl)},
        {s("Ż"_pl), "a"},   {"9", "A"},         {"@", "A"},            {s("ż"_pl), "["},
        {s("ż"_pl), "{"},   {s("ż"_pl), s("Ä"_pl)}, {"AB", "ABC"},    {s("Łódź"_pl), "Mielec"},
        {"Lublin", s("Łódź"_pl)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(before(c.lo, c.hi)) << c.lo << " < " << c.hi;
        EXPECT_FALSE(before(c.hi, c.lo));
    }
    EXPECT_EQ(collate_compare(polish_collation(), "abc", "abc"), 0);
}
