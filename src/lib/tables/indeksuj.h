#pragma once
// Rebuilding every index of one company folder from the company index catalogue.
#include <string_view>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"

namespace qrv::lib {

// Deletes the CDX files of the company folder (a folder string ending with "\"; sub-folders are
// not entered), rebuilds the index of every catalogued table with INDEXON in catalogue order (the
// rows marked so only when their table exists), deletes the company's nine work files on the way,
// and at the end sets the logical field `ok` of every visible record of "ntx.dbf", opened under the
// alias `entex` in the run's default sharing mode: true when the index of every catalogued table
// that exists was rebuilt, false otherwise. The caller passes a company whose tables nobody else has
// open. A missing "ntx.dbf" or a run-time error ends the run with that error for the caller's trap,
// whether the rebuild succeeded or not; so does a write of `ok` that the host refuses.
// True when every existing catalogued table got its complete index; otherwise first_failure, when
// given, receives the first that did not, as index_rebuild_error makes it. A table the host would
// not let be looked at did not (its failure is refused_read, the table and the host's number).
bool INDEKSUJ(Session& s, std::string_view company, rt::RuntimeError* first_failure = nullptr);

}  // namespace qrv::lib
