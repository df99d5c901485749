/*
 * Step 005 resets p52 for the partners of flat-rate ("R") companies, choosing the value from the
 * band that prz52 falls in. It then sets ksef_serw to "P" for every company.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// prz52 of 120000 is above 60000 but not above 300000, so it gives 9228.64. Each bound belongs to
// the lower band.
double p52_for(double prz52) {
    if (prz52 <= 60000) return 5537.18;
    if (prz52 <= 300000) return 9228.64;
    return 16611.55;
}

Outcome work(Step& st) {
    table::WorkArea& fir = st.open("firma.dbf", "fir");
    if (text_of(fir, "ryczalt") == "R") {
        walk(st.open("wspolnik.dbf", "wsp"), [](table::WorkArea& wsp) {
            const double prz52 = wsp.value("prz52").num();
            // Only partners with gzus "T", a positive prz52 and a p52 already above zero are
            // changed; a p52 of zero stays zero.
            if (text_of(wsp, "gzus") == "T" && prz52 > prog_zera && wsp.value("p52").num() > prog_zera)
                wsp.put("p52", p52_for(prz52));
        });
        st.close("wsp");
    }
    fir.put("ksef_serw", rt::Value("P"));
    st.close("fir");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_005(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "005"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
