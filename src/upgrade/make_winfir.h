#pragma once
// The upgrade of one company folder: the chain of company steps above the company's version, its
// scratch folders, and the full re-index of a company older than "014.01.015".
#include <string>

#include "lib/engine/session.h"
#include "upgrade/company_chain.h"

namespace qrv::upgrade {

// MAKE_WINFIR (cFirmDir, cProgDir, cErr, cDbDir, cDbVersion); the run's error text is not used
// here and not passed. A folder without "wersja.dbf", "firma.dbf" or "ks_dok.dbf" is passed over.
// Every failure is a run-time error for the caller's trap.
void MAKE_WINFIR(Session& s, const RunContext& run, const CompanySteps& steps, const std::string& cFirmDir,
                 const std::string& cProgDir, const std::string& cDbDir, const std::string& cDbVersion);

// Carries out every table swap of the folder (sub-folders not entered) that a stopped run left
// unfinished. False when one cannot be finished.
bool finish_pending_swaps(Session& s, const std::string& folder);

}  // namespace qrv::upgrade
