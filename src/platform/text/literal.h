#pragma once
// Polish literals: written in UTF-8 in the sources, turned into code page 852 bytes at compile time.
//   using namespace qrv::literals;
//   std::string msg{"Nie mogę załadować CDX-DBE"_pl};
#include <cstddef>
#include <string_view>

#include "platform/text/codepage.h"

namespace qrv::text::detail {

template <std::size_t N>
struct Utf8Literal {
    char utf8[N]{};
    consteval Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) utf8[i] = s[i];
    }
};

template <std::size_t N>
struct Cp852Bytes {
    char data[N]{};
    std::size_t size = 0;
};

template <std::size_t N>
consteval Cp852Bytes<N> to_cp852(const Utf8Literal<N>& lit) {
    Cp852Bytes<N> out{};
    std::size_t i = 0;
    const std::size_t n = N - 1;  // drop the terminating NUL
    while (i < n) {
        auto c = static_cast<unsigned char>(lit.utf8[i]);
        char32_t cp = 0;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            throw "literal holds a character outside the Basic Multilingual Plane";
        }
        if (i + len > n) throw "literal holds a truncated UTF-8 sequence";
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(lit.utf8[i + k]) & 0x3F);
        int b = from_unicode(kCp852, cp);
        if (b < 0) throw "literal holds a character that code page 852 has not";
        out.data[out.size++] = static_cast<char>(b);
        i += len;
    }
    return out;
}

template <Utf8Literal L>
inline constexpr auto kCp852Storage = to_cp852(L);

}  // namespace qrv::text::detail

namespace qrv::literals {

template <qrv::text::detail::Utf8Literal L>
constexpr std::string_view operator""_pl() {
    const auto& s = qrv::text::detail::kCp852Storage<L>;
    return std::string_view(s.data, s.size);
}

}  // namespace qrv::literals
