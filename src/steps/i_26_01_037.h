#pragma once
#include <string>

#include "platform/table/workspace.h"

namespace qrv::steps {

// The counterparty name of the client record on which `kli` stands, 80 characters: the full name
// when it is more than five characters longer than the short one, else the short one, with runs of
// blanks made single.
std::string KLI_NAZWA(const table::WorkArea& kli);

}  // namespace qrv::steps
