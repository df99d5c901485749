/*
 * Rebuilds the totals of OSS invoices in ksef_bs. For each header with oss "T", the three OSS net
 * parts and the three VAT parts are summed into n_oss and v_oss. wdt, eks_tow, eks_usl and
 * eks_usl_ue are zeroed, n, v and b are set from the two sums, and the whole net goes into one of
 * nt, nu and np. Example: n_os1 100 and n_os2 50 with VAT 34.5 give n 150, v 34.5 and b 184.5.
 */
#include <cmath>

#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_043(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "043", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            // Both tables are retagged on every run, whether or not their index files exist.
            st.retag("ksef_bs");
            st.retag("ksef_bsa");
            walk(st.open("ksef_bs.dbf", "bs", "lpp"), [](table::WorkArea& h) {
                if (text_of(h, "oss") != "T") return;
                const double n_oss = num(h, "n_os1") + num(h, "n_os2") + num(h, "n_os3");
                const double v_oss = num(h, "v_os1") + num(h, "v_os2") + num(h, "v_os3");
                h.put("n_oss", rt::Value(n_oss));
                h.put("v_oss", rt::Value(v_oss));
                set_zero(h, {"wdt", "eks_tow", "eks_usl", "eks_usl_ue"});
                h.put("n", rt::Value(n_oss));
                h.put("v", rt::Value(v_oss));
                h.put("b", rt::Value(v_oss + n_oss));
                // The OSS net goes to the first sales category that already holds an amount.
                const char* target = "nt";
                // If nt is zero and nu holds 20, nu takes n_oss and nt and np become 0; when all
                // three are empty, nt takes it.
                for (const char* f : {"nt", "nu", "np"}) {
                    if (std::fabs(num(h, f)) > prog_zera) {
                        target = f;
                        break;
                    }
                }
                // The target is compared with each name by content through string_view, not by
                // pointer.
                for (const char* f : {"nt", "nu", "np"}) h.put(f, rt::Value(f == std::string_view(target) ? n_oss : 0.0));
            });
            st.close("bs");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
