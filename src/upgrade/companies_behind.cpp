#include "upgrade/companies_behind.h"

#include <vector>

#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "upgrade/make_winfir.h"

namespace qrv::upgrade {

std::string company_number(const rt::Value& nr) {
    if (nr.is_num()) return lib::alltrim(rt::STR(nr.num(), 4, 0));
    return lib::alltrim(nr.is_char() ? nr.str() : nr.to_text());
}

std::string chain_start(const std::string& baza, const std::string& cDbVersion) {
    return cDbVersion >= "023.01.001" && baza < "023.01.001" ? cDbVersion : baza;
}

bool company_behind(Session& s, const std::string& cFirmDir, const std::string& cDbVersion) {
    const CompanyFolder company = judge_company(s, cFirmDir, cDbVersion, false);
    return company.found == CompanyFolder::Found::damaged || company.has_work(s.wersja_b);
}

namespace {
// A list of companies the host would not let be read says nothing of the companies: only one that
// is not there, damaged, or held by another program is taken for a list with none behind.
bool host_refused(const rt::RuntimeError& e) {
    return e.osCode != 0 && !fs::is_absence(e.osCode) && !lib::held_elsewhere(e);
}
}  // namespace

bool any_company_behind(Session& s, const std::string& cDbDir, const std::string& cDbVersion) {
    std::vector<std::string> folders;
    try {
        lib::DeletedSetting hide_deleted(s, true);
        lib::AliasCloser close(s, {"ins"});
        rt::RuntimeError why("");
        if (!lib::open_read_only(s, cDbDir, "install.dbf", "ins", &why)) {
            if (host_refused(why)) throw why;
            return false;
        }
        table::WorkArea& ins = lib::area_of(s, "ins");
        for (ins.go_top(); !ins.eof(); ins.skip())
            folders.push_back(cDbDir + "firma" + company_number(ins.value("nr")) + "\\");
    } catch (const rt::RuntimeError& e) {
        if (host_refused(e)) throw lib::named_for_user(s, e);
        return false;
    }
    for (const std::string& folder : folders)
        if (company_behind(s, folder, cDbVersion)) return true;
    return false;
}

}  // namespace qrv::upgrade
