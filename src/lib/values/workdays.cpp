#include "lib/values/workdays.h"

#include <string>

#include "lib/values/numbers.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"

namespace qrv::lib {

namespace {

constexpr std::string_view kHolidays = ",0101,0106,0501,0503,1101,0815,1111,1224,1225,1226,";
// Before 2011 neither 6 January nor 24 December was a day off.
constexpr std::string_view kHolidaysTo2010 = ",0101,0501,0503,1101,0815,1111,1225,1226,";

std::string mmdd(rt::Date d) { return d.dtos().substr(4, 4); }

// The fixed list followed by the movable holidays of the year.
std::string holidays(std::string_view fixed, int year) {
    std::string list(fixed);
    const rt::Date easter = easter_sunday(year);
    for (int after : {0, 1, 49, 60}) list += mmdd(easter + after) + ",";
    return list;
}

bool listed(const std::string& list, rt::Date d) { return list.find("," + mmdd(d) + ",") != std::string::npos; }

}  // namespace

rt::Date easter_sunday(int y) {
    const int a = y % 19, b = y % 4, c = y % 7;
    const int d = (19 * a + 24) % 30;
    const int e = (2 * b + 4 * c + 6 * d + 5) % 7;
    if (22 + d + e <= 31) return rt::Date::from_ymd(y, 3, 22 + d + e);
    if (d == 29 && e == 6) return rt::Date::from_ymd(y, 4, 19);
    if (d == 28 && e == 6 && a > 10) return rt::Date::from_ymd(y, 4, 18);
    return rt::Date::from_ymd(y, 4, d + e - 9);
}

bool OK_DAY(rt::Date d) {
    if (d.empty()) return false;
    if (d.dow() == 1 || d.dow() == 7) return false;
    return !listed(holidays(kHolidays, d.year()), d);
}

rt::Date RMC_TERMIN(const rt::Value& period, std::optional<double> day, bool backwards, std::string_view roczek) {
    std::string code;
    double dd = 0;
    if (period.is_date()) {
        const rt::Date d = period.date();
        if (d.empty()) return d;
        code = d.dtos().substr(0, 6);
        dd = d.day();
    } else {
        if (!day) {
            rt::RuntimeError e("Argument error", rt::kGenArgument);
            e.operation = "RMC_TERMIN";
            throw e;
        }
        dd = *day;
        if (period.is_num()) {
            const double n = period.num();
            const double year = VAL(roczek);
            if (n < 0.001) code = rt::STRZERO(year, 4) + "01";
            else if (n < 13) code = rt::STRZERO(year, 4) + rt::STRZERO(C_INT(n), 2);
            else code = rt::STRZERO(year + 1, 4) + "01";
        } else {
            code = period.str();
        }
    }
    const int year = static_cast<int>(VAL(code.substr(0, 4)));
    rt::Date candidate = rt::Date::from_dtos(code + rt::STRZERO(dd, 2));
    if (candidate.empty()) return candidate;
    if (candidate.dow() == 1) candidate = candidate + (backwards ? -2 : 1);
    else if (candidate.dow() == 7) candidate = candidate + (backwards ? -1 : 2);
    const std::string list = holidays(year > 2010 ? kHolidays : kHolidaysTo2010, year);
    if (listed(list, candidate))
        return RMC_TERMIN(rt::Value(candidate + (backwards ? -1 : 1)), std::nullopt, backwards, roczek);
    return candidate;
}

}  // namespace qrv::lib
