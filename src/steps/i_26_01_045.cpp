/*
 * Brings v_p and vd to newer layouts and moves KSeF send marks of later periods in v_jpke. Either
 * table is rebuilt from its template when it has fewer than 75 or 84 fields respectively. Both
 * tables are then retagged, and the template copies are deleted from the st.bak() folder.
 */
#include "lib/files/files.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_045(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "045", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            // Both field counts are read before either rebuild runs.
            const int vp_fields = st.field_count("v_p.dbf", "vp");
            const int vd_fields = st.field_count("vd.dbf", "vd");
            if (vp_fields < 75) st.rebuild_from_template(simple_rebuild("v_p.dbf", "av_p.dbf", "avp"));
            if (vd_fields < 84) st.rebuild_from_template(simple_rebuild("vd.dbf", "avd.dbf", "avd"));
            st.retag("v_p");
            st.retag("vd");
            walk(st.open("v_jpke.dbf", "jpke"), [](table::WorkArea& r) {
                // rmc is compared as text, so "202602" passes while "202601" itself does not.
                if (text_of(r, "ksef_serw") == "1" && r.value("rmc").str() > "202601")
                    r.put("ksef_serw", rt::Value("2"));
            });
            st.close("jpke");
            // The copies are deleted whether or not a rebuild took place.
            lib::DEL_FILE(st.s, st.bak() + "av_p.dbf");
            lib::DEL_FILE(st.s, st.bak() + "avd.dbf");
            st.retag("v_jpke");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
