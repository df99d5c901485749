#include "lib/tables/table_access.h"

namespace qrv::lib {

namespace {
bool is_esc(const rt::Event& e) { return e.code == rt::kEventKeyboard && e.p1 == rt::kKeyEsc; }
}  // namespace

bool NIC(Session& s) {
    if (!s.events) return false;  // no window system yet: nothing can be pending
    rt::EventPump& pump = *s.events;
    rt::Event e = pump.next(1);
    if (e.code == 0) return false;
    bool esc = false;
    // The first Esc is taken by this routine; everything after it goes to its target.
    if (is_esc(e)) {
        esc = true;
    } else if (e.target) {
        pump.dispatch(e);
    }
    for (e = pump.next(1); e.code != 0; e = pump.next(1)) {
        if (e.target) pump.dispatch(e);
        if (is_esc(e)) esc = true;
    }
    return esc;
}

}  // namespace qrv::lib
