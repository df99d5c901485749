#include "platform/runtime/date.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace rt = qrv::rt;

namespace {

TEST(Date, CalendarDaysAndTheirWeekdays) {
    struct Case {
        int y, m, d;
        int dow;  // 1 = Sunday
        const char* dtos;
    } cases[] = {
        {2026, 1, 2, 6, "20260102"},    // a Friday
        {2026, 1, 4, 1, "20260104"},    // Sunday
        {2026, 1, 10, 7, "20260110"},   // Saturday
        {2000, 2, 29, 3, "20000229"},   // divisible by 400: leap
        {2024, 2, 29, 5, "20240229"},
        {1999, 12, 31, 6, "19991231"},
        {2000, 1, 1, 7, "20000101"},
        {1, 1, 1, 2, "00010101"},       // the first day there is: a Monday
        {9999, 12, 31, 6, "99991231"},
    };
    for (const auto& c : cases) {
        rt::Date d = rt::Date::from_ymd(c.y, c.m, c.d);
        ASSERT_FALSE(d.empty()) << c.dtos;
        EXPECT_EQ(d.year(), c.y);
        EXPECT_EQ(d.month(), c.m);
        EXPECT_EQ(d.day(), c.d);
        EXPECT_EQ(d.dow(), c.dow) << c.dtos;
        EXPECT_EQ(d.dtos(), c.dtos);
        EXPECT_EQ(rt::Date::from_dtos(c.dtos), d);
        EXPECT_EQ(rt::Date::from_day_number(d.day_number()), d);
    }
}

TEST(Date, DaysThatDoNotExistGiveTheEmptyDate) {
    struct Case {
        int y, m, d;
    } cases[] = {
        {1900, 2, 29},  // divisible by 100: common
        {2026, 2, 29}, {2026, 4, 31}, {2026, 13, 1}, {2026, 0, 1}, {2026, 1, 0}, {0, 1, 1}, {10000, 1, 1},
    };
    for (const auto& c : cases) EXPECT_TRUE(rt::Date::from_ymd(c.y, c.m, c.d).empty()) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Date, EmptyDate) {
    rt::Date e;
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(e.day_number(), 0);
    EXPECT_EQ(e.dtos(), "        ");
    EXPECT_EQ(e.dow(), 0);
    EXPECT_EQ(e.year(), 0);
    EXPECT_EQ(e.month(), 0);
    EXPECT_EQ(e.day(), 0);
    EXPECT_TRUE((e + 5).empty());
    EXPECT_LT(e, rt::Date::from_ymd(1, 1, 1));
    EXPECT_TRUE(rt::Date::from_day_number(0).empty());
    for (const char* s : {"", "        ", "2026010", "202601022", "2026-1-2", "2026013x", "20260230"})
        EXPECT_TRUE(rt::Date::from_dtos(s).empty()) << '"' << s << '"';
}

TEST(Date, StoredTextWithAByteThatIsNoDigit) {
    // Each position of a valid stored date, in turn, holds a byte next to the digits' range, a
    // byte sharing a digit's low half, a blank or a NUL: the date is empty.
    for (std::size_t at = 0; at < 8; ++at)
        for (const char bad : std::string_view("/:? \0\xB0" "ya", 8)) {
            std::string t = "20240229";
            t[at] = bad;
            EXPECT_TRUE(rt::Date::from_dtos(t).empty()) << at << " " << static_cast<int>(bad);
        }
    // Every day of a run of years, leap and common, reads back as itself.
    for (rt::Date d = rt::Date::from_ymd(1899, 12, 25); d < rt::Date::from_ymd(1901, 1, 5); d = d + 1)
        ASSERT_EQ(rt::Date::from_dtos(d.dtos()), d) << d.dtos();
    for (rt::Date d = rt::Date::from_ymd(1999, 12, 25); d < rt::Date::from_ymd(2001, 1, 5); d = d + 1)
        ASSERT_EQ(rt::Date::from_dtos(d.dtos()), d) << d.dtos();
}

TEST(Date, Arithmetic) {
    struct Case {
        rt::Date from;
        long days;
        rt::Date to;
    } cases[] = {
        {rt::Date::from_ymd(2024, 2, 28), 1, rt::Date::from_ymd(2024, 2, 29)},
        {rt::Date::from_ymd(2025, 2, 28), 1, rt::Date::from_ymd(2025, 3, 1)},
        {rt::Date::from_ymd(2025, 12, 31), 1, rt::Date::from_ymd(2026, 1, 1)},
        {rt::Date::from_ymd(2026, 3, 1), -1, rt::Date::from_ymd(2026, 2, 28)},
        {rt::Date::from_ymd(2026, 1, 1), 365, rt::Date::from_ymd(2027, 1, 1)},
        {rt::Date::from_ymd(9999, 12, 31), 1, rt::Date()},  // off the calendar
        {rt::Date::from_ymd(1, 1, 1), -1, rt::Date()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.from + c.days, c.to) << c.from.dtos() << " + " << c.days;
        if (!c.to.empty()) {
            EXPECT_EQ(c.to - c.from, c.days);
            EXPECT_EQ(c.to - c.days, c.from);
        }
    }
}

TEST(Date, LeapYearsAndMonthLengths) {
    struct Case {
        int y;
        bool leap;
    } cases[] = {{1600, true}, {1700, false}, {1900, false}, {2000, true}, {2024, true}, {2026, false}, {2100, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(rt::is_leap_year(c.y), c.leap) << c.y;
        EXPECT_EQ(rt::days_in_month(c.y, 2), c.leap ? 29 : 28) << c.y;
    }
    EXPECT_EQ(rt::days_in_month(2026, 4), 30);
    EXPECT_EQ(rt::days_in_month(2026, 12), 31);
    EXPECT_EQ(rt::days_in_month(2026, 13), 0);
}

TEST(DateFormat, CenturyOnAndOff) {
    const rt::DateFormat century{"yyyy.mm.dd"}, plain{"yy.mm.dd"};
    struct Case {
        rt::Date d;
        const char* with_century;
        const char* without;
    } cases[] = {
        {rt::Date::from_ymd(2026, 1, 2), "2026.01.02", "26.01.02"},
        {rt::Date::from_ymd(1999, 12, 31), "1999.12.31", "99.12.31"},
        {rt::Date::from_ymd(5, 6, 7), "0005.06.07", "05.06.07"},
        {rt::Date(), "          ", "        "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(century.format(c.d), c.with_century);
        EXPECT_EQ(plain.format(c.d), c.without);
        EXPECT_EQ(century.parse(c.with_century), c.d) << c.with_century;
    }
    EXPECT_EQ(rt::DateFormat{}.pattern, "yy.mm.dd");
}

TEST(DateFormat, ReadingText) {
    const rt::DateFormat century{"yyyy.mm.dd"}, plain{"yy.mm.dd"};
    struct Case {
        const rt::DateFormat& f;
        const char* text;
        rt::Date want;
    } cases[] = {
        {century, "2026.01.02", rt::Date::from_ymd(2026, 1, 2)},
        {century, "2024.02.29", rt::Date::from_ymd(2024, 2, 29)},
        {century, "2026.02.29", rt::Date()},
        {century, "2026.13.01", rt::Date()},
        {century, "    .  .  ", rt::Date()},
        {century, "", rt::Date()},
        {century, "20x6.01.02", rt::Date()},
        {plain, "26.01.02", rt::Date::from_ymd(1926, 1, 2)},  // two-digit years fall in 1900..1999
        {plain, "99.12.31", rt::Date::from_ymd(1999, 12, 31)},
        {plain, "  .  .  ", rt::Date()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f.parse(c.text), c.want) << c.f.pattern << " " << c.text;
}

}  // namespace
