#pragma once
// Polish tax number (NIP) and national identification number (PESEL) checks, and the individual
// tax micro-account number built from either.
#include <string>
#include <string_view>

namespace qrv::lib {

// Separators are ignored. Text without a digit passes unless `required` (the original's second
// argument) is set.
bool NIP_OK(std::string_view nip, bool required = false);
bool PESEL_OK(std::string_view pesel, bool required = false);

// kind "N" (a NIP) or "P" (a PESEL); "" when the kind or the identifier is not valid.
std::string GEN_MIKROBANK(std::string_view kind, std::string_view id);

}  // namespace qrv::lib
