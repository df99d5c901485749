#include "lib/engine/session.h"

#include "platform/registry/registry.h"
#include "platform/system/system.h"

namespace qrv {

namespace {
class IdlePump : public rt::EventPump {
public:
    rt::Event next(int) override { return {}; }
    void dispatch(const rt::Event&) override {}
};
}  // namespace

rt::EventPump& idle_event_pump() {
    static IdlePump pump;
    return pump;
}

reg::Registry& user_registry() {
    static reg::Registry store(reg::default_store_path(), sys::computer_name());
    return store;
}

}  // namespace qrv
