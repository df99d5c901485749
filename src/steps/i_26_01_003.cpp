/*
 * Step 003 sets the company's ksef_rules to "202604" and adds NR_KSEF and KSEF_SERW to v_inne. It
 * rebuilds three JPK tables from their templates, keeping only the periods from "202010" on, and
 * then rebuilds the tags of all four tables.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    st.open("firma.dbf", "fir").put("ksef_rules", rt::Value("202604"));
    st.close("fir");
    st.add_fields_below("v_inne.dbf", "vin", 15, {{"NR_KSEF", 'C', 36, 0}, {"KSEF_SERW", 'C', 1, 0}});
    // Periods before October 2020 are dropped with the old structure.
    for (const char* t : {"v_jpke", "v_jpkd", "v7_jpk"}) {
        // The work copy keeps the table's own name, because it is staged in the program's temp
        // folder rather than beside the table. No memo flag is set, so only the .dbf is copied.
        st.rebuild_from_template({.table = std::string(t) + ".dbf",
                                  .work = std::string(t) + ".dbf",
                                  .alias = "robo",
                                  .work_folder = st.cProgDir + "temp\\",
                                  .condition = [](const table::WorkArea& a) { return a.value("rmc").str() >= "202010"; }});
    }
    // The rebuild leaves the old index file, so every changed table is retagged here.
    for (const char* t : {"v_inne", "v_jpkd", "v_jpke", "v7_jpk"}) st.retag(t);
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_003(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "003"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
