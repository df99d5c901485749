#pragma once
// What the system sees of the machine as Windows would show it: the computer name and the
// environment, both in the ANSI code page (1250).
#include <optional>
#include <string>
#include <string_view>

namespace qrv::sys {

// The NetBIOS-style computer name of a host name: its first label, upper case, at most 15
// characters; "" for an empty host name.
std::string computer_name_from_host(std::string_view host_name);

// The computer name of this machine, from its host name.
std::string computer_name();

// An environment variable as GetEnvironmentVariableA gives it: the name (ANSI) matched without
// regard to case when no exact match exists, the value converted from UTF-8 to ANSI; nullopt when
// the variable is not set.
std::optional<std::string> getenv_ansi(std::string_view name);

}  // namespace qrv::sys
