#include <gtest/gtest.h>

#include <set>

#include "lib/values/encoding.h"

using namespace qrv::lib;

TEST(Encoding, Complement) {
    EXPECT_EQ(KODUJ(""), "");
    EXPECT_EQ(KODUJ("A"), std::string(1, static_cast<char>(190)));
    const std::string all = [] {
        std::string s;
        for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
        return s;
    }();
    EXPECT_EQ(KODUJ(KODUJ(all)), all);
}

TEST(Encoding, Base56Codes) {
    CodingSettings s;
    ASSERT_EQ(s.ko_alfabet.size(), 56u);
    EXPECT_EQ(std::set<char>(s.ko_alfabet.begin(), s.ko_alfabet.end()).size(), 56u);
    const std::string a = s.ko_alfabet;
    const struct {
        std::string code, out;
    } cases[] = {
        {"", "0000000000"},
        {a.substr(0, 1), "0000000000"},
        {a.substr(7, 1), "0000000007"},
        {a.substr(1, 1) + a.substr(0, 1), "0000000056"},
        {a.substr(55, 1) + a.substr(55, 1), "0000003135"},
        {std::string(5, a[55]), "0550731775"},
        {"!", "-000000001"},  // outside the alphabet: digit -1
        {std::string(7, a[55]), "**********"},
    };
    for (const auto& c : cases) EXPECT_EQ(K_O(c.code), c.out) << c.code;
    CodingSettings own;
    own.ko_alfabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst";
    EXPECT_EQ(K_O("10", own), "0000000056");
}

TEST(Encoding, RepeatingKeyScrambler) {
    CodingSettings s;
    ASSERT_EQ(s.klucz_kodowania.size(), 21u);
    for (char c : s.klucz_kodowania) EXPECT_TRUE(c >= 33 && c <= 126);
    const std::string text = "Zapis numer 1234567890 do sprawdzenia klucza.";
    const std::string coded = KODOWANIE1(text);
    ASSERT_EQ(coded.size(), text.size());
    EXPECT_NE(coded, text);
    EXPECT_EQ(KODOWANIE1(coded), text);
    // The 22nd character meets the key's first again; a character equal to its key gives code 0.
    EXPECT_EQ(coded[21], static_cast<char>(text[21] ^ s.klucz_kodowania[0]));
    EXPECT_EQ(KODOWANIE1(s.klucz_kodowania.substr(0, 3)), std::string(3, '\0'));
    CodingSettings other;
    other.klucz_kodowania = "abcdefghijklmnopqrstu";
    EXPECT_NE(KODOWANIE1(coded, other), text);
    EXPECT_EQ(KODOWANIE1(""), "");
}

TEST(Encoding, BitHelpers) {
    EXPECT_EQ(BYTE_TO_BIN(5), "00000101");
    EXPECT_EQ(BYTE_TO_OPC(5), "10100000");
    EXPECT_EQ(BYTE_TO_BIN(256), "00000000");
    EXPECT_EQ(BYTE_TO_BIN(255), "11111111");
    EXPECT_EQ(BYTE_TO_BIN(300), "00101100");
    EXPECT_EQ(XOR(12, 10), 6);
    EXPECT_EQ(XOR(255, 0), 255);
    EXPECT_EQ(XOR(300, 44), 0);
    EXPECT_EQ(BIN_TO_BYTE("00000110"), 6);
    EXPECT_EQ(BIN_TO_BYTE("101"), 160);
    EXPECT_EQ(BIN_TO_BYTE("1x000001"), 129);
    EXPECT_EQ(BIN_TO_BYTE("0000000111"), 1);
}

TEST(Encoding, PositionWeightedChecksum) {
    EXPECT_EQ(LICZ_CRC32(""), 0);
    EXPECT_EQ(LICZ_CRC32("abc"), 774);
    EXPECT_GT(LICZ_CRC32("abcd"), LICZ_CRC32("abc"));
    EXPECT_EQ(LICZ_CRC32("A"), 65 + 66);
}
