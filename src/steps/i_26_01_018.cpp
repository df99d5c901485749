#include <cerrno>

#include "lib/files/files.h"
#include "platform/runtime/error.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// A text as a character field of that width holds it.
std::string fitted(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// The exchange cannot be told from the values, and made twice it undoes itself. So the two values
// found before it are written down beside the table first, and a run stopped before the stamp takes
// them from there rather than from the table: the settings end exchanged once, wherever the stop.
// A note counts only while the table holds what that run found or what it made of it; any other
// note is left from other books (a table restored since) and is replaced by one of the values
// found now. A note the host will not let be read may be either, so it fails the step, which a
// later run takes again. The note goes once the stamp is written.
Outcome work(Step& st) {
    const std::string note = st.note("ksef_p.018");
    table::WorkArea& ksefp = st.open("ksef_p.dbf", "ksefp");
    if (!ksefp.eof()) {
        rt::Value vat = ksefp.value("typ_vat"), zal = ksefp.value("typ_zal");
        if (vat.is_char() && zal.is_char()) {
            const std::string now_vat = vat.str(), now_zal = zal.str();
            const auto kept = lib::read_file_there(st.s, note, true);
            const bool matches = kept && kept->size() == now_vat.size() + now_zal.size() && [&] {
                const std::string found_vat = kept->substr(0, now_vat.size()), found_zal = kept->substr(now_vat.size());
                const bool untouched = found_vat == now_vat && found_zal == now_zal;
                const bool exchanged = fitted(found_zal, now_vat.size()) == now_vat &&
                                       fitted(found_vat, now_zal.size()) == now_zal;
                return untouched || exchanged;
            }();
            if (matches) {
                vat = rt::Value(kept->substr(0, now_vat.size()));
                zal = rt::Value(kept->substr(now_vat.size()));
            } else if (!lib::WRITE_FILE(st.s, note, now_vat + now_zal)) {
                throw rt::RuntimeError("Write error", rt::kGenWrite, note, "018", errno);
            }
        }
        ksefp.put("typ_vat", zal);
        ksefp.put("typ_zal", vat);
    }
    st.close("ksefp");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_018(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "018"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
