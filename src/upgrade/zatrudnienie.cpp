#include <algorithm>
#include <vector>

#include "lib/values/texts.h"
#include "upgrade/module_routines.h"

namespace qrv::upgrade {

namespace {

struct Period {
    rt::Date start, end;
    bool operator==(const Period&) const = default;
};

// Going from the last period down to the second, drops a period equal to the one before it.
void drop_repeats(std::vector<Period>& p) {
    for (std::size_t i = p.size(); i-- > 1;) {
        if (p[i] == p[i - 1]) p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::vector<Period> read_periods(Session& s, std::string_view cLpp) {
    table::WorkArea* before = s.workspace.current();
    const std::string before_alias = before ? before->alias() : std::string();
    const std::uint32_t before_rec = before ? before->recno() : 0;

    table::WorkArea& pa = s.workspace.select("pa");
    const std::uint32_t pa_rec = pa.recno();
    const std::string pa_order = pa.ord_set_focus("ppp");

    std::vector<Period> periods;
    const std::string key = lib::rtrim(std::string(cLpp));
    if (pa.seek(rt::Value(std::string(cLpp)), false) && pa.found()) {
        while (!pa.eof() && lib::rtrim(pa.value("lpp_p").str()) == key) {
            const rt::Date start = pa.value("p5").date();
            if (!start.empty()) periods.push_back({start, pa.value("p6").date()});
            pa.skip();
        }
    }

    pa.ord_set_focus(pa_order);
    pa.go_to(pa_rec);
    if (!before_alias.empty() && s.workspace.used(before_alias)) {
        s.workspace.select(before_alias).go_to(before_rec);
    }
    return periods;
}

}  // namespace

std::vector<int> USTAL_ZATRUDNIENIE(Session& s, std::string_view cLpp, std::string_view cRok) {
    std::vector<Period> p = read_periods(s, cLpp);
    const rt::Date open_end = rt::Date::from_ymd(2100, 12, 31);
    for (Period& x : p) {
        if (x.end.empty()) x.end = open_end;
    }

    // x before y when x starts and ends no later than y. That relation leaves a period nested in
    // another unordered; ordering by start, then end, agrees with it wherever it decides.
    std::sort(p.begin(), p.end(),
              [](const Period& a, const Period& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    drop_repeats(p);

    // Cut overlaps. A period lying wholly inside the one before it is taken into that one: cutting
    // the outer period at the inner one's start would lose the years after the inner one ends.
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i].start > p[i - 1].start && p[i].end < p[i - 1].end) {
            p[i] = p[i - 1];
        } else if (p[i].start < p[i - 1].end) {
            p[i - 1].end = p[i].start - 1;
        }
    }
    drop_repeats(p);

    // Join periods that touch, from the last down to the second.
    for (std::size_t i = p.size(); i-- > 1;) {
        const std::int64_t gap = p[i].start - p[i - 1].end;
        if (gap >= -1 && gap <= 1) {
            p[i - 1].end = p[i].end;
            p[i].start = p[i - 1].start;
        }
    }
    std::stable_sort(p.begin(), p.end(), [](const Period& a, const Period& b) { return a.start < b.start; });
    drop_repeats(p);

    const double last_year = lib::VAL(cRok);
    std::vector<int> years;
    for (const Period& x : p) {
        const int to = static_cast<int>(std::min<double>(x.end.year(), last_year));
        for (int y = x.start.year(); y <= to; ++y) {
            if (std::find(years.begin(), years.end(), y) == years.end()) years.push_back(y);
        }
    }
    return years;
}

}  // namespace qrv::upgrade
