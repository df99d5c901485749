/*
 * Adds a 36-character NR_KSEF field to st_gn, with 59 as its position argument, and rebuilds the
 * table's index tags before the stamp.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_069(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "069", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            st.add_fields_below("st_gn.dbf", "stg", 59, {{"NR_KSEF", 'C', 36, 0}});
            st.retag("st_gn");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
