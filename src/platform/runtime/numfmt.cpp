#include "platform/runtime/numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qrv::rt {

namespace {

// Digits and decimal exponent of |x| in shortest round-trip form: value = digits * 10^exp. Kept in
// a fixed buffer: every number written to a table passes here.
struct Decimal {
    char digits[24];
    int count = 0;
    int exp = 0;
    bool negative = false;
};

void decompose(double x, Decimal& d) {
    d.negative = std::signbit(x) && x != 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const char* e = std::find(buf, r.ptr, 'e');
    d.count = 0;
    for (const char* p = buf; p != e; ++p)
        if (*p != '.') d.digits[d.count++] = *p;
    int exp10 = 0;
    const char* p = e + 1;
    const bool neg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, r.ptr, exp10);
    if (neg) exp10 = -exp10;
    // d.ddd: value = digits * 10^(exp10 - (count - 1))
    d.exp = exp10 - (d.count - 1);
}

}  // namespace

double round_decimal(double x, int decimals) {
    if (!std::isfinite(x) || x == 0) return x;
    Decimal d;
    decompose(x, d);
    // Keep digits down to 10^-decimals.
    const int keep = d.count + d.exp + decimals;  // digits before the cut
    if (keep >= d.count) return x;                 // already short enough
    if (keep < 0) return 0.0;
    // "-0" + the kept digits, rounded half up in the last kept place, then "e-decimals".
    char text[64];
    int n = 0;
    if (d.negative) text[n++] = '-';
    const int first = n;
    text[n++] = '0';
    for (int i = 0; i < keep; ++i) text[n++] = d.digits[i];
    if (d.digits[keep] >= '5') {
        // Add one unit in the last kept place, carrying leftwards.
        for (int i = n; i-- > first;) {
            if (text[i] == '9') {
                text[i] = '0';
            } else {
                ++text[i];
                break;
            }
        }
    }
    text[n++] = 'e';
    const auto r = std::to_chars(text + n, text + sizeof text, -decimals);
    double out = 0;
    std::from_chars(text, r.ptr, out);
    return out;
}

namespace {

constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Most numbers written to a field are m / 10^dec for an integer m (amounts in grosze, rates to
// their places): when that quotient gives the number back, m is the only such integer below 2^51,
// the number's shortest decimal has no more than dec places (so rounding leaves it as it is), and
// its fixed text is m's digits with the point put in. False when the number is not of that kind.
bool scaled_text(double n, int len, int dec, std::string& out) {
    if (dec > 15) return false;
    const double scaled = n * kTens[dec];
    if (!(std::fabs(scaled) < 2251799813685248.0)) return false;  // 2^51; NaN fails here too
    const auto m = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (static_cast<double>(m) / kTens[dec] != n) return false;
    char digits[24];
    int count = 0;
    for (std::uint64_t u = static_cast<std::uint64_t>(m < 0 ? -m : m); u != 0 || count <= dec; u /= 10)
        digits[count++] = static_cast<char>('0' + u % 10);
    // No "-0", nor "-0.00": a zero (of either sign) has no sign.
    const int size = count + (dec > 0 ? 1 : 0) + (m < 0 ? 1 : 0);
    if (size > len) {
        out.assign(static_cast<std::size_t>(len), '*');
        return true;
    }
    out.assign(static_cast<std::size_t>(len), ' ');
    char* at = out.data() + len;
    for (int i = 0; i < count; ++i) {
        if (i == dec && dec > 0) *--at = '.';
        *--at = digits[i];
    }
    if (m < 0) *--at = '-';
    return true;
}

}  // namespace

std::string STR(double n, int len, int dec) {
    if (len <= 0) return {};
    if (dec < 0) dec = 0;
    if (std::string out; scaled_text(n, len, dec, out)) return out;
    double r = round_decimal(n, dec);
    // Never through the C library's formatting: under a Polish locale it writes a decimal comma.
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, dec);
    if (res.ec != std::errc()) return std::string(static_cast<std::size_t>(len), '*');
    const char* s = buf;
    // No "-0", nor "-0.00" for a number that rounds to zero.
    if (r == 0 && buf[0] == '-') ++s;
    const auto size = static_cast<std::size_t>(res.ptr - s);
    if (size > static_cast<std::size_t>(len)) return std::string(static_cast<std::size_t>(len), '*');
    std::string out(static_cast<std::size_t>(len), ' ');
    std::copy_n(s, size, out.end() - static_cast<std::ptrdiff_t>(size));
    return out;
}

namespace {

// A plain decimal of at most 15 digits is an integer over an exact power of ten: one division
// rounds it correctly, which is what from_chars gives. False for anything else: more digits, no
// digit, a second point, a sign after the first character, a character that is no digit.
bool plain_decimal(const char* q, const char* end, double& out) {
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    std::uint64_t mantissa = 0;
    int digits = 0, decimals = -1;
    for (; q < end; ++q) {
        const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
        if (d < 10) {
            mantissa = mantissa * 10 + d;
            ++digits;
            if (decimals >= 0) ++decimals;
        } else if (*q == '.' && decimals < 0) {
            decimals = 0;
        } else {
            break;
        }
    }
    if (q != end || digits == 0 || digits > 15) return false;
    const double v = static_cast<double>(mantissa) / kTens[decimals < 0 ? 0 : decimals];
    out = negative ? -v : v;
    return true;
}

}  // namespace

double parse_number(std::string_view text) {
    // A number field's text is blanks, the number and nothing after it: read where it lies, with
    // no copy. Anything else (commas, inner blanks or NULs, a plus) goes the general way below.
    {
        const char* first = text.data();
        const char* last = first + text.size();
        while (first < last && *first == ' ') ++first;
        while (last > first && last[-1] == ' ') --last;
        double v;
        if (plain_decimal(first, last, v)) return v;
    }
    char buf[64];
    std::size_t n = 0;
    for (char c : text)
        if (c != ' ' && c != '\0' && n < sizeof buf) buf[n++] = c == ',' ? '.' : c;
    const char* p = buf;
    if (n > 0 && buf[0] == '+') ++p;
    double d = 0;
    if (plain_decimal(p, buf + n, d)) return d;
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
