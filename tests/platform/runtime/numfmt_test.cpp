#include <gtest/gtest.h>

#include "platform/runtime/numfmt.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

using qrv::rt::parse_number;
using qrv::rt::round_decimal;
using qrv::rt::STR;
using qrv::rt::STRZERO;

TEST(Rounding, HalfAwayFromZeroOnTheDecimalValue) {
    struct Case {
        double in;
        int dec;
        double out;
    } cases[] = {
        {81166.775, 2, 81166.78}, {146494.705, 2, 146494.71}, {-81166.775, 2, -81166.78},
        {1.005, 2, 1.01},         {2.5, 0, 3.0},              {-2.5, 0, -3.0},
        {0.004999, 2, 0.0},       {0.005, 2, 0.01},           {999.995, 2, 1000.0},
        {1234.0, -2, 1200.0},     {1250.0, -2, 1300.0},       {0.0, 2, 0.0},
        {12.3, 5, 12.3},
    };
    for (const auto& c : cases) EXPECT_EQ(round_decimal(c.in, c.dec), c.out) << c.in << " @" << c.dec;
}

TEST(Rounding, EveryHalfCentAboveTheBinaryLimitRoundsUp) {
    // floor(x * 100 + 0.5) misses about one in sixteen of these.
    for (int cents = 1638400; cents < 1638400 + 2000; ++cents) {
        double half = (cents * 10 + 5) / 1000.0;  // n.nn5
        double expect = (cents + 1) / 100.0;
        ASSERT_EQ(round_decimal(half, 2), expect) << half;
    }
}

TEST(Formatting, StrAndStrzero) {
    EXPECT_EQ(STR(12), "        12");
    EXPECT_EQ(STR(12.345, 8, 2), "   12.35");
    EXPECT_EQ(STR(-3, 5), "   -3");
    EXPECT_EQ(STR(123456, 3), "***");
    EXPECT_EQ(STRZERO(42, 5), "00042");
    EXPECT_EQ(STRZERO(-42, 5), "-0042");
    EXPECT_EQ(STRZERO(7.5, 6, 1), "0007.5");
}

TEST(ParseNumber, FieldTextsReadAsTheirShortestDecimal) {
    // Numbers as a field keeps them (right-aligned in blanks, any decimals) must read as the
    // correctly rounded double of their digits, which from_chars gives.
    std::mt19937_64 gen(7);
    for (int i = 0; i < 20000; ++i) {
        const int decimals = static_cast<int>(gen() % 9);
        const int width = 1 + static_cast<int>(gen() % 20);
        const std::uint64_t digits = gen() % 1000000000000000ULL >> (gen() % 50);
        std::string t = std::to_string(digits);
        if (decimals > 0) {
            if (t.size() <= static_cast<std::size_t>(decimals)) t.insert(0, static_cast<std::size_t>(decimals) + 1 - t.size(), '0');
            t.insert(t.size() - static_cast<std::size_t>(decimals), ".");
        }
        if (gen() % 3 == 0) t.insert(0, "-");
        double expect = 0;
        std::from_chars(t.data(), t.data() + t.size(), expect);
        const std::string field = std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(t.size()))), ' ') + t;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parse_number(field)), std::bit_cast<std::uint64_t>(expect)) << '"' << field << '"';
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parse_number(t + "   ")), std::bit_cast<std::uint64_t>(expect)) << t;
    }
}

TEST(ParseNumber, OtherTexts) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0.0},
        {"          ", 0.0},
        {"-", 0.0},
        {".", 0.0},
        {"  12.50", 12.5},
        {"12,50", 12.5},           // a decimal comma
        {" 1 234.5", 1234.5},      // blanks inside are left out
        {"+7.25", 7.25},
        {"- 3", -3.0},
        {"1.2.3", 1.2},            // the longest number at the start
        {"12abc", 12.0},
        {"abc", 0.0},
        {"1e3", 1000.0},
        {"1234567890123456789", 1234567890123456789.0},
        {"0.1234567890123456789", 0.1234567890123456789},
        {"***", 0.0},              // an overflowed field
        {"1e999", 0.0},            // not finite
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::signbit(parse_number("  -0.00")));
    EXPECT_EQ(parse_number(std::string_view("1\0" "2", 3)), 12.0);  // a NUL is left out
}

// The text STR gives for the decimal `digits` x 10^-places, worked out on the digits: rounded half
// away from zero to dec places, right-aligned in len, stars when it does not fit, no sign on zero.
std::string str_of_decimal(bool negative, std::string digits, int places, int len, int dec) {
    if (digits.size() <= static_cast<std::size_t>(places)) digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    if (places > dec) {
        const std::size_t cut = digits.size() - static_cast<std::size_t>(places - dec);
        const bool up = digits[cut] >= '5';
        digits.resize(cut);
        if (up) {
            std::size_t i = digits.size();
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i == 0) digits.insert(0, "1");
            else ++digits[i - 1];
        }
        places = dec;
    }
    digits.append(static_cast<std::size_t>(dec - places), '0');
    if (digits.size() < static_cast<std::size_t>(dec) + 1) digits.insert(0, static_cast<std::size_t>(dec) + 1 - digits.size(), '0');
    while (digits.size() > static_cast<std::size_t>(dec) + 1 && digits[0] == '0') digits.erase(0, 1);
    if (dec > 0) digits.insert(digits.size() - static_cast<std::size_t>(dec), ".");
    if (negative && digits.find_first_not_of("0.") != std::string::npos) digits.insert(0, "-");
    if (digits.size() > static_cast<std::size_t>(len)) return std::string(static_cast<std::size_t>(len), '*');
    return std::string(static_cast<std::size_t>(len) - digits.size(), ' ') + digits;
}

TEST(Formatting, StrOfGeneratedDecimals) {
    // Numbers of as many places as the field keeps or fewer (written as they are), and of more
    // (rounded), in fields wide enough and too narrow.
    std::mt19937_64 gen(11);
    for (int i = 0; i < 20000; ++i) {
        const int dec = static_cast<int>(gen() % 7);
        const int places = static_cast<int>(gen() % 9);
        const int len = 1 + static_cast<int>(gen() % 18);
        const bool negative = gen() % 3 == 0;
        std::string digits = std::to_string(gen() % 1000000000000000ULL >> (gen() % 50));
        if (gen() % 4 == 0) digits.back() = '5';  // a half in the last place
        // Past 15 digits in all the fixed text shows the binary value's own digits instead.
        if (static_cast<int>(digits.size()) - places + dec > 15) continue;
        std::string text = digits;
        if (text.size() <= static_cast<std::size_t>(places)) text.insert(0, static_cast<std::size_t>(places) + 1 - text.size(), '0');
        if (places > 0) text.insert(text.size() - static_cast<std::size_t>(places), ".");
        if (negative) text.insert(0, "-");
        double n = 0;
        std::from_chars(text.data(), text.data() + text.size(), n);
        ASSERT_EQ(STR(n, len, dec), str_of_decimal(negative, digits, places, len, dec)) << text << " " << len << "," << dec;
    }
}

TEST(Formatting, StrOfNumbersNoDecimalHolds) {
    struct Case {
        double n;
        int len, dec;
        const char* text;
    } cases[] = {
        {-0.0, 5, 2, " 0.00"},
        {-0.001, 5, 2, " 0.00"},
        {0.1 + 0.2, 6, 2, "  0.30"},
        {1e300, 5, 0, "*****"},
        {2251799813685248.5, 20, 1, "  2251799813685248.5"},
        {123.456, 8, 20, "********"},
    };
    for (const auto& c : cases) EXPECT_EQ(STR(c.n, c.len, c.dec), c.text) << c.n << " " << c.len << "," << c.dec;
}
