#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_017(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "017"};
    return run_step(
        def,
        [](Step& st) {
            // Step 016 stamps 017 itself; its booking dates must not be derived a second time.
            if (st.wariant() >= "017") return Outcome::no_stamp;
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
}

}  // namespace qrv::steps
