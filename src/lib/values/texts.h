#pragma once
// Small functions on texts of code page 852. A "blank" here is the space character alone, except
// where a function says otherwise.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::lib {

// Trimmed at both ends, every run of spaces reduced to one.
std::string USUN_SPACJE(std::string_view text);
// The digits 0-9 of the text, in their order.
std::string ONLY_NUM(std::string_view text);
// The n-th token of a "|"-separated list, untrimmed; "" when the list is shorter; nullopt (NIL)
// for a position below 1.
std::optional<std::string> TOKEN(std::string_view list, int n);
// Every token of the list, each trimmed at both ends.
std::vector<std::string> TOKEN(std::string_view list);
// The 35 small letters then the 35 capitals of the letter set; followed by the ten digits when
// asked.
std::string LITERY(bool with_digits = false);
// The 18 Polish letters as plain letters; in upper case as well when asked (the original does
// that whenever a second argument is passed, NIL included).
std::string PL_LTO_(std::string_view text, bool upper = false);
// Lower case with a capital at the start of every word (after a space, "." or "-"); only the first
// character when first_only.
std::string PL_1(std::string_view text, bool first_only = false);
// Runs of spaces reduced, trimmed, and every doubled character of `chars` reduced to one.
std::string USUN_POWIELONE(std::string_view text, std::string_view chars);
// Ready for an RTF document: control characters escaped (unless keep_controls), Polish letters as
// code page 1250 escapes.
std::string PL_RTF(std::string_view text, bool keep_controls = false);
// UTF-8 text with XML/HTML character references to code page 852. A character that code page 852
// lacks, and a byte that is not valid UTF-8, becomes "?".
std::string UTF8_TO_OEM(std::string_view utf8);

// Helpers of the library's own.
std::string alltrim(std::string_view s);  // spaces at both ends
std::string rtrim(std::string_view s);    // spaces at the right
std::string ltrim(std::string_view s);    // spaces at the left
// Every occurrence of `from` replaced by `to` in one pass, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// replace_all of pair by single, repeated as long as the text holds the pair.
std::string collapse(std::string s, std::string_view pair, std::string_view single);
// The runtime's blank test: empty or only spaces, TABs, CRs and LFs.
bool is_blank(std::string_view s);
// The runtime's VAL: leading blanks skipped, an optional sign, digits with at most one point;
// reading stops at the first other character; 0 when nothing is read.
double VAL(std::string_view s);

}  // namespace qrv::lib
