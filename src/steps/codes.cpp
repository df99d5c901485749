/*
 * Tests whole-code membership: a stored code within a comma list, and a country code within the
 * run's EU list.
 */
#include "steps/codes.h"

#include <string>

#include "lib/values/texts.h"

namespace qrv::steps {

bool in_codes(std::string_view code, std::string_view list) {
    // For "EX  " end is 1, so the code becomes "EX"; an empty or all-blank code is never a member.
    const auto end = code.find_last_not_of(' ');
    if (end == std::string_view::npos) return false;
    code = code.substr(0, end + 1);
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == code) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool eu_country(const upgrade::RunContext& run, std::string_view code) {
    const std::string c = lib::alltrim(code);
    // The commas around c stop "E" from matching inside ",ES,".
    return !c.empty() && run.kraje_ue.find("," + c + ",") != std::string::npos;
}

}  // namespace qrv::steps
