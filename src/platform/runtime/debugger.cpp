#include "platform/runtime/debugger.h"

namespace qrv::rt {

__attribute__((noinline)) void debugger_hook() {
    // Nothing to do; the empty statement keeps the call from being folded away.
    asm volatile("");
}

}  // namespace qrv::rt
