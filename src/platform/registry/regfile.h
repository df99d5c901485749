#pragma once
// The REGEDIT4 text form of the store: the header line, one "[ROOT\path]" section per key, values
// as "name"="string", @ for the default value, dword:xxxxxxxx, hex:, and hex(n): for every other
// type (hex(2): REG_EXPAND_SZ, hex(7): REG_MULTI_SZ). Bytes are ANSI, lines end in CR LF, long hex
// lists continue on the next line after a backslash.
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace qrv::reg {

std::string write_regedit4(const Tree& tree);

// Fills the tree (every key stamped with the given time). False when the text does not begin with
// the REGEDIT4 header (a UTF-8 byte-order mark before it is allowed). Lines that cannot be read
// (and the values of a key whose line cannot be read) are left out of the tree and counted in
// *unread when it is given.
bool read_regedit4(std::string_view text, Tree& tree, FILETIME when, std::size_t* unread = nullptr);

}  // namespace qrv::reg
