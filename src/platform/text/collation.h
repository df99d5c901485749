#pragma once
// The Polish collation: 256 weights, one per byte of code page 852. String comparison, sorting,
// seeking and index order follow the weights, not the byte values.
#include <array>
#include <cstdint>
#include <string_view>

namespace qrv::text {

using CollationTable = std::array<std::uint8_t, 256>;

// The 35 capitals then the 35 small letters of the Polish alphabet, in code page 852.
std::string_view polish_alphabet();

// The weight table built from the alphabet: bytes 0..64 keep their value, the 70 letters take
// 65..134 in alphabet order, every other byte 135..255 in ascending byte order.
const CollationTable& polish_collation();

// Compares byte by byte by weight; a string that is a prefix of the other sorts first.
int collate_compare(const CollationTable& weights, std::string_view a, std::string_view b);

}  // namespace qrv::text
