#pragma once
// The three routines that frame every run: the table engine's set-up before any window exists,
// the run-time settings the whole system relies on, and the exit procedure that commits and closes
// whatever tables are still open.
#include <functional>

#include "lib/engine/session.h"

namespace qrv::lib {

// Installs the Polish collation, loads the engines, builds FOXCDX and makes it the default.
// A step that fails is shown in the session's plain message box; the set-up always runs to its end.
void DBESYS(Session& s);

// Exact comparison, deleted records hidden, soft seek, exclusive opens, four-digit years.
void STARTINIT(Session& s);

// How APPEXIT commits one work area: the area's own commit unless a test puts a failing one in.
using AreaCommit = std::function<void(table::WorkArea&)>;

// Commits and closes every open work area in list order; a work area whose commit or close fails
// has its unsaved changes discarded and is closed, and the rest still follow.
void APPEXIT(Session& s, const AreaCommit& commit = {});

}  // namespace qrv::lib
