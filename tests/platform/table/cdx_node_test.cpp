// Decoded nodes keep each entry in a form one byte comparison orders: it must order entries, and
// keys against a prefix, exactly as the key comparisons searches used before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/table/cdx_node.h"
#include "platform/text/collation.h"

namespace qrv::table::cdx {
namespace {

int sign(int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

TEST(CdxNode, TheComparedFormOrdersEntriesAndPrefixesAsTheKeysDo) {
    static const text::CollationTable folded = [] {
        text::CollationTable t = text::polish_collation();
        t[static_cast<unsigned char>('a')] = t[static_cast<unsigned char>('A')];
        return t;
    }();
    struct Case {
        const char* what;
        const text::CollationTable* collation;
        char fill;
        int key_length;
        std::string letters;  // what keys are made of
    };
    const std::string polish = "aAbB \xA5\xA4z9";  // with ą and Ą in code page 852
    const std::vector<Case> cases = {
        {"Polish", &text::polish_collation(), ' ', 6, polish},
        {"two letters of one weight", &folded, ' ', 6, polish},
        {"one-byte keys", &text::polish_collation(), ' ', 1, polish},
        {"long keys", &text::polish_collation(), ' ', 240, polish},
        {"numbers and dates: bytes", nullptr, '\0', 8, std::string("\x00\x01\x7F\x80\xFF", 5)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Tree t;
        t.key_length = tc.key_length;
        t.fill = tc.fill;
        t.collation = tc.collation;
        std::mt19937 rng(11);
        Node n;
        n.attributes = kLeaf;
        const std::size_t kl = static_cast<std::size_t>(tc.key_length);
        for (int i = 0; i < 60; ++i) {
            std::string k;
            // Short stems make equal keys and keys ending in their fill.
            for (std::size_t j = 0, len = rng() % 4; j < len && j < kl; ++j) k += tc.letters[rng() % tc.letters.size()];
            k.resize(kl, tc.fill);
            // Record numbers across the bytes of a number, equal keys among them.
            const std::uint32_t recno = i % 3 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % 300;
            n.entries.push_back({k, recno, 0});
        }
        // An interior node keeps its child pages beside the compared form, a leaf its keys.
        Node interior = n;
        interior.attributes = 0;
        for (Entry& e : interior.entries) e.child = static_cast<std::uint32_t>(rng()) & ~0x1FFu;
        index_keys(t, interior);
        for (std::size_t i = 0; i < interior.entries.size(); ++i) ASSERT_EQ(ord_child(t, interior, i), interior.entries[i].child);
        index_keys(t, n);
        const std::size_t width = ord_width(t);
        for (std::size_t i = 0; i < n.entries.size(); ++i) ASSERT_EQ(ord_key(t, n, i), n.entries[i].key);
        const auto compared = static_cast<std::ptrdiff_t>(n.entries.size() * width);
        ASSERT_TRUE(std::equal(n.ord.begin(), n.ord.begin() + compared, interior.ord.begin()));
        for (std::size_t a = 0; a < n.entries.size(); ++a) {
            const Entry& ea = n.entries[a];
            for (std::size_t b = 0; b < n.entries.size(); ++b) {
                const Entry& eb = n.entries[b];
                ASSERT_EQ(sign(std::memcmp(&n.ord[a * width], &n.ord[b * width], width)),
                          compare_entry(t, ea.key, ea.recno, eb.key, eb.recno))
                    << a << " " << b;
                // Against a prefix of another key, as a seek looks for one.
                const std::string_view want = std::string_view(eb.key).substr(0, b % (kl + 1));
                std::vector<unsigned char> w(want.size() + 1);
                weigh(t, want, w.data());
                ASSERT_EQ(sign(want.empty() ? 0 : std::memcmp(&n.ord[a * width], w.data(), want.size())),
                          compare_prefix(t, ea.key, want))
                    << a << " " << b;
            }
        }
    }
}

}  // namespace
}  // namespace qrv::table::cdx
