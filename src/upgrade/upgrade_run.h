#pragma once
// The upgrade of one whole database: the entry point of the upgrade engine, called by the
// installer's upgrade and by its first installation onto an existing older database.
#include <memory>
#include <string>
#include <vector>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "platform/runtime/error.h"
#include "upgrade/company_chain.h"

namespace qrv::upgrade {

// UPGRADE_NOWEJ_BAZY (oParent, cProgDir, cDbDir, cDbVersion, @oProgress, @oProgressArea).
// cDbVersion is the `baza` of the database's "wersja.dbf" read before the call. The company steps
// come from the caller. The progress window, once built, is left in oProgress for the caller to
// destroy (its drawing area is oProgress->area()).
// Results: "00" (every company done, shared tables rebuilt, `ok` "T"); "01" (some companies failed:
// "public\ins_raport.txt" and ".\error.log" written, `ok` "N"); otherwise a message with ";" between
// its lines. Catalogued shared tables that are missing are listed in the report and do not change
// the result; one that is there and cannot be indexed keeps its old index and is named, with why,
// in a message (the version record still moves on unless the payment sums were left undone, but
// with `ok` "N", so that the next run rebuilds the shared indexes again). A file of the kit that a
// company step builds on (a template, the rates table) and cannot be copied into "str\", or a file
// there that cannot be deleted, ends the run before any company with a message naming it, the
// version record as it was; a reference table no step reads that cannot be copied is named in a
// message after the companies, the version record again as it was. The reference tables are copied
// over the database's only when cDbVersion is below the kit's version: at the kit's version (a run
// for companies left behind, or the retry of an incomplete one) they are the office's, and only one
// that is missing, damaged or without a record (where the kit's has one) is copied, each that was
// there named in the report; one the host will not let be looked at or read is a failure naming it,
// as a failed copy of it is, and stays as it was. A semaphore that cannot
// be opened gives msg_other_users() when another open holds it, msg_unreadable() otherwise. Every
// table is closed on every return; a run-time error that no trap of the run takes
// (a missing "str\ue.dbf", a damaged "install.dbf") reaches the caller after the tables are closed.
std::string UPGRADE_NOWEJ_BAZY(Session& s, ui::Ui& ui, const CompanySteps& steps, ui::Window oParent,
                               const std::string& cProgDir, const std::string& cDbDir, const std::string& cDbVersion,
                               std::unique_ptr<ui::ProgressWindow>& oProgress);

// The messages the run returns besides "00" and "01".
std::string msg_other_users();
// A table the run needs cannot be opened for another cause than another user: the file and why.
std::string msg_unreadable(const rt::RuntimeError& e);
std::string msg_no_install_dbf();
std::string msg_no_company();
std::string msg_stopped();
// The shared tables could not all be brought up to date: each cause a line of its own.
std::string msg_shared_failed(const std::vector<std::string>& causes);

}  // namespace qrv::upgrade
