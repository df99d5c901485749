/*
 * Rebuilds ksef_bz from its template when it has fewer than 249 fields, passing true as the last
 * argument of simple_rebuild. It retags the table only in that case; a table that is already wide
 * enough is left untouched.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_051(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "051", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            if (st.field_count("ksef_bz.dbf", "bz") < 249) {
                st.rebuild_from_template(simple_rebuild("ksef_bz.dbf", "abz.dbf", "abz", true));
                st.retag("ksef_bz");
            }
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
