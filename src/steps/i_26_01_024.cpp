/*
 * Adds the fields of kKsefPFieldsNew to ksef_p.dbf, with the same settings and initial values that
 * step 015 passes, and stamps the step.
 */
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_024(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "024"};
    run_step(
        def,
        [](Step& st) {
            st.add_fields_below("ksef_p.dbf", "ksefp", kKsefPFieldsNew, ksef_p_settings(), ksef_p_settings_initial());
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
