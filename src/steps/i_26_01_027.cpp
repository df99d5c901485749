/*
 * Copies the KSeF number and its ksef_serw mark from each ks_dok document that has one onto the
 * v_z record found by the document's lpp in the lpk order.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    st.retag("v_z");
    table::WorkArea& dok = st.open("ks_dok.dbf", "dok");
    table::WorkArea& vz = st.open("v_z.dbf", "vz", "lpk");
    st.s.workspace.select("dok");
    walk(dok, [&](table::WorkArea& d) {
        if (text_of(d, "nr_ksef").empty()) return;
        // A v_z record that already holds a number keeps it, so a second run changes nothing; a
        // document with no match in v_z is passed over.
        if (vz.seek(d.value("lpp")) && text_of(vz, "nr_ksef").empty()) {
            vz.put("nr_ksef", d.value("nr_ksef"));
            vz.put("ksef_serw", d.value("ksef_serw"));
        }
    });
    st.close("dok");
    st.close("vz");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_027(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "027"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
