#include <gtest/gtest.h>

#include "lib/values/numbers.h"

using namespace qrv::lib;

namespace {
struct Case {
    double in;
    double out;
};
struct Case2 {
    double in;
    int decimals;
    double out;
};
}  // namespace

TEST(Numbers, CIntForgivesOnlyATinyShortfallAwayFromZero) {
    const Case cases[] = {{2.99999995, 3}, {2.9999998, 2}, {-2.99999995, -3}, {-2.7, -2}, {0, 0},
                          {2.7, 2},        {0.3 * 3 / 0.1, 9}, {7, 7},         {-0.5, 0}};
    for (const auto& c : cases) EXPECT_EQ(C_INT(c.in), c.out) << c.in;
}

TEST(Numbers, Round2GoesHalfAwayFromZeroOnTheDecimalValue) {
    const Case2 cases[] = {
        {1.005, 2, 1.01},          {0.125, 2, 0.13},           {-2.675, 2, -2.68},  {0, 2, 0},
        {2.5, 0, 3},               {2.675, 2, 2.68},           {81166.775, 2, 81166.78},
        {146494.705, 2, 146494.71}, {-146494.705, 2, -146494.71}, {1.004999, 2, 1.0}, {-0.004, 2, 0},
        {1234.5678, 3, 1234.568},
    };
    for (const auto& c : cases) EXPECT_EQ(ROUND2(c.in, c.decimals), c.out) << c.in << " / " << c.decimals;
    EXPECT_EQ(ROUND2(1.005), 1.01);
}

TEST(Numbers, RoundWgoreRoundsUpAndIgnoresBinaryExcess) {
    const Case2 cases[] = {{2.341, 2, 2.35}, {2.34, 2, 2.34},   {1.2345, 3, 1.235}, {-2.345, 2, -2.34},
                           {0.1 + 0.2, 2, 0.3}, {2.001, 0, 3},  {7.1, -1, 8},       {5, 0, 5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ROUND_WGORE(c.in, c.decimals), c.out) << c.in;
    EXPECT_DOUBLE_EQ(ROUND_WGORE(2.341), 2.35);
}

TEST(Numbers, SignHasAnAsymmetricDeadBand) {
    const struct {
        double in;
        int out;
    } cases[] = {{1e-10, 0}, {2e-10, 1}, {-5e-10, 0}, {-1e-9, 0}, {-2e-9, -1}, {0, 0}, {5, 1}, {-5, -1}};
    for (const auto& c : cases) EXPECT_EQ(SIGN(c.in), c.out) << c.in;
}

TEST(Numbers, SlWritesDigitsWithoutBlanks) {
    const struct {
        double in;
        const char* out;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {12345, "12345"}, {123456, "123456"}, {-3, "-3"}};
    for (const auto& c : cases) EXPECT_EQ(SL(c.in), c.out) << c.in;
}

TEST(Numbers, HoursMinutesSum) {
    const struct {
        std::initializer_list<double> in;
        double out;
    } cases[] = {
        {{7.30, 2.45}, 10.15}, {{1.50, 0.20, 0.55}, 3.05}, {{0.59, 0.01}, 1.00}, {{23.59, 0.01}, 24.00},
        {{7.305, 0.30}, 8.00}, {{7.75}, 8.15},             {{-1.30, 0.15}, -1.15}, {{0.10, 0.20}, 0.30},
    };
    for (const auto& c : cases) EXPECT_NEAR(G1_PLUS_G2(c.in), c.out, 1e-9) << *c.in.begin();
}

TEST(Numbers, HoursMinutesDifferenceTakesItsSignFromThePlainNumbers) {
    const struct {
        double a, b, out;
    } cases[] = {{7.30, 8.45, -1.15}, {8.45, 7.30, 1.15}, {10.05, 7.55, 2.10}, {7.30, 7.30, 0}, {1.75, 2.10, -0.05}};
    for (const auto& c : cases) EXPECT_NEAR(G1_MINUS_G2(c.a, c.b), c.out, 1e-9) << c.a << " - " << c.b;
}

TEST(Numbers, HoursMinutesConversions) {
    const Case norm[] = {{1.75, 2.15}, {2.99, 3.39}, {1.60, 2.00}, {1.555, 1.555}, {-1.75, -1.75}, {1.755, 2.15}};
    for (const auto& c : norm) EXPECT_NEAR(G_NORM(c.in), c.out, 1e-9) << "G_NORM " << c.in;
    const Case to_n[] = {{7.30, 7.5}, {7.45, 7.75}, {-7.30, -7.5}, {7.305, 7.5}, {7.20, 7 + 1.0 / 3}, {7.75, 8.25}};
    for (const auto& c : to_n) EXPECT_NEAR(G_TO_N(c.in), c.out, 1e-9) << "G_TO_N " << c.in;
    const Case to_g[] = {{7.5, 7.30}, {7.3333333, 7.20}, {7.999, 7.60}, {7.99999999, 8.00}, {-7.5, -7.30}};
    for (const auto& c : to_g) EXPECT_NEAR(N_TO_G(c.in), c.out, 1e-9) << "N_TO_G " << c.in;
}
