/*
 * Widens the mtua table when its structure is short, then rebuilds its index tags and returns the
 * stamp outcome.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_061(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "061", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            // Fewer than 21 fields marks the old structure; a table that already has 21 or more
            // keeps its data untouched.
            if (st.field_count("mtua.dbf", "mtua") < 21)
                st.rebuild_from_template(simple_rebuild("mtua.dbf", "amtua.dbf", "amtua"));
            st.retag("mtua");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
