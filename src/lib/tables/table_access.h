#pragma once
// How every part of the system reaches a DBF table: open it exclusively or shared under an alias,
// close one alias or all but the two the database upgrade holds, lock the current record, append a
// record against other users; and the event pump that keeps long loops responsive.
#include <optional>
#include <string>
#include <string_view>

#include "lib/engine/session.h"

namespace qrv::lib {

// Empties the window system's event queue without waiting; true when an Esc key press was among
// the events just processed.
bool NIC(Session& s);

}  // namespace qrv::lib
