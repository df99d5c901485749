#include <gtest/gtest.h>

#include "platform/runtime/numfmt.h"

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
