/*
 * Fills the rate, category and total sums of KSeF purchase and sales headers from their lines when
 * a header's breakdown is empty. Purchases in ksef_bz are summed from ksef_bza, and sales in
 * ksef_bs from ksef_bsa, through for_each_line in the lpf order. Foreign sales then have intra-EU
 * and export amounts split by buyer country. Tables too narrow are rebuilt from the template
 * before the computation, and others below the new field count are rebuilt after it.
 */
#include <cmath>

#include "lib/files/files.h"
#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// Margin invoices, any typ_fak holding KOR, and a gross below the threshold, negatives included,
// are left out of both computations.
bool passed_over(const table::WorkArea& h) {
    return text_of(h, "is_marza") == "T" || h.value("typ_fak").str().find("KOR") != std::string::npos ||
           num(h, "brutto") < prog_zera;
}

void purchases(Step& st) {
    st.open("ksef_bza.dbf", "bza", "lpf");
    table::WorkArea& bz = st.open("ksef_bz.dbf", "bz");
    walk(bz, [&](table::WorkArea& h) {
        // Only a header with an empty breakdown is filled, so a breakdown already present is kept.
        if (passed_over(h) || !empty_block(h, kBzBreakdown)) return;
        // The category sums and EUR fields are cleared even when the invoice turns out to have no
        // lines; b_eur then stays zero.
        set_zero(h, Block{kBzCategoryNet.first, kBzCategoryVat.last});
        set_zero(h, {"n_eur", "v_eur", "b_eur"});
        bool lines = false;
        for_each_line(st.s, "bza", "bz", [&](table::WorkArea& line) {
            lines = true;
            add_to_rate_bucket(h, line);
            add_to_cost_category(h, line);
            add(h, "n_eur", num(line, "netto"));
            add(h, "v_eur", num(line, "vat"));
        });
        if (lines) h.put("b_eur", h.value("brutto"));
    });
    st.close("bz");
    st.close("bza");
}

void sales(Step& st) {
    st.open("ksef_bsa.dbf", "bsa", "lpf");
    table::WorkArea& bs = st.open("ksef_bs.dbf", "bs");
    const RunContext& run = st.run;
    walk(bs, [&](table::WorkArea& h) {
        // The OSS flag is cleared on any header with zero OSS amounts, before the header is tested
        // for being passed over.
        if (text_of(h, "oss") == "T" && std::fabs(num(h, "n_oss")) + std::fabs(num(h, "v_oss")) < prog_zera)
            h.put("oss", rt::Value("N"));
        if (passed_over(h)) return;
        const std::string kraj = text_of(h, "kraj"), nip_kraj = text_of(h, "nip_kraj");
        // Domestic means country PL and a buyer tax country of PL or empty.
        const bool domestic = kraj == "PL" && (nip_kraj == "PL" || nip_kraj.empty());
        if (domestic ? !empty_block(h, kBsBreakdownDomestic) : block_abs_sum(h, kBsBreakdownOther) > prog_zera)
            return;
        if (domestic) set_zero(h, {"n", "v", "b"});
        // The invoice's sums start from zero once it has lines, so a second run adds nothing onto
        // the first one's.
        bool lines = false;
        for_each_line(st.s, "bsa", "bs", [&](table::WorkArea& line) {
            if (!lines) set_zero(h, {"n", "v", "nt", "nu", "np"});
            lines = true;
            if (domestic) add_to_rate_bucket(h, line);
            add(h, sales_category(line.value("dekret").str()), num(line, "netto"));
            add(h, "n", num(line, "netto"));
            add(h, "v", num(line, "vat"));
        });
        if (!lines) return;
        h.put("b", h.value("brutto"));
        if (domestic) {
            set_zero(h, {"wdt", "eks_tow", "eks_usl", "eks_usl_ue", "n_oss", "v_oss"});
            h.put("oss", rt::Value("N"));
            return;
        }
        const double nt = num(h, "nt"), nu = num(h, "nu"), np = num(h, "np");
        if (!text_of(h, "nip").empty()) {
            // Example: nip_kraj DE, nt 100, nu 30 and np 20 give wdt 100 and eks_usl_ue 50;
            // without a nip and with a country outside the EU, they would give eks_tow 100 and
            // eks_usl 50.
            if (nip_kraj != "PL" && eu_country(run, nip_kraj)) {
                h.put("wdt", rt::Value(nt));
                h.put("eks_usl_ue", rt::Value(nu + np));
            } else if (kraj != "PL" && eu_country(run, kraj)) {
                h.put("eks_usl_ue", rt::Value(nt + nu + np));
            }
        } else if (kraj != "PL" && !eu_country(run, kraj)) {
            h.put("eks_tow", rt::Value(nt));
            h.put("eks_usl", rt::Value(nu + np));
        }
    });
    st.close("bs");
    st.close("bsa");
}

// The last field position each computation reads or writes.
constexpr int kBzLastUsed = kBzCategoryVat.last;
constexpr int kBsLastUsed = kBsBreakdownOther.last;

}  // namespace

bool I_26_01_033(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "033", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            const int bz_fields = st.field_count("ksef_bz.dbf", "bz");
            const int bs_fields = st.field_count("ksef_bs.dbf", "bs");
            // When both tables are past these counts, the step stamps without changing anything.
            if (bs_fields > 175 && bz_fields > 205) return Outcome::stamp;
            st.retag("ksef_bza");
            st.retag("ksef_bsa");
            // The backup is made before any rebuild, and its table copies are deleted only after
            // both computations have run.
            st.make_bak();
            // A header table too old to hold the fields the computation addresses would fail here
            // on every upgrade: it takes the template's structure first.
            const bool bz_first = bz_fields < kBzLastUsed, bs_first = bs_fields < kBsLastUsed;
            if (bz_first) st.rebuild_from_template(simple_rebuild("ksef_bz.dbf", "bz.dbf", "bz", true));
            if (bs_first) st.rebuild_from_template(simple_rebuild("ksef_bs.dbf", "bs.dbf", "bs", true));
            purchases(st);
            sales(st);
            // A table already wide enough for the computation but below the new field count is
            // rebuilt after it; a table rebuilt first is not rebuilt again.
            if (!bz_first && bz_fields < kBzFieldsNew) st.rebuild_from_template(simple_rebuild("ksef_bz.dbf", "bz.dbf", "bz", true));
            if (!bs_first && bs_fields < kBsFieldsNew) st.rebuild_from_template(simple_rebuild("ksef_bs.dbf", "bs.dbf", "bs", true));
            for (const char* f : {"ksef_bs.dbf", "ksef_bs.fpt", "bs.dbf", "bs.fpt", "ksef_bz.dbf", "ksef_bz.fpt",
                                  "bz.dbf", "bz.fpt"})
                lib::DEL_FILE(st.s, st.bak() + f);
            st.retag("ksef_bz");
            st.retag("ksef_bs");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
