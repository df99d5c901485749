#include "platform/text/collation.h"

#include <algorithm>

#include "platform/text/literal.h"

namespace qrv::text {

using namespace qrv::literals;

std::string_view polish_alphabet() {
    return "AĄBCĆDEĘFGHIJKLŁMNŃOÓPQRSŚTUVWXYZŹŻaąbcćdeęfghijklłmnńoópqrsśtuvwxyzźż"_pl;
}

namespace {

CollationTable build() {
    CollationTable w{};
    const std::string_view alphabet = polish_alphabet();
    int largest = 0;
    for (int b = 65; b <= 254; ++b) {
        auto p = alphabet.find(static_cast<char>(b));
        if (p != std::string_view::npos) {
            w[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(64 + p + 1);
            largest = std::max(largest, static_cast<int>(64 + p + 1));
        }
    }
    int counter = 0;
    for (int b = 0; b < 256; ++b) {
        if (w[static_cast<std::size_t>(b)] != 0) continue;
        w[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(counter);
        ++counter;
        if (counter == 65) counter = largest + 1;
    }
    return w;
}

}  // namespace

const CollationTable& polish_collation() {
    static const CollationTable table = build();
    return table;
}

int collate_compare(const CollationTable& weights, std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int wa = weights[static_cast<unsigned char>(a[i])];
        int wb = weights[static_cast<unsigned char>(b[i])];
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace qrv::text
