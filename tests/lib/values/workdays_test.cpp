#include <gtest/gtest.h>

#include "lib/values/workdays.h"
#include "platform/runtime/error.h"

using namespace qrv::lib;
using qrv::rt::Date;
using qrv::rt::Value;

namespace {
Date ymd(int y, int m, int d) { return Date::from_ymd(y, m, d); }
}  // namespace

TEST(Workdays, EasterSunday) {
    const struct {
        int year;
        Date out;
    } cases[] = {
        {2024, ymd(2024, 3, 31)}, {2025, ymd(2025, 4, 20)}, {2026, ymd(2026, 4, 5)},  {2027, ymd(2027, 3, 28)},
        {1954, ymd(1954, 4, 18)}, {2049, ymd(2049, 4, 18)}, {1981, ymd(1981, 4, 19)}, {2076, ymd(2076, 4, 19)},
        {1943, ymd(1943, 4, 25)}, {2038, ymd(2038, 4, 25)},
    };
    for (const auto& c : cases) EXPECT_EQ(easter_sunday(c.year), c.out) << c.year;
}

TEST(Workdays, WorkingDay) {
    const struct {
        Date d;
        bool ok;
    } cases[] = {
        {ymd(2026, 4, 6), false},   {ymd(2026, 6, 4), false},  {ymd(2026, 5, 24), false},  // Easter +1, +60, +49
        {ymd(2010, 12, 24), false}, {ymd(2010, 1, 6), false},  {ymd(2026, 6, 5), true},
        {ymd(2026, 5, 2), false},   {ymd(2026, 5, 3), false},  {ymd(2026, 8, 14), true},
        {ymd(2026, 11, 11), false}, {ymd(2026, 4, 7), true},   {Date(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(OK_DAY(c.d), c.ok) << c.d.dtos();
}

TEST(Workdays, DueDates) {
    const struct {
        Value period;
        std::optional<double> day;
        bool back;
        Date out;
    } cases[] = {
        {Value("202403"), 30, false, ymd(2024, 4, 2)},   {Value("202403"), 30, true, ymd(2024, 3, 29)},
        {Value("202412"), 24, false, ymd(2024, 12, 27)}, {Value("201012"), 24, false, ymd(2010, 12, 24)},
        {Value("201101"), 6, false, ymd(2011, 1, 7)},    {Value("201001"), 6, false, ymd(2010, 1, 6)},
        {Value("202604"), 5, false, ymd(2026, 4, 7)},    {Value("202604"), 5, true, ymd(2026, 4, 3)},
        {Value("202606"), 4, false, ymd(2026, 6, 5)},    {Value("202606"), 4, true, ymd(2026, 6, 3)},
        {Value(5), 3, false, ymd(2026, 5, 4)},           {Value(5), 1, true, ymd(2026, 4, 30)},
        {Value(13), 1, false, ymd(2027, 1, 4)},          {Value(0), 15, false, ymd(2026, 1, 15)},
        {Value("202402"), 30, false, Date()},            {Value(ymd(2026, 11, 1)), std::nullopt, false, ymd(2026, 11, 2)},
        {Value(ymd(2026, 11, 1)), std::nullopt, true, ymd(2026, 10, 30)},
        {Value("202212"), 31, false, ymd(2023, 1, 2)},  // Saturday 31 December: into the next year
        {Value(ymd(2026, 11, 1)), 20, false, ymd(2026, 11, 2)},  // a date's own day wins
        {Value(Date()), std::nullopt, false, Date()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RMC_TERMIN(c.period, c.day, c.back, "2026"), c.out) << c.period.to_text() << " " << c.day.value_or(-1);
    EXPECT_THROW(RMC_TERMIN(Value("202403"), std::nullopt, false, "2026"), qrv::rt::RuntimeError);
}
