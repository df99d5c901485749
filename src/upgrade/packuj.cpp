#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "lib/values/texts.h"
#include "upgrade/module_routines.h"

namespace qrv::upgrade {

void PACKUJ(Session& s) {
    // A pack needs the table to itself; another user may let go of it a moment later.
    constexpr int kAttempts = 6;
    for (int attempt = 1;; ++attempt) {
        try {
            table::WorkArea* area = s.workspace.current();
            if (area == nullptr) throw rt::RuntimeError("No table selected to pack", rt::kGenNoAlias);
            area->go_top();
            area->pack();
            return;
        } catch (const rt::RuntimeError&) {
            if (attempt >= kAttempts) return;
            s.pauser->sleep_hundredths(20);
        }
    }
}

void USUN_VZ(Session& s) {
    table::WorkArea& vz = s.workspace.select("vz");
    const std::string key = "VZ" + vz.value("lpp").str() + "N";
    table::WorkArea& ptu = s.workspace.select("ptu");
    if (ptu.seek(rt::Value(key), false) && ptu.found()) {
        // Exact comparison: trailing blanks do not count, as with the run's exact setting.
        while (!ptu.eof() &&
               lib::rtrim(ptu.value("plik").str() + ptu.value("lpp_g").str() + ptu.value("kor").str()) == lib::rtrim(key)) {
            ptu.put("kas", rt::Value("T"));
            ptu.skip();
        }
    }
    s.workspace.select("vz").delete_record();
}

}  // namespace qrv::upgrade
