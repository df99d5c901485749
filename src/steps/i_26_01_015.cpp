/*
 * Recounts, for each supplier number in ksef_nip, how many purchase invoices in ksef_bz carry
 * amounts in each cost category. Every counter is set to zero first, so a run recounts rather than
 * adding onto an earlier count. Then each invoice with is_k "1" and a number with digits adds to
 * its supplier's counters, and the supplier record is made when missing.
 */
#include <cmath>

#include "lib/values/texts.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The supplier's record, made when missing. The number must match whole: a seek alone would take
// the record of a longer number that starts with it.
void go_to_supplier(table::WorkArea& knip, const std::string& digits) {
    // The digits are cut to the nip field's width, so a longer number is matched on its leading
    // digits only.
    const std::string number = digits.substr(0, static_cast<std::size_t>(knip.field_len(knip.field_pos("nip"))));
    if (knip.seek(rt::Value(number))) {
        for (; !knip.eof() && knip.value("nip").str().starts_with(number); knip.skip())
            if (text_of(knip, "nip") == number) return;
    }
    knip.append_blank();
    knip.put("nip", rt::Value(number));
}

Outcome work(Step& st) {
    st.add_fields_below("ksef_p.dbf", "ksefp", kKsefPFieldsNew, ksef_p_settings(), ksef_p_settings_initial());
    st.retag("ksef_nip");
    st.retag("ksef_bz");
    table::WorkArea& knip = st.open("ksef_nip.dbf", "knip", "nip");
    table::WorkArea& bz = st.open("ksef_bz.dbf", "bz", "lpp");
    walk(knip, [](table::WorkArea& k) {
        for (const CostCategory& c : cost_categories()) k.field_put(c.counter_pos, rt::Value(0));
    });
    knip.go_top();
    if (knip.reccount() == 0) {
        knip.append_blank();
        knip.put("nip", rt::Value("0000000000"));
    }
    walk(bz, [&](table::WorkArea& inv) {
        if (text_of(inv, "is_k") != "1") return;
        const std::string digits = lib::ONLY_NUM(inv.value("nip").str());
        if (digits.empty()) return;
        for (const CostCategory& c : cost_categories()) {
            if (std::fabs(inv.field_get(c.net_pos).num()) + std::fabs(inv.field_get(c.vat_pos).num()) <= prog_zera)
                continue;
            go_to_supplier(knip, digits);
            // STA and STS count 1 and every other category counts 2: an invoice with amounts under
            // STA and one other category adds 1 and 2 to those two counters.
            const int weight = c.code == "STA" || c.code == "STS" ? 1 : 2;
            knip.field_put(c.counter_pos, rt::Value(knip.field_get(c.counter_pos).num() + weight));
        }
    });
    st.close("knip");
    st.close("bz");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_015(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "015"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
