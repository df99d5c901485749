/*
 * Adds to vat_ptu one line for each ks_ref record that has none yet. Each line is keyed "RF"
 * followed by the record's lpp and carries the record's net, gross and VAT amounts. The walk runs
 * over ref, while the ptu area, opened in the lpg order, is searched and appended to.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The record needs a line of its own unless the lines of its key hold one with `kas` "N", or the
// first of them is not marked "T".
bool needs_line(table::WorkArea& ptu, const std::string& key) {
    if (!ptu.seek(rt::Value(key))) return true;
    if (text_of(ptu, "kas") != "T") return false;
    // The loop starts past the first record, whose kas is "T", and stops at the first record whose
    // plik followed by lpp_g differs from the key.
    for (ptu.skip(); !ptu.eof() && ptu.value("plik").str() + ptu.value("lpp_g").str() == key; ptu.skip())
        if (text_of(ptu, "kas") == "N") return false;
    return true;
}

Outcome work(Step& st) {
    st.retag("vat_ptu");
    table::WorkArea& ref = st.open("ks_ref.dbf", "ref");
    table::WorkArea& ptu = st.open("vat_ptu.dbf", "ptu", "lpg");
    st.s.workspace.select("ref");
    walk(ref, [&](table::WorkArea& r) {
        // The lines appended below carry plik "RF", the same lpp and kas "N", so a second run
        // finds them here and appends nothing.
        if (!needs_line(ptu, "RF" + r.value("lpp").str())) return;
        st.s.workspace.select("ptu");
        ptu.append_blank();
        ptu.put("lpp_g", r.value("lpp"));
        ptu.put("p1", rt::Value(" 8"));
        ptu.put("kn", r.value("netto"));
        ptu.put("kb", r.value("brutto"));
        ptu.put("kv", r.value("vat"));
        ptu.put("p2", rt::Value(" 8"));
        ptu.put("kas", rt::Value("N"));
        ptu.put("kor", rt::Value("N"));
        ptu.put("plik", rt::Value("RF"));
        st.s.workspace.select("ref");
    });
    st.close("ptu");
    st.close("ref");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_012(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "012"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
