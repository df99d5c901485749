/*
 * Declares the company steps and the two functions that build their chain. Every step has the same
 * signature: the session, the upgrade's run context and four strings. Each step whose code is
 * shown here passes these to run_step unchanged and returns true whatever the step did. Their
 * StepDef sets make_bak and KsefFolders::last.
 */
#pragma once
// The company version steps, each bringing one company to "026.01." followed by its number, and
// the chain in which the company upgrade calls them.
#include <string>

#include "lib/engine/session.h"
#include "upgrade/company_chain.h"

namespace qrv::steps {

using upgrade::RunContext;

bool I_26_01_001(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_003(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_005(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_006(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_007(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_012(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_013(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_015(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_016(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_017(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_018(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_023(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_024(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_025(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_027(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_029(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_030(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_033(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_034(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_037(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_038(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_040(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_041(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_043(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_045(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_046(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_048(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_049(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_051(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_052(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_053(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_055(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_058(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
bool I_26_01_059(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
// Rebuilds mtua from the amtua template when it has fewer than 21 fields, then rebuilds its tags.
bool I_26_01_061(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
// Writes a fixed description into the vd rows that have a non-zero np, an empty opis and poz12 set
// to "T".
bool I_26_01_064(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
// Adds the date field D_DEAD to wspolnik. It also repairs the net of ks_kora rows with kas "1"
// whose net is near zero or above the gross, scaling it from the ks_kor row found by lpp_sk. If
// that row has a net of 100 on a gross of 123, a gross of 246 gets a net of 200.00. Each changed
// row gets today's date and the time text "01:66".
bool I_26_01_066(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
// Recomputes the lines, the breakdown and the cost category of ksef_bz invoices flagged all_zw
// "T", and clears the flag. Correction and margin invoices are left as they are.
bool I_26_01_068(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
// Adds the NR_KSEF field to st_gn and rebuilds its tags.
bool I_26_01_069(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);
// For each mtua row of kind "4", writes its own lpp into the lpp_zal of the row it names. This is
// done on a copy that then takes the table's place. A note file of the links' count and hash lets
// a rerun after the swap return without walking again. A failed write of that note throws.
bool I_26_01_070(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja);

// The 40 steps in the order of calls.
upgrade::CompanyChain company_chain();
// The chain with the tag sets of the KSeF tables, which the company catalogue leaves out.
upgrade::CompanySteps company_steps();

}  // namespace qrv::steps
