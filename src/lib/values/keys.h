#pragma once
// Record keys: ten characters, each a digit of a base-255 number over lpp_alfabet (the byte values
// 1..255 in collation order), so a key issued later from a counter sorts after every earlier one.
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/collation.h"

namespace qrv::lib {

// The byte values 1..255 in ascending order of the collation: the key alphabet of the run.
std::string build_lpp_alfabet(const text::CollationTable& weights = text::polish_collation());

// The successor key, or "" when all ten positions wrapped. A key whose first character comes out
// as "F" is moved to "G": keys beginning with "F" are never issued.
std::string NEXT_LPP(std::string_view lpp_alfabet, std::string_view key);

// mode nullopt or 0: jump to the next block at position 8 (positions 9 and 10 become "0");
// negative: at position 7 (8 to 10 become "0"); positive n: n successor steps.
// "" when the jump wrapped every position it may touch.
std::string SKOK_LPP(std::string_view lpp_alfabet, std::string_view key, std::optional<double> mode = std::nullopt);

namespace detail {
// The library's private byte odometer (_GEN_NUM in the accounting program, a name C++ reserves):
// ten digits in the byte values 1..127; "" when all ten wrapped.
std::string GEN_NUM(std::string_view code);
}  // namespace detail

}  // namespace qrv::lib
