#include "lib/registry/store.h"

#include "platform/system/system.h"

namespace qrv {

reg::Registry& system_registry() {
    static reg::Registry store(reg::default_store_path(), sys::computer_name());
    return store;
}

}  // namespace qrv
