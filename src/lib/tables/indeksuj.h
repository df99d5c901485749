#pragma once
// Rebuilding every index of one company folder from the company index catalogue.
#include <string_view>

#include "lib/engine/session.h"

namespace qrv::lib {

// Deletes the CDX files of the company folder (a folder string ending with "\"; sub-folders are
// not entered), rebuilds the index of every catalogued table with INDEXON in catalogue order (the
// rows marked so only when their table exists), deletes the company's nine work files on the way,
// and at the end sets the logical field `ok` of every visible record of "ntx.dbf", opened under the
// alias `entex` in the run's default sharing mode: true when the index of every catalogued table
// that exists was rebuilt, false otherwise. The caller passes a company whose tables nobody else has
// open. A missing "ntx.dbf" or a run-time error ends the run with that error for the caller's trap,
// whether the rebuild succeeded or not.
// True when every existing catalogued table got its complete index.
bool INDEKSUJ(Session& s, std::string_view company);

}  // namespace qrv::lib
