#include <gtest/gtest.h>

#include <random>

#include "lib/values/keys.h"
#include "platform/text/collation.h"

using namespace qrv::lib;

namespace {

const std::string& alfabet() {
    static const std::string a = build_lpp_alfabet();
    return a;
}
char lo() { return alfabet().front(); }
char hi() { return alfabet().back(); }
// The digit after c in the alphabet.
char next(char c) { return alfabet()[alfabet().find(c) + 1]; }
// The digit before "F" ("Ę" in the Polish order).
std::string before_f() { return std::string(1, alfabet()[alfabet().find('F') - 1]); }
bool before(std::string_view a, std::string_view b) {
    return qrv::text::collate_compare(qrv::text::polish_collation(), a, b) < 0;
}

}  // namespace

TEST(Keys, AlphabetHoldsEveryByteOnceInCollationOrder) {
    const std::string& a = alfabet();
    ASSERT_EQ(a.size(), 255u);
    EXPECT_EQ(a.find('\0'), std::string::npos);
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_TRUE(before(a.substr(i - 1, 1), a.substr(i, 1))) << i;
    EXPECT_EQ(lo(), '\x01');
    EXPECT_EQ(next('F'), 'G');
}

TEST(Keys, NextKey) {
    const std::string h(1, hi()), l(1, lo());
    const struct {
        std::string in, out;
    } cases[] = {
        {"AAAAAAAAA" + h, "AAAAAAAA" + std::string(1, next('A')) + l},  // carry from the last position
        {std::string(10, hi()), ""},                                      // the key space is spent
        {before_f() + std::string(9, hi()), "G" + std::string(9, lo())},        // would begin with "F"
        {"FAAAAAAAAA", "GAAAAAAAA" + std::string(1, next('A'))},         // "F" in front moves on
        {"AAAAFAAAAA", "AAAAFAAAA" + std::string(1, next('A'))},         // "F" elsewhere is a digit
        {"AAAAAAAAA" + std::string(1, '\0'), "AAAAAAAAA" + l},           // not in the alphabet: lowest
        {"AAAAAAAAAA+x", "AAAAAAAAA" + std::string(1, next('A')) + "+x"},  // characters after 10 stay
    };
    for (const auto& c : cases) EXPECT_EQ(NEXT_LPP(alfabet(), c.in), c.out) << c.in;
}

TEST(Keys, IssuedKeysIncreaseAndNeverBeginWithF) {
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> pick(0, 254);
    for (int round = 0; round < 2000; ++round) {
        std::string key;
        for (int i = 0; i < 10; ++i) {
            // Mostly high digits so carries reach the front.
            key += alfabet()[static_cast<std::size_t>(i < 2 ? pick(rng) : 254 - pick(rng) % 3)];
        }
        const std::string n = NEXT_LPP(alfabet(), key);
        if (n.empty()) continue;
        EXPECT_NE(n[0], 'F') << key;
        EXPECT_TRUE(before(key, n)) << key;
    }
    // A walk across the whole "F" block: the key before it goes straight to "G".
    std::string k = before_f() + std::string(8, hi()) + std::string(1, alfabet()[250]);
    for (int i = 0; i < 10; ++i) {
        const std::string n = NEXT_LPP(alfabet(), k);
        ASSERT_TRUE(before(k, n));
        ASSERT_NE(n[0], 'F');
        k = n;
    }
    EXPECT_EQ(k[0], 'G');
}

TEST(Keys, BlockJumps) {
    const std::string h(1, hi()), l(1, lo());
    const struct {
        std::string in;
        std::optional<double> mode;
        std::string out;
    } cases[] = {
        {"ABCDEFGHIJ", std::nullopt, "ABCDEFG" + std::string(1, next('H')) + "00"},
        {"ABCDEFGHIJ", 0.0, "ABCDEFG" + std::string(1, next('H')) + "00"},
        {"ABCDEFG" + h + "IJ", 0.0, "ABCDEF" + std::string(1, next('G')) + l + "00"},
        {"ABCDEFGHIJ", -1.0, "ABCDEF" + std::string(1, next('G')) + "000"},
        {std::string(8, hi()) + "AB", 0.0, ""},
        {std::string(7, hi()) + "ABC", -2.0, ""},
        {before_f() + std::string(7, hi()) + "AB", 0.0, "F" + std::string(7, lo()) + "00"},  // no "F" rule in a jump
        {"ABCDEFGHI" + h, 1.0, "ABCDEFGH" + std::string(1, next('I')) + l},
        {"ABCDEFGHIJ", 2.7, NEXT_LPP(alfabet(), NEXT_LPP(alfabet(), "ABCDEFGHIJ"))},
        {std::string(10, hi()), 2.0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SKOK_LPP(alfabet(), c.in, c.mode), c.out) << c.in;
    std::string three = "ABCDEFGHIJ";
    for (int i = 0; i < 3; ++i) three = NEXT_LPP(alfabet(), three);
    EXPECT_EQ(SKOK_LPP(alfabet(), "ABCDEFGHIJ", 3.0), three);
}

TEST(Keys, ByteOdometer) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"AAAAAAAAAA", "AAAAAAAAAB"},
        {"AAAAAAAAA\x7f", "AAAAAAAAB\x01"},
        {"AAAAAAAAA\xc8", "AAAAAAAAB\x01"},  // 127 and above count as the highest digit
        {std::string(10, '\x7f'), ""},
        {"AAAAAAAAAAzz", "AAAAAAAAABzz"},
        {"EAAAAAAAA\x7f", "EAAAAAAAB\x01"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::GEN_NUM(c.in), c.out) << c.in;
    EXPECT_EQ(detail::GEN_NUM("E\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"), "F" + std::string(9, '\x01'));
}
