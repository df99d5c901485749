#pragma once
// Membership of a stored code in a list of whole codes, and of a country code in the run's list of
// EU countries. A containment test on the raw texts would take "0", "EX" or "," as a member of
// "0EX,0WDT", or "E" as an EU country; an empty code belongs to no list.
#include <string_view>

#include "upgrade/company_chain.h"

namespace qrv::steps {

// `code` (trailing blanks ignored) is one of the comma-separated codes of `list`.
bool in_codes(std::string_view code, std::string_view list);

// The country code (blanks around ignored) is listed in kraje_ue (",AT,BE,…,").
bool eu_country(const upgrade::RunContext& run, std::string_view code);

}  // namespace qrv::steps
