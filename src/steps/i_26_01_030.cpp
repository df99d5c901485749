/*
 * Brings the tables to the KSeF structure and marks all-exempt invoices in ksef_bs and ksef_bz.
 * The idw_lst table is made from its template when absent, and new fields are added to rk_200,
 * data and ks_dok. The IMZ_KSEF and IMS_KSEF fields of data start as "T".
 */
#include <cmath>

#include "lib/values/texts.h"
#include "platform/text/codepage.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    if (!st.has("idw_lst.dbf")) st.replace_with_template("idw_lst.dbf");
    st.add_fields_below("rk_200.dbf", "rk2", 32, {{"NR_KSEF", 'C', 36, 0}, {"KSEF_SERW", 'C', 1, 0}});
    st.add_fields_below("data.dbf", "dat", 56, {{"IMZ_KSEF", 'C', 1, 0}, {"IMS_KSEF", 'C', 1, 0}},
                        {rt::Value("T"), rt::Value("T")});
    st.add_fields_below("ks_dok.dbf", "dok", 93, {{"ID_WEW", 'C', 10, 0}});
    // The firm counts as a VAT payer only when vt, trimmed and upper-cased, is exactly "T".
    const bool vat_payer = text::upper852(lib::alltrim(st.open("firma.dbf", "fir").value("vt").str())) == "T";
    st.close("fir");

    // An all-exempt invoice without an exempt amount gets its whole gross as exempt.
    walk(st.open("ksef_bs.dbf", "bs"), [&](table::WorkArea& bs) {
        // For a firm that is not a VAT payer, every sales invoice with a zero exempt amount is
        // handled as all-exempt, whatever all_zw holds; a nonzero zw of either sign is kept.
        if ((text_of(bs, "all_zw") != "T" && vat_payer) || std::fabs(bs.value("zw").num()) >= prog_zera) return;
        bs.put("zw", bs.value("brutto"));
        for (const char* f : {"n23", "n8", "n5", "n4", "n0", "wdt", "v23", "v8", "v5", "v4", "v23pln", "v8pln", "v5pln",
                              "v4pln", "eks_tow", "eks_usl", "eks_usl_ue"})
            bs.put(f, rt::Value(0));
    });
    st.close("bs");
    walk(st.open("ksef_bz.dbf", "bz"), [](table::WorkArea& bz) {
        if (text_of(bz, "all_zw") != "T" || std::fabs(bz.value("zw").num()) >= prog_zera) return;
        bz.put("zw", bz.value("brutto"));
        // Purchases also have their EUR net and gross set to the gross, and their EUR VAT cleared.
        bz.put("n_eur", bz.value("brutto"));
        bz.put("b_eur", bz.value("brutto"));
        bz.put("v_eur", rt::Value(0));
        for (const char* f : {"n23", "n8", "n5", "n4", "n0", "v23", "v8", "v5", "v4", "v23pln", "v8pln", "v5pln", "v4pln"})
            bz.put(f, rt::Value(0));
    });
    st.close("bz");
    for (const char* t : {"rk_200", "ks_dok", "ksef_nip"}) st.retag(t);
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_030(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "030", .ksef = KsefFolders::first};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
