#include "platform/text/codepage.h"

namespace qrv::text {

namespace {

struct Reverse {
    // Code point to byte, -1 where the page has none; both pages stay below U+2600.
    std::array<std::int16_t, 0x2600> byte{};
    explicit Reverse(const std::array<char16_t, 256>& page) {
        byte.fill(-1);
        for (int b = 255; b >= 0; --b) {
            char16_t cp = page[static_cast<std::size_t>(b)];
            if (cp < byte.size()) byte[cp] = static_cast<std::int16_t>(b);
        }
    }
    int find(char32_t cp) const { return cp < byte.size() ? byte[cp] : -1; }
};

const Reverse& reverse852() {
    static const Reverse r(kCp852);
    return r;
}
const Reverse& reverse1250() {
    static const Reverse r(kCp1250);
    return r;
}

std::string to_utf8(const std::array<char16_t, 256>& page, std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) append_utf8(out, page[static_cast<unsigned char>(c)]);
    return out;
}

template <class Find>
std::string from_utf8(std::string_view s, Find find) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        int b = find(next_utf8(s, i));
        out.push_back(b < 0 ? kUnmappable : static_cast<char>(b));
    }
    return out;
}

}  // namespace

char32_t cp852_to_unicode(unsigned char b) { return kCp852[b]; }
char32_t cp1250_to_unicode(unsigned char b) { return kCp1250[b]; }
int unicode_to_cp852(char32_t cp) { return reverse852().find(cp); }
int unicode_to_cp1250(char32_t cp) { return reverse1250().find(cp); }

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t next_utf8(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

std::string cp852_to_utf8(std::string_view s) { return to_utf8(kCp852, s); }
std::string cp1250_to_utf8(std::string_view s) { return to_utf8(kCp1250, s); }
std::string utf8_to_cp852(std::string_view s) { return from_utf8(s, unicode_to_cp852); }
std::string utf8_to_cp1250(std::string_view s) { return from_utf8(s, unicode_to_cp1250); }

namespace {
// One page's bytes to another's through their code points.
std::string recode(std::string_view s, const std::array<char16_t, 256>& from, int (*to)(char32_t)) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        int b = to(from[static_cast<unsigned char>(c)]);
        out.push_back(b < 0 ? kUnmappable : static_cast<char>(b));
    }
    return out;
}
}  // namespace

std::string cp852_to_cp1250(std::string_view s) { return recode(s, kCp852, unicode_to_cp1250); }
std::string cp1250_to_cp852(std::string_view s) { return recode(s, kCp1250, unicode_to_cp852); }

namespace {

struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    CaseTables() {
        for (int b = 0; b < 256; ++b) upper[b] = lower[b] = static_cast<unsigned char>(b);
        for (int b = 'a'; b <= 'z'; ++b) {
            upper[b] = static_cast<unsigned char>(b - 32);
            lower[b - 32] = static_cast<unsigned char>(b);
        }
        // Latin letters of the page whose other case is one code point away (Latin Extended-A pairs
        // and the Latin-1 block's 0x20 offset), paired only when the partner is in the page too.
        for (int b = 0x80; b < 256; ++b) {
            char32_t cp = kCp852[static_cast<std::size_t>(b)];
            char32_t up = 0;
            if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
                up = cp - 0x20;
            else if (cp >= 0x100 && cp <= 0x17F)
                up = is_lower_ext_a(cp) ? cp - 1 : 0;
            if (up == 0) continue;
            int ub = from_unicode(kCp852, up);
            if (ub < 0) continue;
            upper[b] = static_cast<unsigned char>(ub);
            lower[ub] = static_cast<unsigned char>(b);
        }
    }
    static bool is_lower_ext_a(char32_t cp) {
        // In Latin Extended-A the small letter follows its capital; the pairs start on even code
        // points from U+0100 to U+0137 and U+014A to U+0177, and on odd ones in between and after.
        if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp % 2 == 1;
        if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return cp % 2 == 0;
        return false;
    }
};

const CaseTables& cases() {
    static const CaseTables t;
    return t;
}

}  // namespace

unsigned char upper852(unsigned char b) { return cases().upper[b]; }
unsigned char lower852(unsigned char b) { return cases().lower[b]; }

void upper852_in_place(char* s, std::size_t n) {
    const auto& up = cases().upper;
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(up[static_cast<unsigned char>(s[i])]);
}

std::string upper852(std::string_view s) {
    std::string out(s);
    upper852_in_place(out.data(), out.size());
    return out;
}

std::string lower852(std::string_view s) {
    std::string out(s);
    const auto& low = cases().lower;
    for (char& c : out) c = static_cast<char>(low[static_cast<unsigned char>(c)]);
    return out;
}

}  // namespace qrv::text
