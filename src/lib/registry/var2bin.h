#pragma once
// The runtime's value serialisation, as REG_BINARY values hold arrays.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/value.h"

namespace qrv {

// nullopt when the value cannot be written: a code block, or nesting too deep.
std::optional<std::string> VAR2BIN(const rt::Value& value);

// NIL for anything that is not exactly one serialised value: every length and count is checked
// against the bytes that are there.
rt::Value BIN2VAR(std::string_view bytes);

}  // namespace qrv
