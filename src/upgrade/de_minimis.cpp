#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "lib/values/numbers.h"
#include "platform/runtime/error.h"
#include "upgrade/module_routines.h"

namespace qrv::upgrade {

namespace {

struct RateFrom {
    const char* from;  // yyyymmdd
    double percent;
};

// Reference base rates, newest first: the row in force on a date is the first one not after it.
constexpr std::array<RateFrom, 19> kBaseRates{{
    {"20160101", 1.83}, {"20150601", 1.76}, {"20150101", 2.16}, {"20140101", 2.75}, {"20130701", 3.18},
    {"20130401", 3.9},  {"20130101", 4.8},  {"20120101", 4.91}, {"20110101", 4.26}, {"20100101", 4.49},
    {"20090601", 4.53}, {"20090101", 6.78}, {"20080701", 6.42}, {"20080101", 6.42}, {"20070101", 5.94},
    {"20060101", 5.56}, {"20050601", 6.24}, {"20050101", 7.62}, {"20040921", 9.46},
}};

// Loan margins in basis points: rows are rating categories from the strongest, columns the
// collateralisation high, normal, low.
constexpr int kMargins[5][3] = {
    {60, 75, 100}, {75, 100, 220}, {100, 220, 400}, {220, 400, 650}, {400, 650, 1000},
};

void require_finite(double x, const char* what) {
    if (!std::isfinite(x)) {
        rt::RuntimeError e(std::string("De minimis aid: the ") + what + " is not a number", rt::kGenArgument,
                           {}, "OBLICZ_DE_MINIMIS");
        throw e;
    }
}

int matrix_index(const rt::Value& v, int size, const char* what) {
    if (!v.is_num() || !std::isfinite(v.num()) || v.num() != std::floor(v.num()) || v.num() < 1 ||
        v.num() > size) {
        throw rt::RuntimeError(std::string("De minimis aid: the margin ") + what + " must be a whole number from 1 to " +
                                   std::to_string(size),
                               rt::kGenBound, {}, "OBLICZ_DE_MINIMIS");
    }
    return static_cast<int>(v.num()) - 1;
}

}  // namespace

double OBLICZ_DE_MINIMIS(double amount, double instalment_pct, double rate_pct, rt::Date data,
                         const rt::Value& column, const rt::Value& row, const rt::Value& fixed_margin) {
    // A date before the first rate in force gives no aid, whatever the amounts.
    if (data.empty() || data < rt::Date::from_ymd(2008, 7, 1)) return 0;
    require_finite(amount, "amount");
    require_finite(instalment_pct, "instalment percentage");
    require_finite(rate_pct, "interest percentage");
    if (amount < 10 || instalment_pct < 1 || rate_pct < 1) return 0;

    double base = 0;
    for (const RateFrom& r : kBaseRates) {
        if (rt::Date::from_dtos(r.from) <= data) {
            base = r.percent;
            break;
        }
    }
    instalment_pct /= 100;
    rate_pct /= 100;
    base /= 100;

    if (!fixed_margin.is_logical()) {
        throw rt::RuntimeError("De minimis aid: the fixed-margin flag must be logical", rt::kGenArgument, {},
                               "OBLICZ_DE_MINIMIS");
    }
    double margin = 0.04;
    if (!fixed_margin.logical()) {
        const int r = matrix_index(row, 5, "row");
        const int c = matrix_index(column, 3, "column");
        margin = kMargins[r][c] / 100.0 / 100.0;
    }

    const double instalment = lib::ROUND2(amount * instalment_pct);
    if (instalment < 1) return 0;

    // Equal instalments and the remainder; at least 1 % of the amount each, so at most about a
    // hundred of them.
    std::vector<double> schedule;
    double paid = 0;
    for (;;) {
        if (paid + instalment >= amount - 0.009) {
            schedule.push_back(std::max(amount - paid, 0.0));
            break;
        }
        schedule.push_back(instalment);
        paid += instalment;
    }

    const double d = 1 / ((1 + base) + margin);
    const double x = lib::ROUND2(amount * rate_pct * d);
    double y = 0;
    double power = 1;
    for (double part : schedule) {
        power *= d;
        y += part * rate_pct * power;
    }
    return std::max(x - y, 0.0);
}

}  // namespace qrv::upgrade
