#include "lib/values/names.h"

#include <array>

#include "lib/values/texts.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::lib {

using namespace qrv::literals;

namespace {

using Rule = std::pair<std::string_view, std::string_view>;

constexpr std::string_view kDelimiters = ".,;?=:-\" ";

const std::array<Rule, 6> kLegalForms{{
    {"SPÓŁKA Z OGRANICZONĄ ODPOWIEDZIALNOŚCIĄ"_pl, "Sp. z o.o. "},
    {"SPÓŁKA KOMANDYTOWA"_pl, "Sp. Komandytowa"},
    {"SPÓŁKA KOMANDYTOWO-AKCYJNA"_pl, "S.K.A. "},
    {"SPÓŁKA KOMANDYTOWO AKCYJNA"_pl, "S.K.A. "},
    {"SPÓŁKA CYWILNA"_pl, "S.C. "},
    {"SPÓŁKA JAWNA"_pl, "S.J. "},
}};

const std::array<Rule, 6> kInitialisms{{
    {"P.P.U.H", "PPUH."}, {"F.P.U.H", "FPUH."}, {"P.U.H", "PUH."},
    {"F.U.H", "FUH."},    {"P.H.U", "PHU."},    {"F.H.U", "FHU."},
}};

const std::array<Rule, 29> kWordRules{{
    {"PRZEDSI", "Przed."},  {"WYTWÓR"_pl, "WYTW."}, {"SPÓŁ"_pl, "SP."},      {"ZAKLAD", "Z-D"},
    {"ZAKŁ"_pl, "Z-D"},     {"HANDL", "H."},        {"HANDE", "H."},         {"WYROB", "WYR."},
    {"USŁ"_pl, "USŁ."_pl},  {"PRODU", "PR."},       {"ROLN", "ROL."},        {"SPOL", "SP."},
    // The same find text again: a second word that begins so, once the first is replaced.
    {"SPÓŁ"_pl, "SP."},     {"ARTYKU", "ART."},     {"FABRYK", "FAB."},      {"GOSPOD", "GOSP."},
    {"HURTOW", "HURT."},    {"INSTAL", "INST."},    {"MECHA", "MECH."},      {"WIELOBR", "WB."},
    {"BUDO", "BUD."},       {"IMPORT", "IMP."},     {"EXP", "EX."},          {"EKSP", "EX."},
    {"REMON", "REM."},      {"MOTORYZ", "MOT."},    {"AUTORYZ", "AUTOR."},   {"OGRANICZONĄ"_pl, "O."},
    {"ODPOWIEDZIALNOŚCIĄ"_pl, "O. "},
}};

std::string apply(std::string s, const auto& rules) {
    for (const auto& [find, repl] : rules) s = replace_all(s, find, repl);
    return s;
}

std::string finish(const std::string& s, bool limited) { return limited ? PL_1(s) : s; }

}  // namespace

bool ZASTEPUJE_FR(std::string& text, std::string_view find, std::string_view replacement,
                  std::optional<double> limit) {
    const double lim = limit.value_or(33);
    const auto at = text.find(find);
    if (at == std::string::npos) return false;
    const auto end = text.find_first_of(kDelimiters, at);
    const std::string word = alltrim(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at));
    std::string s = alltrim(replace_all(text, word, replacement));
    s = replace_all(s, "-.", ".");
    s = replace_all(s, ".-", ".");
    s = replace_all(s, ". ", ".");
    if (limit) s = PL_1(s);
    text = s;
    return static_cast<double>(text.size()) < lim;
}

std::string PREP_SKR(std::string_view name, std::optional<double> limit) {
    const double lim = limit.value_or(33);
    const bool limited = limit.has_value();
    std::string s = alltrim(name);
    s = replace_all(s, "\"", " ");
    s = replace_all(s, "'", " ");
    s = USUN_SPACJE(s);
    if (static_cast<double>(s.size()) < lim) return limited ? PL_1(s) : text::upper852(s);
    s = text::upper852(s);
    s = alltrim(replace_all(apply(s, kLegalForms), "..", "."));
    if (static_cast<double>(s.size()) < lim) return finish(s, limited);
    s = apply(s, kInitialisms);
    for (const auto& [find, repl] : kWordRules)
        if (ZASTEPUJE_FR(s, find, repl, limit)) return s;
    s = replace_all(s, "-.", ".");
    s = replace_all(s, ".-", ".");
    if (static_cast<double>(s.size()) <= lim) return finish(s, limited);
    s = replace_all(USUN_SPACJE(s), ". ", ".");
    return limited ? PL_1(s) : alltrim(s);
}

}  // namespace qrv::lib
