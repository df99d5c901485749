#include "lib/values/periods.h"

#include "lib/values/numbers.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"

namespace qrv::lib {

namespace {

int year_of_books(std::string_view roczek) { return static_cast<int>(VAL(roczek)); }

// Whole part of a number read from a slice of a text (positions past the end read as nothing).
int number_at(std::string_view s, std::size_t from, std::size_t len) {
    if (from >= s.size()) return 0;
    return static_cast<int>(VAL(s.substr(from, len)));
}

rt::Date first_of(int year, int month) { return rt::Date::from_ymd(year, month, 1); }

// The day before the first day of a month; empty when that month does not exist.
rt::Date day_before(rt::Date first) { return first.empty() ? first : first - 1; }

rt::Date last_of(int year, int month) {
    if (month == 12) return rt::Date::from_ymd(year, 12, 31);
    return day_before(first_of(year, month + 1));
}

[[noreturn]] void wrong_type(const char* routine) {
    rt::RuntimeError e("Argument error", rt::kGenArgument);
    e.operation = routine;
    throw e;
}

// The year limit of typed dates, as four characters.
std::string year_limit(std::string_view roczek) { return rt::STR(year_of_books(roczek) + 3, 4); }

bool between(std::string_view s, std::string_view lo, std::string_view hi) { return s >= lo && s <= hi; }

}  // namespace

std::string PLUS_RMC(std::string_view rmc, double n) {
    const double y = number_at(rmc, 0, 4);
    const double m = number_at(rmc, 4, 2);
    const double k = (y - 1) * 12 + m + n;
    double y2 = C_INT(k / 12) + 1;
    double m2 = k - (y2 - 1) * 12;
    if (m2 == 0) {
        y2 -= 1;
        m2 = 12;
    }
    return rt::STRZERO(y2, 4) + rt::STRZERO(m2, 2);
}

rt::Date R_LAST_DAY(std::string_view rmc) {
    const std::string next = PLUS_RMC(rmc, 1);
    return day_before(first_of(number_at(next, 0, 4), number_at(next, 4, 2)));
}

rt::Date LAST_DAY(const rt::Value& month, std::string_view roczek) {
    if (month.is_date()) {
        const rt::Date d = month.date();
        return d.empty() ? d : last_of(d.year(), d.month());
    }
    double n = 0;
    if (month.is_char()) {
        const std::string& s = month.str();
        if (is_blank(s)) return {};
        if (s.size() == 8) return last_of(number_at(s, 0, 4), number_at(s, 4, 2));
        if (s.size() == 6) return R_LAST_DAY(s);
        if (s.size() != 2) return {};
        n = VAL(s);
    } else if (month.is_num()) {
        n = month.num();
    } else {
        return {};
    }
    const int year = year_of_books(roczek);
    if (n == 12) return rt::Date::from_ymd(year, 12, 31);
    if (n == 0) return rt::Date::from_ymd(year - 1, 12, 31);
    if (n < 1 || n > 11) return {};  // no month follows it
    return day_before(first_of(year, static_cast<int>(n) + 1));
}

rt::Date FIRST_DAY(const rt::Value& month, std::string_view roczek) {
    if (month.is_date()) {
        const rt::Date d = month.date();
        return d.empty() ? d : first_of(d.year(), d.month());
    }
    double n = 0;
    if (month.is_char() && month.str().size() == 2) {
        n = VAL(month.str());
    } else if (month.is_num()) {
        n = month.num();
    } else if (month.is_char() && month.str().size() == 6) {
        return first_of(number_at(month.str(), 0, 4), number_at(month.str(), 4, 2));
    } else {
        return {};
    }
    int year = year_of_books(roczek);
    if (n > 12) {
        year += 1;
        n -= 12;
    } else if (n < 1) {
        year -= 1;
        n += 12;
    }
    if (n < 1 || n > 12) return {};
    return first_of(year, static_cast<int>(n));
}

int MAXDAY(const rt::Value& month, std::string_view roczek) { return LAST_DAY(month, roczek).day(); }

std::string D_TORMC(rt::Date d) { return d.empty() ? std::string(6, ' ') : d.dtos().substr(0, 6); }

namespace {

// YYYY, MM, DD checked by their ranges as texts; the date they name (empty when no such day).
bool reading_holds(std::string_view y, std::string_view m, std::string_view d, std::string_view lo_year,
                   std::string_view hi_year) {
    return between(y, lo_year, hi_year) && between(m, "01", "12") && between(d, "01", "31");
}

rt::Date date_of(std::string_view yyyy, std::string_view mm, std::string_view dd) {
    return rt::Date::from_dtos(std::string(yyyy) + std::string(mm) + std::string(dd));
}

}  // namespace

rt::Date IS_DATA(const rt::Value& x, std::string_view roczek) {
    if (x.is_date()) return x.date();
    if (!x.is_char()) wrong_type("IS_DATA");
    const std::string_view s = x.str();
    if (s.size() != 8) return {};
    const std::string limit = year_limit(roczek);
    if (reading_holds(s.substr(0, 4), s.substr(4, 2), s.substr(6, 2), "1950", limit))
        return date_of(s.substr(0, 4), s.substr(4, 2), s.substr(6, 2));
    if (reading_holds(s.substr(4, 4), s.substr(2, 2), s.substr(0, 2), "1950", limit))
        return date_of(s.substr(4, 4), s.substr(2, 2), s.substr(0, 2));
    return {};
}

rt::Date NAPIS_TO_D(std::string_view text, std::string_view roczek) {
    const std::string d = ONLY_NUM(alltrim(text));
    if (d.size() < 6 || d.size() > 8) return {};
    if (d.size() == 8) return IS_DATA(rt::Value(d), roczek);
    if (d.size() == 7) {
        const rt::Date day_first = IS_DATA(rt::Value("0" + d), roczek);
        if (!day_first.empty()) return day_first;
        return IS_DATA(rt::Value(d.substr(0, 6) + "0" + d.substr(6)), roczek);
    }
    const std::string lim2 = year_limit(roczek).substr(2, 2);
    const std::string_view v = d;
    const std::string_view a = v.substr(0, 2), b = v.substr(2, 2), c = v.substr(4, 2);
    // YYMMDD before DDMMYY, this century before the last; the first reading that holds decides.
    const struct {
        std::string_view yy, mm, dd, lo, hi, century;
    } readings[] = {
        {a, b, c, "00", lim2, "20"},
        {a, b, c, "50", "99", "19"},
        {c, b, a, "00", lim2, "20"},
        {c, b, a, "50", "99", "19"},
    };
    for (const auto& r : readings)
        if (reading_holds(r.yy, r.mm, r.dd, r.lo, r.hi)) return date_of(std::string(r.century) + std::string(r.yy), r.mm, r.dd);
    return {};
}

}  // namespace qrv::lib
