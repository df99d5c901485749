#include "lib/files/files.h"
#include "platform/runtime/error.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The exchange cannot be told from the values, and made twice it undoes itself. So the two values
// found before it are written down beside the table first, and a run stopped before the stamp takes
// them from there rather than from the table: the settings end exchanged once, wherever the stop.
// The note goes once the stamp is written.
Outcome work(Step& st) {
    const std::string note = st.cFirmDir + "ksef_p.018";
    table::WorkArea& ksefp = st.open("ksef_p.dbf", "ksefp");
    if (!ksefp.eof()) {
        rt::Value vat = ksefp.value("typ_vat"), zal = ksefp.value("typ_zal");
        if (vat.is_char() && zal.is_char()) {
            const std::size_t width = vat.str().size();
            if (const auto kept = lib::READ_FILE(st.s, note, true)) {
                if (kept->size() != width + zal.str().size())
                    throw rt::RuntimeError("Damaged note of the settings exchange", rt::kGenCorruption, note, "018");
                vat = rt::Value(kept->substr(0, width));
                zal = rt::Value(kept->substr(width));
            } else if (!lib::WRITE_FILE(st.s, note, vat.str() + zal.str())) {
                throw rt::RuntimeError("Write error", rt::kGenWrite, note, "018");
            }
        }
        ksefp.put("typ_vat", zal);
        ksefp.put("typ_zal", vat);
    }
    st.close("ksefp");
    st.stamp("018");
    lib::DEL_FILE(st.s, note);
    return Outcome::no_stamp;
}

}  // namespace

bool I_26_01_018(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "018"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
