#pragma once
// The fault seam's entry, for the operations of this layer (the seam itself is declared in fs.h).
#include <string>

#include "platform/fs/fs.h"

namespace qrv::fs::detail {

// Counts one operation and calls the mutation hook for a mutation; first writes out held writes
// before a change or a read that might meet their file. The error number an armed fault (or a
// failed held write) gives the operation, 0 when it may go on.
int enter(Op op, const std::string& host, const char* label = nullptr);

}  // namespace qrv::fs::detail
