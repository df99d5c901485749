#pragma once
// The shared-folder steps: each brings the database's "str\" folder from the previous database
// version to its own by deleting obsolete files and copying new or changed ones from the kit's
// ".\str\"; and the widening of the shared "limity.dbf" that runs after the companies.
#include <span>
#include <string>
#include <string_view>

#include "lib/engine/session.h"

namespace qrv::upgrade {

struct SharedStep {
    std::string_view number;  // "001" … "070": the step brings the folder to "026.01." + number
    std::span<const std::string_view> deleted;  // from the database's "str\", in order
    std::span<const std::string_view> copied;   // from ".\str\" into the database's "str\", in order
    bool reindex_euro = false;                  // afterwards, "euro.dbf" gets its tag "dat" back
};

// The 24 steps in calling order.
std::span<const SharedStep> shared_steps();

// STR_26_01_nnn (cDbDir, cProgDir): the step's deletions, then its copies, then its other work.
// A file that cannot be deleted or copied raises (delete_from_database, copy_from_kit): the company
// steps of the same run would rebuild their tables from the templates the folder held before, and
// stamp them so. So does the exchange-rate index of a rates table that is there but cannot be
// rebuilt (rebuild_rates_index), for the foreign amounts they convert.
void run_shared_step(Session& s, const SharedStep& step, const std::string& cDbDir);

// Every step whose version is above cDbVersion, in order; the first that raises ends them.
void run_shared_steps(Session& s, std::string_view cDbVersion, const std::string& cDbDir);

// Copies the file `name` of the kit's ".\str\" into cStrDir (a folder of the database). A file the
// kit does not carry is nothing to copy: false; one the host will not let be looked at raises
// lib::refused_read. A copy that does not reach its place raises a run-time error naming the file
// it was to replace (the kit's file, when the host would not let that be read), with the host's
// error number of the last attempt.
bool copy_from_kit(Session& s, std::string_view name, const std::string& cStrDir);

// Deletes a file of the database. One that stays raises a run-time error naming it, with the
// host's error number.
void delete_from_database(Session& s, const std::string& file);

// Rebuilds the database's exchange-rate index "euro.cdx" in cStrDir (the database's "str\")
// with its one tag "dat". One that is not built whole raises a run-time error naming the index
// file, with why and the host's error number of the call that failed.
void rebuild_rates_index(Session& s, const std::string& cStrDir);

// Rebuilds "public\limity.dbf" from the template "str\_limity.dbf" when its fifth field is
// narrower than 15, the visible records carried over by field name. A "limity.dbf" that cannot be
// opened exclusively is left alone. The new table is built whole as "public\alimity.dbf" and then
// put in the old one's place; a template that cannot be copied or opened, or a swap that cannot be
// carried out (this one, or one an earlier run left waiting), raises a run-time error with
// "limity.dbf" as it was.
void PUB_26_01_059(Session& s, const std::string& cDbDir);

}  // namespace qrv::upgrade
