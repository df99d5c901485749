#pragma once
// The sandbox's queue of window events, and the Esc key press the library reacts to.
#include "platform/runtime/event_pump.h"
#include "testkit/company/sandbox.h"

namespace qrv::testing_support {

using FakePump = testkit::company::QueuedPump;

inline rt::Event esc_key(void* target = nullptr) { return {rt::kEventKeyboard, rt::kKeyEsc, 0, target}; }

}  // namespace qrv::testing_support
