/*
 * Recomputes the ksef_bza lines of the ksef_bz headers that pass in_list with "ROZ" and their
 * typ_fak, reaching the lines through for_each_line in the lpf order. A header with bn "N" passes
 * net_prices true to recompute_line and any other value passes false. Each line's amounts are then
 * copied with copy_line_amounts.
 */
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    st.retag("ksef_bza");
    st.open("ksef_bza.dbf", "bza", "lpf");
    walk(st.open("ksef_bz.dbf", "bz"), [&](table::WorkArea& bz) {
        if (!in_list("ROZ", bz.value("typ_fak").str())) return;
        const bool net_prices = text_of(bz, "bn") == "N";
        for_each_line(st.s, "bza", "bz", [&](table::WorkArea& line) {
            recompute_line(line, net_prices);
            copy_line_amounts(line);
        });
    });
    st.close("bz");
    st.close("bza");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_023(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "023"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
