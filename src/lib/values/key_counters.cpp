#include "lib/values/key_counters.h"

#include "lib/values/keys.h"
#include "platform/runtime/error.h"

namespace qrv::lib {

namespace {

table::WorkArea& area_of(Session& s, std::string_view alias) {
    if (table::WorkArea* a = s.workspace.area(alias)) return *a;
    throw rt::RuntimeError("Alias not in use: " + std::string(alias), rt::kGenNoAlias, {}, "DBSELECTAREA");
}

std::string issue(Session& s, std::string_view alias, bool first_record, std::optional<double> mode) {
    table::WorkArea& area = area_of(s, alias);
    if (first_record) area.go_to(1);
    const rt::Value stored = area.value("lpp");
    const std::string current = stored.is_char() ? stored.str() : std::string();
    const std::string key = mode ? SKOK_LPP(s.lpp_alfabet, current, mode) : NEXT_LPP(s.lpp_alfabet, current);
    area.put("lpp", rt::Value(key));
    area.commit();
    if (!mode) return key;
    const rt::Value now = area.value("lpp");
    return now.is_char() ? now.str() : std::string();
}

}  // namespace

std::string QRV_LPP(Session& s, std::optional<double> mode) { return issue(s, "klic", true, mode); }
std::string PLC_LPP(Session& s, std::optional<double> mode) { return issue(s, "plic", true, mode); }
std::string PUB_LPP(Session& s, std::optional<double> mode) { return issue(s, "plic", false, mode); }

double GET_LPP(Session& s, std::uint32_t recno) {
    table::WorkArea& lic = area_of(s, "lic");
    lic.go_to(recno);
    const rt::Value nr = lic.value("nr");
    const double next = (nr.is_num() ? nr.num() : 0) + 1;
    lic.put("nr", rt::Value(next));
    return lic.value("nr").num();
}

}  // namespace qrv::lib
