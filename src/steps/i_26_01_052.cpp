/*
 * Only retags ksef_bz, ksef_bza, ksef_nip, ksef_bs and ksef_bsa; no record or layout is changed,
 * and the body returns Outcome::stamp to run_step.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_052(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "052", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            for (const char* t : {"ksef_bz", "ksef_bza", "ksef_nip", "ksef_bs", "ksef_bsa"}) st.retag(t);
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
