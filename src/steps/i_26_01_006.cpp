/*
 * Step 006 adds the METODA_ZD field to firma.dbf.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_006(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "006"};
    run_step(
        def,
        [](Step& st) {
            // Nothing is added once firma.dbf already has 146 fields, so running the step again
            // changes nothing.
            st.add_fields_below("firma.dbf", "fir", 146, {{"METODA_ZD", 'N', 1, 0}});
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
