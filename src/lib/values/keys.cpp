#include "lib/values/keys.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace qrv::lib {

std::string build_lpp_alfabet(const text::CollationTable& weights) {
    std::vector<int> bytes(255);
    std::iota(bytes.begin(), bytes.end(), 1);
    std::stable_sort(bytes.begin(), bytes.end(), [&weights](int a, int b) {
        return weights[static_cast<std::size_t>(a)] < weights[static_cast<std::size_t>(b)];
    });
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

namespace {

constexpr std::size_t kKeyLength = 10;

// One odometer step at position p (0-based): true when the digit advanced, false when it wrapped
// to the lowest digit (the caller carries to the left).
bool step(std::string_view alfabet, std::string& key, std::size_t p) {
    const auto found = alfabet.find(key[p]);
    // A character missing from the alphabet counts below the lowest digit.
    const std::size_t v = found == std::string_view::npos ? 0 : found + 1;
    if (v < alfabet.size()) {
        key[p] = alfabet[v];
        return true;
    }
    key[p] = alfabet.front();
    return false;
}

// Steps positions `top` down to 1 (1-based) with carry; true at the first that advances.
// A key shorter than ten characters is worked on as far as it goes.
bool carry_from(std::string_view alfabet, std::string& key, std::size_t top) {
    for (std::size_t p = std::min(top, key.size()); p-- > 0;)
        if (step(alfabet, key, p)) return true;
    return false;
}

std::string block_jump(std::string_view alfabet, std::string_view key, std::size_t top) {
    std::string k(key);
    if (!carry_from(alfabet, k, top)) return "";
    for (std::size_t p = top; p < kKeyLength && p < k.size(); ++p) k[p] = '0';
    return k;
}

}  // namespace

std::string NEXT_LPP(std::string_view lpp_alfabet, std::string_view key) {
    if (lpp_alfabet.empty()) return "";
    std::string k(key);
    if (!carry_from(lpp_alfabet, k, kKeyLength)) return "";
    if (k[0] == 'F') k[0] = 'G';
    return k;
}

std::string SKOK_LPP(std::string_view lpp_alfabet, std::string_view key, std::optional<double> mode) {
    if (lpp_alfabet.empty()) return "";
    const double m = mode.value_or(0);
    if (m == 0) return block_jump(lpp_alfabet, key, 8);
    if (m < 0) return block_jump(lpp_alfabet, key, 7);
    std::string k(key);
    for (double i = 1; i <= m; ++i) {
        k = NEXT_LPP(lpp_alfabet, k);
        if (k.empty()) return "";
    }
    return k;
}

namespace detail {

std::string GEN_NUM(std::string_view code) {
    std::string k(code);
    for (std::size_t p = std::min(kKeyLength, k.size()); p-- > 0;) {
        const auto c = static_cast<unsigned char>(k[p]);
        if (c < 127) {
            k[p] = static_cast<char>(c + 1);
            return k;
        }
        k[p] = '\x01';
    }
    return "";
}

}  // namespace detail

}  // namespace qrv::lib
