#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_018(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "018"};
    return run_step(
        def,
        [](Step& st) {
            table::WorkArea& ksefp = st.open("ksef_p.dbf", "ksefp");
            if (!ksefp.eof()) {
                const rt::Value vat = ksefp.value("typ_vat");
                ksefp.put("typ_vat", ksefp.value("typ_zal"));
                ksefp.put("typ_zal", vat);
            }
            st.close("ksefp");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
}

}  // namespace qrv::steps
