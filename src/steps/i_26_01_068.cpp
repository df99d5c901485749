/*
 * Recomputes the KSeF purchase invoices flagged in all_zw. Each line's amounts are rebuilt from
 * its quantity, price and rate, and summed per rate code into a RateEntry list. rebuild_header
 * then rounds those sums per rate and rewrites the header's rate breakdown, its totals and a
 * single cost category from them. Each header's flag is cleared once its lines are done.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/values/numbers.h"
#include "lib/values/texts.h"
#include "platform/text/codepage.h"
#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// One rate code's running sums over an invoice's lines; rebuild_header later overwrites vat and
// either net or gross.
struct RateEntry {
    std::string code;
    double net = 0, gross = 0, vat = 0;
};

// "ZW" for an exempt line, else its percentage as a whole number ("23", "0").
std::string line_rate_code(const table::WorkArea& line) {
    const std::string ptu = line.value("ptu").str();
    if (rate_code(ptu) == "ZW") return "ZW";
    // The percentage rounded to a whole number, so " 8 " gives "8" and matches the codes that
    // rebuild_header looks for.
    return std::to_string(static_cast<long long>(lib::ROUND2(rate_percent(ptu), 0)));
}

// The line's amounts from quantity, price and rate; its entry of the rate list gets them.
void recompute_line(table::WorkArea& line, std::vector<RateEntry>& rates) {
    const double rate = rate_percent(line.value("ptu").str());
    double netto, vat, brutto;
    // A line with a net unit price is computed from it, and any other line from its gross price.
    // Example: quantity 2 at net 10.00 and "23" gives 20.00, 4.60 and 24.60; quantity 1 at gross
    // 123.00 gives VAT 23.00 and net 100.00.
    if (std::fabs(num(line, "cenan")) > prog_zera) {
        netto = lib::ROUND2(num(line, "ilosc") * num(line, "cenan"));
        vat = lib::ROUND2(netto * rate / 100);
        brutto = netto + vat;
    } else {
        brutto = lib::ROUND2(num(line, "ilosc") * num(line, "cenab"));
        vat = lib::ROUND2(brutto * rate / (100 + rate));
        netto = brutto - vat;
    }
    line.put("netto", rt::Value(netto));
    line.put("vat", rt::Value(vat));
    line.put("brutto", rt::Value(brutto));
    line.put("ilosc_u", line.value("ilosc"));
    line.put("netto_u", rt::Value(netto));
    line.put("vat_u", rt::Value(vat));
    const std::string code = line_rate_code(line);
    auto it = std::find_if(rates.begin(), rates.end(), [&](const RateEntry& e) { return e.code == code; });
    // A new code is appended, so entries keep the order in which the lines first use them.
    if (it == rates.end()) it = rates.insert(rates.end(), RateEntry{code});
    it->net += netto;
    it->gross += brutto;
    it->vat += vat;
}

void rebuild_header(table::WorkArea& h, std::vector<RateEntry>& rates) {
    set_zero(h, kBzBreakdown);
    set_zero(h, kBzCategoryVat);
    set_zero(h, Block{kBzDeductibleNet.first, kBzDeductibleVat.last});
    double net = 0, vat = 0, ded_net = 0, ded_vat = 0;
    // The header's bn decides the per-rate arithmetic, whatever prices its lines used. VAT is
    // rounded once per rate, so it can differ from the lines' VAT: two lines of net 0.10 at 23
    // have line VAT of 0.02 each, but the rate gets ROUND2(0.20*23/100) = 0.05.
    const bool net_prices = text_of(h, "bn") == "N";
    for (RateEntry& e : rates) {
        const double r = lib::VAL(e.code);
        if (net_prices) {
            e.vat = lib::ROUND2(e.net * r / 100);
            e.gross = e.net + e.vat;
        } else {
            e.vat = lib::ROUND2(e.gross * r / (100 + r));
            e.net = e.gross - e.vat;
        }
        net += e.net;
        vat += e.vat;
        // Only rates that carry VAT count towards the deductible sums, so ZW and 0 lines stay out
        // of them.
        if (std::fabs(e.vat) > prog_zera) {
            ded_net += e.net;
            ded_vat += e.vat;
        }
        // Only ZW, 0, 23, 8, 5 and 4 have breakdown fields; any other code counts in the totals
        // only.
        if (e.code == "ZW") {
            h.put("zw", rt::Value(e.gross));
        } else if (e.code == "0") {
            h.put("n0", rt::Value(e.gross));
        } else if (e.code == "23" || e.code == "8" || e.code == "5" || e.code == "4") {
            h.put("n" + e.code, rt::Value(e.net));
            h.put("v" + e.code, rt::Value(e.vat));
            h.put("v" + e.code + "pln", rt::Value(e.vat));
        }
    }
    // The same totals go to the euro and the złoty fields, with no conversion.
    h.put("n_eur", rt::Value(net));
    h.put("v_eur", rt::Value(vat));
    h.put("b_eur", rt::Value(net + vat));
    h.put("n_pln", rt::Value(net));
    h.put("v_pln", rt::Value(vat));
    // The invoice's totals go to its first category with an amount; the others are emptied, so
    // the invoice is counted once.
    const CostCategory* target = nullptr;
    for (const CostCategory& c : cost_categories()) {
        if (target == nullptr && std::fabs(h.field_get(c.net_pos).num()) > prog_zera) target = &c;
    }
    // When no category holds an amount, the totals go to no category, and the category VAT cleared
    // above stays zero.
    if (target == nullptr) return;
    for (const CostCategory& c : cost_categories()) {
        if (&c != target) h.field_put(c.net_pos, rt::Value(0));
    }
    h.field_put(target->net_pos, rt::Value(net));
    h.field_put(target->vat_pos, rt::Value(vat));
    // The deductible blocks sit at fixed distances from the category's net. STS, at 129, writes
    // its deductible net at 219 and its deductible VAT at 129+104 = 233.
    h.field_put(target->net_pos + kBzDeductibleOffset, rt::Value(ded_net));
    h.field_put(target->net_pos + (kBzDeductibleVat.first - kBzCategoryNet.first), rt::Value(ded_vat));
}

}  // namespace

bool I_26_01_068(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "068", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            st.retag("ksef_bza");
            st.open("ksef_bza.dbf", "bza", "lpf");
            walk(st.open("ksef_bz.dbf", "bz"), [&](table::WorkArea& h) {
                // Only headers that are still flagged are worked, so a rerun skips the finished
                // ones.
                if (text_of(h, "all_zw") != "T") return;
                // Correction and margin invoices are passed over and keep their "T".
                if (h.value("typ_fak").str().find("KOR") != std::string::npos || text_of(h, "is_marza") == "T") return;
                std::vector<RateEntry> rates;
                bool lines = false;
                for_each_line(st.s, "bza", "bz", [&](table::WorkArea& line) {
                    lines = true;
                    recompute_line(line, rates);
                });
                // A header without lines gets no new amounts but is still marked as done.
                if (lines) rebuild_header(h, rates);
                // Marked last: an invoice cut short keeps "T" and is done again in full.
                h.put("all_zw", rt::Value("N"));
            });
            st.close("bz");
            st.close("bza");
            st.retag("ksef_bz");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
