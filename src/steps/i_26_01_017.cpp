/*
 * Gives each ks_dok document with a positive lp, booked on or after the last date in data.dbf, a
 * booking date, walking them in lp order. A document takes the earliest of its VAT, document and
 * payment dates that falls in 2026 and before last. One with none takes the latest date given so
 * far, starting at 2026-01-01.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

Outcome work(Step& st) {
    // Step 016 stamps 017 itself; its booking dates must not be derived a second time.
    if (st.wariant() >= "017") return Outcome::no_stamp;
    const rt::Date last = st.open("data.dbf", "data").value("last_dat").date();
    st.close("data");
    table::WorkArea& dok = st.open("ks_dok.dbf", "dok");
    std::vector<std::pair<std::uint32_t, double>> docs;
    walk(dok, [&](table::WorkArea& d) {
        if (d.value("lp").num() > prog_zera && d.value("datak").date() >= last) docs.emplace_back(d.recno(), d.value("lp").num());
    });
    // The stable sort keeps documents with equal lp in table order; each is then reached by record
    // number with go_to.
    std::stable_sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    rt::Date running = rt::Date::from_ymd(2026, 1, 1);
    for (const auto& [recno, lp] : docs) {
        dok.go_to(recno);
        rt::Date d = last;
        for (const char* f : {"data_vat", "d_dok", "data_zapl"}) {
            const rt::Date v = dok.value(f).date();
            if (!v.empty() && v.year() == 2026) d = std::min(v, d);
        }
        // A date equal to last counts as none here. Example: with running at 2026-02-05 from an
        // earlier document, a document without usable dates gets 2026-02-05.
        if (d == last) d = running;
        dok.put("datak", d);
        if (d > running) running = d;
    }
    st.close("dok");
    st.retag("ks_dok");
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_017(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "017"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
