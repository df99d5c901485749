#include <cmath>

#include "platform/text/codepage.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    const bool flat_rate =
        text::upper852(st.open("firma.dbf", "fir").value("ryczalt").str()).find('R') != std::string::npos;
    st.close("fir");
    if (!flat_rate && st.s.files->file_size(st.cFirmDir + "v_oss.dbf") > 2000) {
        walk(st.open("ks_dok.dbf", "dok"), [](table::WorkArea& dok) {
            if (text_of(dok, "tk") == "P" && !in_list(text_of(dok, "p35"), "NMDA") &&
                std::fabs(dok.value("kwota3").num()) < prog_zera)
                dok.put("kwota3", dok.value("kwota1").num() + dok.value("kwota2").num());
        });
        st.close("dok");
        st.retag("ks_dok");
    }
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_013(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "013"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
