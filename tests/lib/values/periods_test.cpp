#include <gtest/gtest.h>

#include "lib/values/periods.h"
#include "platform/runtime/error.h"

using namespace qrv::lib;
using qrv::rt::Date;
using qrv::rt::Value;

namespace {
const char* const kYear = "2026";
Date ymd(int y, int m, int d) { return Date::from_ymd(y, m, d); }
}  // namespace

TEST(Periods, PlusRmc) {
    const struct {
        const char* rmc;
        double n;
        const char* out;
    } cases[] = {
        {"202412", 1, "202501"}, {"202501", -1, "202412"}, {"202403", -15, "202212"}, {"202401", 0, "202401"},
        {"202401", 12, "202501"}, {"202412", 13, "202601"}, {"202412", 0, "202412"}, {"20241231", 1, "202501"},
        {"202401", -1, "202312"}, {"202406", -30, "202112"},
    };
    for (const auto& c : cases) EXPECT_EQ(PLUS_RMC(c.rmc, c.n), c.out) << c.rmc << " " << c.n;
    EXPECT_EQ(PLUS_RMC("202412"), "202501");
}

TEST(Periods, LastDayOfAPeriod) {
    EXPECT_EQ(R_LAST_DAY("202402"), ymd(2024, 2, 29));
    EXPECT_EQ(R_LAST_DAY("202302"), ymd(2023, 2, 28));
    EXPECT_EQ(R_LAST_DAY("202412"), ymd(2024, 12, 31));
}

TEST(Periods, LastAndFirstDayOfAMonthInItsForms) {
    const struct {
        Value in;
        Date last, first;
    } cases[] = {
        {Value("20240215"), ymd(2024, 2, 29), Date()},
        {Value("20240015"), ymd(2023, 12, 31), Date()},  // month 00: the December before
        {Value("20241315"), Date(), Date()},
        {Value(12), ymd(2026, 12, 31), ymd(2026, 12, 1)},
        {Value(0), ymd(2025, 12, 31), ymd(2025, 12, 1)},
        {Value(2), ymd(2026, 2, 28), ymd(2026, 2, 1)},
        {Value("02"), ymd(2026, 2, 28), ymd(2026, 2, 1)},
        {Value("xx"), ymd(2025, 12, 31), ymd(2025, 12, 1)},  // no number reads as 0
        {Value(""), Date(), Date()},
        {Value("  "), Date(), ymd(2025, 12, 1)},  // blank for one, the number 0 for the other
        {Value("1234567"), Date(), Date()},
        {Value("202403"), ymd(2024, 3, 31), ymd(2024, 3, 1)},
        {Value(13), Date(), ymd(2027, 1, 1)},
        {Value(-1), Date(), ymd(2025, 11, 1)},
        {Value(25), Date(), Date()},
        {Value(-12), Date(), Date()},
        {Value(ymd(2024, 2, 10)), ymd(2024, 2, 29), ymd(2024, 2, 1)},
        {Value(ymd(2024, 12, 10)), ymd(2024, 12, 31), ymd(2024, 12, 1)},
        {Value(Date()), Date(), Date()},
        {Value(), Date(), Date()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LAST_DAY(c.in, kYear), c.last) << "LAST_DAY " << c.in.to_text();
        EXPECT_EQ(FIRST_DAY(c.in, kYear), c.first) << "FIRST_DAY " << c.in.to_text();
        EXPECT_EQ(MAXDAY(c.in, kYear), c.last.day()) << "MAXDAY " << c.in.to_text();
    }
    EXPECT_EQ(MAXDAY(Value("202402"), kYear), 29);
    EXPECT_EQ(MAXDAY(Value(""), kYear), 0);
}

TEST(Periods, PeriodCodeOfADate) {
    EXPECT_EQ(D_TORMC(ymd(2024, 3, 15)), "202403");
    EXPECT_EQ(D_TORMC(Date()), "      ");
}

TEST(Periods, EightDigitDates) {
    const struct {
        const char* in;
        Date out;
    } cases[] = {
        {"20240315", ymd(2024, 3, 15)}, {"15032024", ymd(2024, 3, 15)}, {"19500101", ymd(1950, 1, 1)},
        {"01011950", ymd(1950, 1, 1)},  {"19491231", Date()},           {"20300101", Date()},
        {"01012030", Date()},           {"20290101", ymd(2029, 1, 1)},  {"20240231", Date()},
        {"2024031", Date()},            {"2024-3-1", Date()},
    };
    for (const auto& c : cases) EXPECT_EQ(IS_DATA(Value(c.in), kYear), c.out) << c.in;
    EXPECT_EQ(IS_DATA(Value(ymd(2001, 2, 3)), kYear), ymd(2001, 2, 3));
    EXPECT_THROW(IS_DATA(Value(20240315), kYear), qrv::rt::RuntimeError);
}

TEST(Periods, TypedDates) {
    const struct {
        const char* in;
        Date out;
    } cases[] = {
        {"24.03.15", ymd(2024, 3, 15)}, {"15.03.24", ymd(2015, 3, 24)}, {"31.12.24", ymd(2024, 12, 31)},
        {"010124", ymd(2001, 1, 24)},   {"300101", ymd(2001, 1, 30)},   {"290101", ymd(2029, 1, 1)},
        {"490101", Date()},             {"500101", ymd(1950, 1, 1)},    {"010199", ymd(1999, 1, 1)},
        {"240230", Date()},             {"5.03.2024", ymd(2024, 3, 5)}, {"2024.03.5", ymd(2024, 3, 5)},
        {"15-3-2024", Date()},          {"1.1.2024", Date()},           {"2024-03-15", ymd(2024, 3, 15)},
        {"12345", Date()},              {"123456789", Date()},          {"  15.03.2024  ", ymd(2024, 3, 15)},
        {"", Date()},
    };
    for (const auto& c : cases) EXPECT_EQ(NAPIS_TO_D(c.in, kYear), c.out) << c.in;
}
