/*
 * Adds the fields NR_KSEF and KSEF_SERW to vd.dbf and stamps the step.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_025(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "025"};
    run_step(
        def,
        [](Step& st) {
            // vd is retagged only when add_fields_below returns true.
            if (st.add_fields_below("vd.dbf", "vd", 83, {{"NR_KSEF", 'C', 36, 0}, {"KSEF_SERW", 'C', 1, 0}}))
                st.retag("vd");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
