#include <cmath>

#include "lib/values/numbers.h"
#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// A net amount that cannot be right for its gross: almost nothing, or above the gross. The amounts
// are compared as they stand, so a correction row (-100 against -123) counts as one too.
bool implausible_net(double netto, double brutto) { return std::fabs(netto) < 0.01 || netto > brutto + 0.001; }

}  // namespace

bool I_26_01_066(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "066", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            st.add_fields_below("wspolnik.dbf", "wsp", 107, {{"D_DEAD", 'D', 8, 0}});
            st.retag("ks_kora");
            st.retag("ks_kor");
            table::WorkArea& kso = st.open("ks_kor.dbf", "kso", "lpp");
            const rt::Date today = st.s.clock->today();
            walk(st.open("ks_kora.dbf", "ksoa"), [&](table::WorkArea& r) {
                if (text_of(r, "kas") != "1" || !implausible_net(num(r, "netto"), num(r, "brutto"))) return;
                if (!(kso.seek(r.value("lpp_sk"), false) && kso.found()) || std::fabs(num(kso, "brutto")) <= 0.001)
                    return;
                r.put("netto", rt::Value(lib::ROUND2(num(kso, "netto") * num(r, "brutto") / num(kso, "brutto"))));
                r.put("data_sys", rt::Value(today));
                r.put("time_sys", rt::Value("01:66"));
            });
            st.close("kso");
            st.close("ksoa");
            st.retag("wspolnik");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
