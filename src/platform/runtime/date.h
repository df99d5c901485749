#pragma once
// The runtime's date: a day of the Gregorian calendar or the empty date.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::rt {

class Date {
public:
    Date() = default;  // the empty date
    static Date from_ymd(int year, int month, int day);  // empty when the day does not exist
    static Date from_day_number(std::int64_t jdn);       // Julian day number; 0 gives the empty date
    // "yyyymmdd"; blanks or anything unreadable give the empty date.
    static Date from_dtos(std::string_view s);

    bool empty() const { return jdn_ == 0; }
    std::int64_t day_number() const { return jdn_; }
    int year() const;
    int month() const;
    int day() const;
    // 1 = Sunday … 7 = Saturday; 0 for the empty date.
    int dow() const;
    // "yyyymmdd", eight blanks for the empty date.
    std::string dtos() const;

    Date operator+(std::int64_t days) const;
    Date operator-(std::int64_t days) const { return *this + (-days); }
    std::int64_t operator-(Date other) const { return jdn_ - other.jdn_; }
    auto operator<=>(const Date&) const = default;

private:
    std::int64_t jdn_ = 0;
};

bool is_leap_year(int year);
int days_in_month(int year, int month);

// Date format of the run: "yyyy.mm.dd" with the century on, "yy.mm.dd" without.
struct DateFormat {
    std::string pattern = "yy.mm.dd";
    // Renders by the pattern (letters y, m, d); the empty date as blanks of the pattern's length.
    std::string format(Date d) const;
    // Reads by the pattern; a two-digit year is taken in 1900..1999 as the runtime does by default.
    Date parse(std::string_view s) const;
};

}  // namespace qrv::rt
