// Held writes (see held_writes.h): besides the fault seam, the one piece of process-wide mutable
// state of this layer.
#include "platform/fs/held_writes.h"

#include "platform/fs/fs.h"

namespace qrv::io {
namespace {
HeldWrites* holder = nullptr;
bool holding_refused = false;  // the test seam fs::refuse_held_writes
}  // namespace

bool hold_writes(HeldWrites* h) {
    if (holding_refused) return false;
    if (holder != h) write_out_held();
    holder = h;
    return true;
}

void write_out_held() {
    if (!holder) return;
    HeldWrites* h = holder;
    holder = nullptr;  // its own write passes the seam too, and must not come back here
    h->write_held(true);
}

int write_out_held_quietly() {
    if (!holder) return 0;
    HeldWrites* h = holder;
    holder = nullptr;
    return h->write_held(false);
}

void let_go(const HeldWrites* h) {
    if (holder == h) holder = nullptr;
}

}  // namespace qrv::io

namespace qrv::fs {

void refuse_held_writes(bool on) { io::holding_refused = on; }

}  // namespace qrv::fs
