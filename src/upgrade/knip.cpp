#include <cmath>
#include <functional>

#include "lib/tables/table_access.h"
#include "lib/values/numbers.h"
#include "lib/values/taxids.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "upgrade/module_routines.h"

namespace qrv::upgrade {

namespace {

// The fourteen counters of a tax number's row stand at these positions of "ksef_nip.dbf".
constexpr int kFirstCounter = 16;
constexpr int kLastCounter = 29;
const char* const kTotalsNip = "0000000000";

// Exact comparison of stored text: trailing blanks do not count.
bool is(const table::WorkArea& a, std::string_view field, std::string_view value) {
    return lib::rtrim(a.value(field).str()) == lib::rtrim(std::string(value));
}

// xBase's `$`: an empty code is never a member.
bool occurs_in(const std::string& code, std::string_view list) {
    return !code.empty() && list.find(code) != std::string_view::npos;
}

bool near_zero(double x) { return std::fabs(x) < lib::prog_zera; }

class Counter {
public:
    Counter(Session& s, table::WorkArea& knip) : s_(s), knip_(knip) {}

    // Adds one to `field` on the row of `nip`, adding the row when the number has none.
    void count(const std::string& nip, std::string_view field) {
        if (!(knip_.seek(rt::Value(nip), false) && knip_.found())) {
            table::WorkArea* source = s_.workspace.current();
            s_.workspace.select(knip_.alias());
            if (!lib::REK_ADD(s_)) {
                throw rt::RuntimeError("Cannot add a row to ksef_nip.dbf", rt::kGenWrite, knip_.path().string(),
                                       "PREPARE_KNIP");
            }
            knip_.put("nip", rt::Value(nip));
            if (source != nullptr) s_.workspace.select(source->alias());
        }
        knip_.put(field, rt::Value(knip_.value(field).num() + 1));
    }

private:
    Session& s_;
    table::WorkArea& knip_;
};

// The tax number of a source record when it is a valid one, else "".
std::string valid_nip(const table::WorkArea& a, std::string_view field) {
    std::string n = lib::ONLY_NUM(a.value(field).str());
    return lib::NIP_OK(n, true) ? n : std::string();
}

// One pass over a company table; a table that cannot be opened is passed over, so no other table's
// records are counted in its place.
void pass(Session& s, const std::string& dir, std::string_view file, std::string_view alias,
          const std::function<void(table::WorkArea&)>& each) {
    if (!lib::OTWORZ(s, dir, file, alias)) return;
    table::WorkArea& a = s.workspace.select(alias);
    for (a.go_top(); !a.eof(); a.skip()) each(a);
    lib::ZAMKNIJ(s, alias);
}

// A source whose records count on the row of `nip_field` when its date falls in 2024 or later.
void dated_pass(Session& s, Counter& counter, const std::string& dir, std::string_view file, std::string_view alias,
                std::string_view nip_field, std::string_view date_field,
                const std::function<const char*(table::WorkArea&)>& counter_of) {
    pass(s, dir, file, alias, [&](table::WorkArea& a) {
        if (lib::rtrim(a.value(nip_field).str()).empty()) return;
        if (a.value(date_field).date().year() < 2024) return;
        const std::string n = valid_nip(a, nip_field);
        if (n.empty()) return;
        const char* field = counter_of(a);
        if (field != nullptr) counter.count(n, field);
    });
}

// The kinds after the stock-ledger and purchase rules, in the order they are tried.
const char* document_counter(const table::WorkArea& d) {
    if (is(d, "tm", "B")) return "pal";
    if (is(d, "tm", "L")) return "lea";
    if (is(d, "tm", "U")) return "pzu";
    if (is(d, "tk", "I")) return "inn";
    return nullptr;
}

}  // namespace

void PREPARE_KNIP(Session& s, const std::string& cFirmDir) {
    if (!lib::OTWORZ(s, cFirmDir, "ksef_nip.dbf", "knip", "nip")) {
        throw rt::RuntimeError("Cannot open ksef_nip.dbf with its tag nip", rt::kGenOpen, cFirmDir + "ksef_nip.dbf",
                               "PREPARE_KNIP");
    }
    table::WorkArea& knip = s.workspace.select("knip");
    if (knip.field_count() < kLastCounter) {
        throw rt::RuntimeError("ksef_nip.dbf lacks the counter fields", rt::kGenCorruption, knip.path().string(),
                               "PREPARE_KNIP");
    }

    // The counts go onto what the rows hold: the tallies of the purchase invoices that the company
    // upgrade keeps in the same fields (STA among them, which no pass here counts) stay. Each run
    // brings its own totals row; the totals go to the first row in tax-number order.
    knip.append_blank();
    knip.put("nip", rt::Value(kTotalsNip));

    Counter counter(s, knip);
    pass(s, cFirmDir, "ks_dok.dbf", "dok", [&](table::WorkArea& d) {
        const std::string tk = d.value("tk").str();
        if (occurs_in(tk, "PRW")) return;
        const std::string n = valid_nip(d, "nip");
        if (n.empty()) return;
        if (occurs_in(d.value("p35").str(), "NMDZSTA")) return;
        if (is(d, "tm", "Z") && is(d, "typr", "M")) {
            counter.count(n, "mrl");
        } else if (is(d, "tk", "Z")) {
            const double k1 = d.value("kwota1").num(), k2 = d.value("kwota2").num();
            if (near_zero(k1 - k2) && std::fabs(k1) > lib::prog_zera) {
                counter.count(n, "ubo");
            } else {
                counter.count(n, "tow");
                if (std::fabs(k2) > lib::prog_zera) counter.count(n, "ubo");
            }
        } else if (const char* field = document_counter(d)) {
            counter.count(n, field);
        }
    });
    dated_pass(s, counter, cFirmDir, "ks_mag.dbf", "mg", "nip", "data", [](table::WorkArea& a) -> const char* {
        if (is(a, "rodzaj", "K")) return nullptr;
        return is(a, "rodzaj", "T") ? "mtp" : "mru";
    });
    pass(s, cFirmDir, "mtua.dbf", "mtua", [&](table::WorkArea& a) {
        if (!is(a, "typ", "1")) return;
        const std::string n = valid_nip(a, "nip");
        if (!n.empty()) counter.count(n, "mtz");
    });
    dated_pass(s, counter, cFirmDir, "ks_auto.dbf", "mag", "nip_z", "data_z", [](table::WorkArea&) { return "mag"; });
    dated_pass(s, counter, cFirmDir, "st_fn.dbf", "stf", "nip", "data", [](table::WorkArea&) { return "sti"; });
    dated_pass(s, counter, cFirmDir, "st_en.dbf", "ste", "nip", "data_zak", [](table::WorkArea&) { return "sts"; });

    // Totals of the counters over every row after the first in tax-number order.
    s.workspace.select("knip");
    double sums[kLastCounter - kFirstCounter + 1] = {};
    knip.go_top();
    for (knip.skip(); !knip.eof(); knip.skip()) {
        for (int f = kFirstCounter; f <= kLastCounter; ++f) sums[f - kFirstCounter] += knip.field_get(f).num();
    }
    knip.go_top();
    for (int f = kFirstCounter; f <= kLastCounter; ++f) knip.field_put(f, rt::Value(sums[f - kFirstCounter]));
    lib::ZAMKNIJ(s, "knip");
}

}  // namespace qrv::upgrade
