/*
 * Fills the empty description of vd rows that have a non-zero np amount and poz12 set to "T" with
 * a fixed export text, then rebuilds vd's index tags.
 */
#include <cmath>

#include "platform/text/literal.h"
#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

using namespace qrv::literals;

bool I_26_01_064(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "064", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            walk(st.open("vd.dbf", "vd"), [](table::WorkArea& r) {
                // A row with any text already in opis is kept as it is, so a second run changes
                // nothing that the first one wrote.
                if (std::fabs(num(r, "np")) > prog_zera && text_of(r, "opis").empty() && text_of(r, "poz12") == "T")
                    r.put("opis", rt::Value(std::string("Eksport usług do Unii"_pl)));
            });
            st.close("vd");
            st.retag("vd");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
