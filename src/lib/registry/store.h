#pragma once
// The registry of the user running the system.
#include "platform/registry/registry.h"

namespace qrv {

// The store in $XDG_CONFIG_HOME/qrv/registry.reg, its computer name seeded from the host name;
// made on first use.
reg::Registry& system_registry();

}  // namespace qrv
