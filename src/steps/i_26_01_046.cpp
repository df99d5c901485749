/*
 * Rebuilds v_uni from its template when it has fewer than 67 fields, then deletes the template
 * copy from the st.bak() folder and retags the table.
 */
#include "lib/files/files.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_046(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "046", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            if (st.field_count("v_uni.dbf", "vu") < 67) st.rebuild_from_template(simple_rebuild("v_uni.dbf", "av_uni.dbf", "avu"));
            // The deletion runs even when no rebuild happened.
            lib::DEL_FILE(st.s, st.bak() + "av_uni.dbf");
            st.retag("v_uni");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
