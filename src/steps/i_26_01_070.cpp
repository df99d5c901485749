#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_070(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "070", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            st.retag("mtua");
            walk(st.open("mtua.dbf", "mtua", "lpp"), [](table::WorkArea& m) {
                if (text_of(m, "rodzaj") != "4" || text_of(m, "lpp_zal").empty()) return;
                const rt::Value own = m.value("lpp");
                const std::uint32_t rec = m.recno();
                // The named row learns its partner only when it has none yet: a link of its own is
                // never overwritten, and the result does not depend on the order of the walk.
                if (m.seek(m.value("lpp_zal"), false) && m.found() && text_of(m, "lpp_zal").empty())
                    m.put("lpp_zal", own);
                m.go_to(rec);
            });
            st.close("mtua");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
