#pragma once
// Short names of Polish companies: the legal form and common trade-name initialisms contracted,
// then typical words abbreviated one rule at a time until the name is short enough.
#include <optional>
#include <string>
#include <string_view>

namespace qrv::lib {

// The name shortened below the limit (33 when none is given) as far as the rules go; never cut.
// Without a limit the result is in capitals (the mixed-case abbreviations apart); with one, in
// the word capitals of PL_1.
std::string PREP_SKR(std::string_view name, std::optional<double> limit = std::nullopt);

// One word rule: the word that begins with `find` replaced everywhere by `replacement`. True when
// a word was replaced and the text is now shorter than the limit (33 when none); the text is
// changed whenever the word was found. With a limit the text also takes the capitals of PL_1.
bool ZASTEPUJE_FR(std::string& text, std::string_view find, std::string_view replacement,
                  std::optional<double> limit = std::nullopt);

}  // namespace qrv::lib
