/*
 * Swaps ksef_bzs.dbf for its template through replace_with_template and then retags it, so that
 * the index follows the new table.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_055(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "055", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            st.replace_with_template("ksef_bzs.dbf");
            st.retag("ksef_bzs");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
