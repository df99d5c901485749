#pragma once
// Number rounding and the runtime's STR / STRZERO formatting, in one place.
#include <string>
#include <string_view>

namespace qrv::rt {

// Rounds half away from zero on the number's shortest decimal form, so 81166.775 gives 81166.78
// even though the nearest double lies below it. decimals may be negative (tens, hundreds, …).
double round_decimal(double x, int decimals);

// STR(n, len, dec): right-aligned in len characters with dec decimals (rounded as round_decimal);
// "*" repeated len times when it does not fit. len defaults to 10 and dec to 0 in the runtime.
std::string STR(double n, int len = 10, int dec = 0);
// STRZERO: STR with the leading blanks as zeros (a minus sign stays in front).
std::string STRZERO(double n, int len = 10, int dec = 0);

// The number in the text of a numeric field or literal: blanks and NULs ignored, a decimal comma
// taken as a point, whatever the process locale; 0 for a text that is empty, not a number or not
// finite. Reads the longest number at the start, as the runtime's VAL does.
double parse_number(std::string_view text);

}  // namespace qrv::rt
