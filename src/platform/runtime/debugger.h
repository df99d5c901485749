#pragma once
// The runtime's debugger hook: a call that does nothing, kept out of line so that a debugger
// attached to the program can stop on it (break qrv::rt::debugger_hook).
namespace qrv::rt {

void debugger_hook();

}  // namespace qrv::rt
