/*
 * Changes no table: the body only returns Outcome::stamp, so the step does just what run_step does
 * for a definition with make_bak set.
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_053(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "053", .ksef = KsefFolders::first, .make_bak = true};
    run_step(def, [](Step&) { return Outcome::stamp; }, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
