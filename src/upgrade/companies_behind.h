#pragma once
// Which companies of a database a database run still has work for. A database whose version
// record is complete at the kit's version may still hold such a company: one whose folder was away
// during the run and came back from a backup, or one added since from an older backup.
#include <string>

#include "lib/engine/session.h"
#include "platform/runtime/value.h"

namespace qrv::upgrade {

// The company number of an "install.dbf" record as its folder name and the report write it.
std::string company_number(const rt::Value& nr);

// The version a company's chain starts from, given the `baza` its record holds: a company older
// than "023.01.001" in a database at least that new is taken as at the database's version.
std::string chain_start(const std::string& baza, const std::string& cDbVersion);

// True when MAKE_WINFIR would work on the company or fail it, judged as it judges a company
// (judge_company) without a change: its version record puts it below `wersja_b`, or its full
// re-index is still to be done, or its folder is damaged (a key table missing, a version record
// that cannot be read, a re-index note the host will not let be looked at). A folder that is not
// there, or holds none of the key tables, gives false.
bool company_behind(Session& s, const std::string& cFirmDir, const std::string& cDbVersion);

// True when a company listed in the database's "install.dbf" (deleted records hidden) is behind;
// false when none is, or when "install.dbf" is not there, is damaged or is held by another
// program. An "install.dbf" the host refuses to let be read raises that error: the companies it
// lists may be behind. Costs one look at each listed company's version record, and stops at the
// first company behind.
bool any_company_behind(Session& s, const std::string& cDbDir, const std::string& cDbVersion);

}  // namespace qrv::upgrade
