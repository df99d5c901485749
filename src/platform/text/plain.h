#pragma once
// Trimming and ASCII case: the plain text helpers every layer shares. Both work on bytes and hold
// for any code page; neither depends on the process locale (Qt sets the user's, and a byte above
// 0x7F means a different letter in each code page).
#include <string>
#include <string_view>

namespace qrv::text {

// The text without the bytes of `chars` at its ends: both ends, the right end, the left end.
// Spaces by default; a view into `s`.
constexpr std::string_view trim(std::string_view s, std::string_view chars = " ") {
    const auto first = s.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

constexpr std::string_view trim_right(std::string_view s, std::string_view chars = " ") {
    const auto last = s.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

constexpr std::string_view trim_left(std::string_view s, std::string_view chars = " ") {
    const auto first = s.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

// Blanks and the NUL bytes that pad names and numbers in table headers and fields.
inline constexpr std::string_view kSpaceOrNul{" \0", 2};

// a-z to A-Z, every other byte as it is.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

}  // namespace qrv::text
