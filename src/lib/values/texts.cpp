#include "lib/values/texts.h"

#include <array>
#include <cstdio>

#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "platform/text/plain.h"

namespace qrv::lib {

using namespace qrv::literals;

std::string ltrim(std::string_view s) { return std::string(text::trim_left(s)); }

std::string rtrim(std::string_view s) { return std::string(text::trim_right(s)); }

std::string alltrim(std::string_view s) { return std::string(text::trim(s)); }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (true) {
        const auto p = s.find(from, i);
        if (p == std::string_view::npos) break;
        out.append(s.substr(i, p - i));
        out.append(to);
        i = p + from.size();
    }
    out.append(s.substr(i));
    return out;
}

std::string collapse(std::string s, std::string_view pair, std::string_view single) {
    while (s.find(pair) != std::string::npos) s = replace_all(s, pair, single);
    return s;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

double VAL(std::string_view s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    std::string num;
    if (s[i] == '-' || s[i] == '+') num += s[i++];
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            num += c;
        } else if (c == '.' && !point) {
            point = true;
            num += c;
        } else {
            break;
        }
    }
    double v = 0;
    if (std::sscanf(num.c_str(), "%lf", &v) != 1) return 0;
    return v;
}

std::string USUN_SPACJE(std::string_view text) { return collapse(alltrim(text), "  ", " "); }

std::string ONLY_NUM(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

namespace {

std::string token_list(std::string_view list) {
    std::string s = rtrim(list);
    if (!is_blank(s) && s.back() != '|') s += '|';
    return s;
}

}  // namespace

std::optional<std::string> TOKEN(std::string_view list, int n) {
    if (n < 1) return std::nullopt;
    const std::string s = token_list(list);
    std::string_view rest = s;
    std::string token;
    for (int k = 0; k < n; ++k) {
        const auto p = rest.find('|');
        if (p == std::string_view::npos) return std::string();
        token = std::string(rest.substr(0, p));
        rest = rest.substr(p + 1);
    }
    return token;
}

std::vector<std::string> TOKEN(std::string_view list) {
    const std::string s = token_list(list);
    std::string_view rest = s;
    std::vector<std::string> out;
    for (auto p = rest.find('|'); p != std::string_view::npos; p = rest.find('|')) {
        out.push_back(alltrim(rest.substr(0, p)));
        rest = rest.substr(p + 1);
    }
    return out;
}

std::string LITERY(bool with_digits) {
    static const std::string letters = [] {
        const std::string small(std::string("qwertyuiopasdfghjklzxcvbnm") + std::string("ęąśżźćńłó"_pl));
        return small + text::upper852(small);
    }();
    return with_digits ? letters + "1234567890" : letters;
}

std::string PL_LTO_(std::string_view text, bool upper) {
    static const std::array<std::pair<std::string_view, std::string_view>, 18> table{{
        {"ą"_pl, "a"}, {"ś"_pl, "s"}, {"ż"_pl, "z"}, {"ź"_pl, "z"}, {"ć"_pl, "c"}, {"ę"_pl, "e"},
        {"ń"_pl, "n"}, {"ł"_pl, "l"}, {"ó"_pl, "o"}, {"Ś"_pl, "S"}, {"Ż"_pl, "Z"}, {"Ć"_pl, "C"},
        {"Ę"_pl, "E"}, {"Ń"_pl, "N"}, {"Ł"_pl, "L"}, {"Ó"_pl, "O"}, {"Ą"_pl, "A"}, {"Ź"_pl, "Z"},
    }};
    std::string s(text);
    for (const auto& [from, to] : table) s = replace_all(s, from, to);
    return upper ? text::upper852(s) : s;
}

std::string PL_1(std::string_view text, bool first_only) {
    std::string s = text::lower852(USUN_SPACJE(text));
    if (s.size() < 3) return s;
    auto up = [&s](std::size_t i) { s[i] = static_cast<char>(text::upper852(static_cast<unsigned char>(s[i]))); };
    up(0);
    if (first_only) return s;
    for (char sep : {' ', '.', '-'}) {
        std::size_t from = 0;
        while (true) {
            const auto p = s.find(sep, from);
            if (p == std::string::npos || p + 1 >= s.size()) break;
            up(p + 1);
            from = p + 2;
        }
    }
    return s;
}

std::string USUN_POWIELONE(std::string_view text, std::string_view chars) {
    std::string s = alltrim(collapse(std::string(text), "  ", " "));
    for (char c : chars) s = collapse(s, std::string(2, c), std::string(1, c));
    return s;
}

std::string PL_RTF(std::string_view text, bool keep_controls) {
    if (is_blank(text)) return std::string(text);
    std::string s = alltrim(text);
    if (!keep_controls) {
        s = replace_all(s, "\\", "\\'5c");
        s = replace_all(s, "{", "\\'7b");
        s = replace_all(s, "}", "\\'7d");
        s = replace_all(s, "\r\n", " \\line ");
        s = replace_all(s, "\x15", " \\line ");
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 19> table{{
        {"ą"_pl, "\\'b9"}, {"ć"_pl, "\\'e6"}, {"ę"_pl, "\\'ea"}, {"ł"_pl, "\\'b3"}, {"ń"_pl, "\\'f1"},
        {"ó"_pl, "\\'f3"}, {"ś"_pl, "\\'9c"}, {"ź"_pl, "\\'9f"}, {"ż"_pl, "\\'bf"}, {"Ą"_pl, "\\'a5"},
        {"Ć"_pl, "\\'c6"}, {"Ę"_pl, "\\'ca"}, {"Ł"_pl, "\\'a3"}, {"Ń"_pl, "\\'d1"}, {"Ó"_pl, "\\'d3"},
        {"Ś"_pl, "\\'8c"}, {"Ź"_pl, "\\'8f"}, {"Ż"_pl, "\\'af"}, {"\x15", "\\'a7"},
    }};
    for (const auto& [from, to] : table) s = replace_all(s, from, to);
    return alltrim(s);
}

namespace {

// One row of the character-reference table: a target character and its source forms, applied in
// order.
struct EntityRow {
    std::string target;
    std::vector<std::string> sources;
};

EntityRow letter_row(char32_t cp) {
    char dec[16], hex_up[16], hex_low[16];
    std::snprintf(dec, sizeof dec, "&#%u;", static_cast<unsigned>(cp));
    std::snprintf(hex_up, sizeof hex_up, "&#x%04X;", static_cast<unsigned>(cp));
    std::snprintf(hex_low, sizeof hex_low, "&#x%04x;", static_cast<unsigned>(cp));
    std::string utf8;
    text::append_utf8(utf8, cp);
    return {std::string(1, static_cast<char>(text::unicode_to_cp852(cp))), {dec, hex_up, hex_low, utf8}};
}

std::vector<EntityRow> build_entities() {
    std::vector<EntityRow> rows;
    rows.push_back({std::string("§"_pl), {"&#167;", "&sect;", "&#x00A7;", "\xC2\xA7"}});
    rows.push_back({"&", {"&amp;"}});
    rows.push_back({"<", {"&lt;"}});
    rows.push_back({">", {"&gt;"}});
    rows.push_back({"\"", {"&quot;"}});
    rows.push_back({"'", {"&apos;"}});
    const char32_t letters[] = {
        // diaeresis and sharp s
        0x00FC, 0x00DC, 0x00E4, 0x00C4, 0x00EB, 0x00CB, 0x00F6, 0x00D6, 0x00DF,
        // Polish
        0x0105, 0x0107, 0x0119, 0x0142, 0x0144, 0x00F3, 0x015B, 0x017A, 0x017C,
        0x0104, 0x0106, 0x0118, 0x0141, 0x0143, 0x00D3, 0x015A, 0x0179, 0x017B,
        // Czech and Slovak
        0x010D, 0x010C, 0x0159, 0x0158, 0x00ED, 0x00CD, 0x00FD, 0x00DD, 0x017E, 0x017D, 0x00FA,
        0x00DA, 0x011B, 0x011A, 0x0161, 0x0160, 0x00E1, 0x00C1, 0x016F, 0x016E, 0x0165,
    };
    for (char32_t cp : letters) rows.push_back(letter_row(cp));
    rows.push_back({" ", {"&#10;", "&#xA;", "&#xa;"}});
    rows.push_back({" ", {"&#10;", "&#x0A;", "&#x0a;"}});
    rows.push_back(letter_row(0x0164));
    return rows;
}

const std::vector<EntityRow>& entities() {
    static const std::vector<EntityRow> rows = build_entities();
    return rows;
}

}  // namespace

std::string UTF8_TO_OEM(std::string_view utf8) {
    if (is_blank(utf8)) return "";
    std::string s = text::utf8_to_cp852(utf8);
    static const std::array<std::pair<std::string_view, std::string_view>, 7> first{{
        {"&#167;", "§"_pl}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
        {"`", "\""},
    }};
    for (const auto& [from, to] : first) s = replace_all(s, from, to);
    for (const auto& row : entities())
        for (const auto& from : row.sources) s = replace_all(s, from, row.target);
    return s;
}

}  // namespace qrv::lib
