#include <cmath>
#include <cstdint>
#include <string>

#include "lib/files/files.h"
#include "platform/text/codepage.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The size of the OSS register, -1 when it is not there. A size the host would not tell raises:
// the documents' third amounts would otherwise stay unfilled, and the step stamped for good.
std::int64_t oss_size(Step& st) {
    const std::string file = st.cFirmDir + "v_oss.dbf";
    const std::int64_t size = st.s.files->file_size(file);
    if (const int err = st.s.files->look_error()) throw lib::refused_read(file, err);
    return size;
}

Outcome work(Step& st) {
    const bool flat_rate =
        text::upper852(st.open("firma.dbf", "fir").value("ryczalt").str()).find('R') != std::string::npos;
    st.close("fir");
    if (!flat_rate && oss_size(st) > 2000) {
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
