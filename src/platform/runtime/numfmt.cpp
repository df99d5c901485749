#include "platform/runtime/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qrv::rt {

namespace {

// Digits and decimal exponent of |x| in shortest round-trip form: value = digits * 10^exp.
struct Decimal {
    std::string digits;
    int exp = 0;
    bool negative = false;
};

Decimal decompose(double x) {
    Decimal d;
    d.negative = std::signbit(x) && x != 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    for (char c : mant)
        if (c != '.') d.digits += c;
    // mant is d.ddd: value = digits * 10^(exp10 - (ndigits - 1))
    d.exp = exp10 - static_cast<int>(d.digits.size() - 1);
    return d;
}

}  // namespace

double round_decimal(double x, int decimals) {
    if (!std::isfinite(x) || x == 0) return x;
    Decimal d = decompose(x);
    // Keep digits down to 10^-decimals.
    int keep = static_cast<int>(d.digits.size()) + d.exp + decimals;  // digits before the cut
    if (keep >= static_cast<int>(d.digits.size())) return x;           // already short enough
    if (keep < 0) return 0.0;
    std::string kept = "0" + d.digits.substr(0, static_cast<std::size_t>(keep));
    if (d.digits[static_cast<std::size_t>(keep)] >= '5') {
        // Add one unit in the last kept place, carrying leftwards.
        for (std::size_t i = kept.size(); i-- > 0;) {
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
        }
    }
    std::string text = (d.negative ? "-" : "") + kept + "e" + std::to_string(-decimals);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string STR(double n, int len, int dec) {
    if (len <= 0) return {};
    if (dec < 0) dec = 0;
    double r = round_decimal(n, dec);
    // Never through the C library's formatting: under a Polish locale it writes a decimal comma.
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, dec);
    if (res.ec != std::errc()) return std::string(static_cast<std::size_t>(len), '*');
    std::string s(buf, res.ptr);
    if (s == "-0" || (r == 0 && s[0] == '-')) s.erase(0, 1);
    if (static_cast<int>(s.size()) > len) return std::string(static_cast<std::size_t>(len), '*');
    return std::string(static_cast<std::size_t>(len) - s.size(), ' ') + s;
}

double parse_number(std::string_view text) {
    char buf[64];
    std::size_t n = 0;
    for (char c : text)
        if (c != ' ' && c != '\0' && n < sizeof buf) buf[n++] = c == ',' ? '.' : c;
    const char* p = buf;
    if (n > 0 && buf[0] == '+') ++p;
    double d = 0;
    const auto r = std::from_chars(p, buf + n, d);
    if (r.ec != std::errc() || !std::isfinite(d)) return 0.0;
    return d;
}

std::string STRZERO(double n, int len, int dec) {
    std::string s = STR(n, len, dec);
    if (!s.empty() && s[0] == '*') return s;
    bool neg = s.find('-') != std::string::npos;
    for (char& c : s)
        if (c == ' ' || c == '-') c = '0';
    if (neg) s[0] = '-';
    return s;
}

}  // namespace qrv::rt
