#include "platform/runtime/date.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qrv::rt {

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

Date Date::from_ymd(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return Date();
    // Julian day number of a Gregorian date (Fliegel and Van Flandern).
    std::int64_t a = (14 - m) / 12;
    std::int64_t yy = y + 4800 - a;
    std::int64_t mm = m + 12 * a - 3;
    Date r;
    r.jdn_ = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    return r;
}

Date Date::from_day_number(std::int64_t jdn) {
    Date r;
    // Only days that map back to years 1..9999 exist.
    if (jdn < 1721426 || jdn > 5373484) return r;
    r.jdn_ = jdn;
    return r;
}

namespace {
struct Ymd {
    int y, m, d;
};
Ymd civil(std::int64_t jdn) {
    std::int64_t a = jdn + 32044;
    std::int64_t b = (4 * a + 3) / 146097;
    std::int64_t c = a - 146097 * b / 4;
    std::int64_t d = (4 * c + 3) / 1461;
    std::int64_t e = c - 1461 * d / 4;
    std::int64_t m = (5 * e + 2) / 153;
    return {static_cast<int>(100 * b + d - 4800 + m / 10), static_cast<int>(m + 3 - 12 * (m / 10)),
            static_cast<int>(e - (153 * m + 2) / 5 + 1)};
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}
}  // namespace

int Date::year() const { return empty() ? 0 : civil(jdn_).y; }
int Date::month() const { return empty() ? 0 : civil(jdn_).m; }
int Date::day() const { return empty() ? 0 : civil(jdn_).d; }
int Date::dow() const { return empty() ? 0 : static_cast<int>((jdn_ + 1) % 7) + 1; }

std::string Date::dtos() const {
    if (empty()) return std::string(8, ' ');
    Ymd c = civil(jdn_);
    if (c.y < 0 || c.y > 9999) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.y, c.m, c.d);
        return buf;
    }
    // Every date written to a table passes here: digits by hand rather than through printf.
    std::string out(8, '0');
    for (int i = 3, y = c.y; i >= 0; --i, y /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
    out[4] = static_cast<char>('0' + c.m / 10);
    out[5] = static_cast<char>('0' + c.m % 10);
    out[6] = static_cast<char>('0' + c.d / 10);
    out[7] = static_cast<char>('0' + c.d % 10);
    return out;
}

Date Date::from_dtos(std::string_view s) {
    if (s.size() != 8) return Date();
    // Every date field read passes here: its eight bytes tested as one word (a digit's high half
    // is 3 and its low half does not pass 9).
    std::uint64_t x;
    std::memcpy(&x, s.data(), 8);
    if ((((x & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
         (((x & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL)) != 0)
        return Date();
    auto digit = [&s](std::size_t k) { return s[k] - '0'; };
    return from_ymd(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3), digit(4) * 10 + digit(5),
                    digit(6) * 10 + digit(7));
}

Date Date::operator+(std::int64_t days) const {
    if (empty()) return *this;
    return from_day_number(jdn_ + days);
}

std::string DateFormat::format(Date d) const {
    if (d.empty()) return std::string(pattern.size(), ' ');
    std::string out = pattern;
    int y = d.year(), m = d.month(), dd = d.day();
    // Fill each run of a pattern letter from the right with the value's digits.
    auto fill = [&](char letter, int value) {
        for (std::size_t i = out.size(); i-- > 0;) {
            if (std::tolower(static_cast<unsigned char>(pattern[i])) != letter) continue;
            out[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    fill('y', y);
    fill('m', m);
    fill('d', dd);
    return out;
}

Date DateFormat::parse(std::string_view s) const {
    std::string y, m, d;
    for (std::size_t i = 0; i < pattern.size() && i < s.size(); ++i) {
        char p = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
        if (p == 'y') y += s[i];
        else if (p == 'm') m += s[i];
        else if (p == 'd') d += s[i];
    }
    auto trim = [](std::string& t) {
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        while (!t.empty() && t.back() == ' ') t.pop_back();
    };
    trim(y);
    trim(m);
    trim(d);
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return Date();
    int year = to_int(y);
    if (y.size() <= 2) year += 1900;
    return Date::from_ymd(year, to_int(m), to_int(d));
}

}  // namespace qrv::rt
