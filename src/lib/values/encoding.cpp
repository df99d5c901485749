#include "lib/values/encoding.h"

#include <cmath>

#include "lib/values/numbers.h"
#include "platform/runtime/numfmt.h"

namespace qrv::lib {

namespace {

unsigned char code_of(char c) { return static_cast<unsigned char>(c); }

std::string bits(double n, bool most_significant_first) {
    std::string s;
    for (int round = 0; round < 8; ++round) {
        const char bit = std::fmod(n, 2) != 0 ? '1' : '0';
        n = C_INT(n / 2);
        if (most_significant_first) s.insert(s.begin(), bit);
        else s += bit;
    }
    return s;
}

}  // namespace

std::string KODUJ(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(255 - code_of(c));
    return out;
}

std::string K_O(std::string_view code, const CodingSettings& settings) {
    double value = 0;
    double weight = 1;
    for (std::size_t i = code.size(); i-- > 0;) {
        const auto p = settings.ko_alfabet.find(code[i]);
        const double digit = p == std::string::npos ? -1 : static_cast<double>(p);
        value += digit * weight;
        weight *= 56;
    }
    return rt::STRZERO(value, 10);
}

std::string KODOWANIE1(std::string_view text, const CodingSettings& settings) {
    const std::string& key = settings.klucz_kodowania;
    if (key.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out += static_cast<char>(XOR(code_of(text[i]), code_of(key[i % key.size()])));
    return out;
}

std::string BYTE_TO_BIN(double n) { return bits(n, true); }
std::string BYTE_TO_OPC(double n) { return bits(n, false); }

double XOR(double a, double b) {
    const std::string x = BYTE_TO_BIN(a), y = BYTE_TO_BIN(b);
    std::string r;
    for (std::size_t i = 0; i < 8; ++i) r += x[i] != y[i] ? '1' : '0';
    return BIN_TO_BYTE(r);
}

double BIN_TO_BYTE(std::string_view b) {
    double value = 0;
    double weight = 1;
    for (std::size_t p = 8; p-- > 0;) {
        const char c = p < b.size() ? b[p] : '0';
        if (c >= '0' && c <= '9') value += (c - '0') * weight;
        weight *= 2;
    }
    return value;
}

double LICZ_CRC32(std::string_view text) {
    const double n = static_cast<double>(text.size());
    double sum = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const double c = code_of(text[k]);
        const double i = static_cast<double>(k + 1);
        sum += c * i + C_INT((c + n) / i);
    }
    return sum;
}

}  // namespace qrv::lib
