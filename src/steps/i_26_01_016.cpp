/*
 * Moves the booking date datak of ks_dok documents dated before 2026 onto or after the last date
 * kept in data.dbf. It also marks with "R" the ks_kor records flagged "T" on mp and c2, on side N,
 * whose nip has other than ten digits.
 */
#include <algorithm>

#include "lib/values/texts.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    const rt::Date last = st.open("data.dbf", "data").value("last_dat").date();
    st.close("data");
    walk(st.open("ks_dok.dbf", "dok"), [&](table::WorkArea& dok) {
        const rt::Date datak = dok.value("datak").date();
        if (datak.dtos() >= "20260101") return;
        // The result is never earlier than last: with last 2025-06-30, data_vat 2025-08-01 and
        // d_dok 2025-09-01, datak becomes 2025-08-01; with data_vat 2025-11-10, d_dok 2025-12-05
        // and last 2025-12-31, it becomes 2025-12-31.
        const rt::Date x = std::min(std::max(dok.value("data_vat").date(), last), dok.value("d_dok").date());
        dok.put("datak", x > last ? x : last);
    });
    st.close("dok");
    walk(st.open("ks_kor.dbf", "kso"), [](table::WorkArea& kso) {
        if (text_of(kso, "mp") == "T" && text_of(kso, "c2") == "T" && text_of(kso, "strona") == "N" &&
            lib::ONLY_NUM(kso.value("nip").str()).size() != 10)
            kso.put("mp", rt::Value("R"));
    });
    st.close("kso");
    st.retag("ks_dok");
    st.retag("ks_kor");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_016(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    // Stamps 017 itself, so that step 017 of the same chain leaves these booking dates alone.
    static const StepDef def{.number = "016", .stamp_as = "017"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
