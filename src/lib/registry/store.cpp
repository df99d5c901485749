#include "lib/registry/store.h"

#include "lib/engine/session.h"

namespace qrv {

reg::Registry& system_registry() { return user_registry(); }

}  // namespace qrv
