#pragma once
// The pages of a compact index: decoding and encoding of leaf and interior nodes, key order, and
// the sequential writer of a whole tree. Used by CdxFile only.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/collation.h"

namespace qrv::table::cdx {

constexpr std::size_t kPageSize = 512;
using Page = std::array<std::uint8_t, kPageSize>;

// Where things lie in a page. Every node starts with the same twelve bytes (little-endian).
namespace node_at {
constexpr std::size_t attributes = 0;  // 16 bits: root 1, leaf 2
constexpr std::size_t count = 2;       // 16 bits: entries
constexpr std::size_t left = 4;        // 32 bits: left sibling, or kNoPage
constexpr std::size_t right = 8;       // 32 bits: right sibling, or kNoPage
}  // namespace node_at

// A leaf then describes its entry table: each entry packs a record number, the count of bytes
// shared with the previous key and the count of trailing fill bytes into entry_bytes bytes
// (little-endian, record number in the low bits); the stored key bytes fill the page from its end.
namespace leaf_at {
constexpr std::size_t free_space = 12;   // 16 bits
constexpr std::size_t recno_mask = 14;   // 32 bits
constexpr std::size_t dup_mask = 18;     // 8 bits
constexpr std::size_t trail_mask = 19;   // 8 bits
constexpr std::size_t recno_bits = 20;   // 8 bits
constexpr std::size_t dup_bits = 21;     // 8 bits
constexpr std::size_t trail_bits = 22;   // 8 bits
constexpr std::size_t entry_bytes = 23;  // 8 bits
constexpr std::size_t entries = 24;
}  // namespace leaf_at

// An interior node's entries follow the common bytes: the whole key, then the record number and
// the child page, both big-endian.
namespace interior_at {
constexpr std::size_t entries = 12;
}  // namespace interior_at

// A tag header: two pages, the second the expression pool.
namespace tag_at {
constexpr std::size_t root = 0;           // 32 bits
constexpr std::size_t free_list = 4;      // 32 bits
constexpr std::size_t version = 8;        // 32 bits, the change counter (in the directory's header)
constexpr std::size_t key_length = 12;    // 16 bits
constexpr std::size_t options = 14;       // 8 bits: 1 unique, 8 FOR condition, 0x20 compact, 0x40 compound
constexpr std::size_t signature = 15;     // 8 bits
constexpr std::size_t order = 502;        // 16 bits: 1 descending
constexpr std::size_t for_offset = 504;   // 16 bits: where the FOR condition starts in the pool
constexpr std::size_t for_length = 506;   // 16 bits
constexpr std::size_t key_offset = 508;   // 16 bits: where the key expression starts in the pool
constexpr std::size_t key_expr_length = 510;  // 16 bits: length of the key expression
constexpr std::size_t pool = 512;
constexpr std::size_t size = 1024;
}  // namespace tag_at

constexpr std::uint16_t kRoot = 1;
constexpr std::uint16_t kLeaf = 2;
constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;

// How far a tree's keys are known to lie in the order compare_key gives them.
enum class KeyOrder : std::uint8_t {
    // Binary keys, which every writer orders by their bytes: keys out of that order are damage.
    Bytes,
    // Character keys, taken to follow the collation until a page shows them in another order (a
    // program with another collation wrote them): the tree is then walked as stored and not changed.
    Presumed,
    // Keys of a type that could not be learnt: walked as stored and never changed.
    Unknown,
};

// What ordering and compression need to know of one tree.
struct Tree {
    std::uint32_t header = 0;                         // offset of the tree's header
    int key_length = 0;
    char fill = ' ';                                  // byte that trailing compression removes
    const text::CollationTable* collation = nullptr;  // nullptr: plain byte order
    // The tree itself is always ascending; a descending tag only walks it from the other end.
    bool descending = false;
    bool unique = false;
    KeyOrder order = KeyOrder::Presumed;
    // The byte of each weight, where the collation gives no two bytes one weight: a leaf's keys are
    // then read back from their weights and not kept beside them.
    const text::CollationTable* unweigh = nullptr;
};

struct Entry {
    std::string key;  // key_length bytes
    std::uint32_t recno = 0;
    std::uint32_t child = 0;  // interior nodes only
};

struct Node {
    std::uint16_t attributes = 0;
    std::uint32_t left = kNoPage;
    std::uint32_t right = kNoPage;
    // An interior node's entries, and those of a node being changed. A leaf as decode_node reads it
    // has none: its keys and record numbers lie in `ord` alone, which spares a read a string for each
    // key (editable() gives them back).
    std::vector<Entry> entries;
    // Every entry as one memcmp orders it (see index_keys), side by side, and after them an interior
    // node's child pages or, unless the weights give them back (keys_in_weights), a leaf's keys: a
    // seek reads one block of memory instead of a string of each entry it meets and of the entry it
    // follows or stops at. Filled by decode_node and index_keys; a node changed entry by entry has
    // it stale until index_keys is called again.
    std::vector<unsigned char> ord;
    std::size_t count = 0;  // entries, as `ord` holds them
    // Visual FoxPro sets a further bit (4) on some pages; only the two low bits tell the node kind.
    bool leaf() const { return (attributes & kLeaf) != 0; }
};

// Key order of the tree (collation weights or bytes).
int compare_key(const Tree& t, std::string_view a, std::string_view b);
// Then the record number, ascending.
int compare_entry(const Tree& t, std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb);
// Compares the first want.size() bytes of key with want.
int compare_prefix(const Tree& t, std::string_view key, std::string_view want);
// Hands the keys to `out` in the tree's order (only the first record of equal keys for a unique
// tree). The keys are copied into one flat buffer as collation weights followed by the big-endian
// record number, so that one memcmp orders two entries; the input is released before sorting.
void sort_keys(const Tree& t, std::vector<std::pair<std::string, std::uint32_t>>&& keys,
               const std::function<void(std::string_view key, std::uint32_t recno)>& out);

// Whether an entry may follow another in a page or along the leaves: ascending by key, and by
// record number among equal keys (keys equal by weight but not byte for byte may come either way).
bool in_order(const Tree& t, std::string_view prev, std::uint32_t prev_recno, std::string_view key, std::uint32_t recno);
// The bytes of Node::ord for one entry: the key's collation weights (its bytes without a
// collation) and then the record number, big-endian. `out` takes ord_width(t) bytes; a shorter key
// (a prefix) takes its own length in weights and no record number.
inline std::size_t ord_width(const Tree& t) { return static_cast<std::size_t>(t.key_length) + 4; }
void weigh(const Tree& t, std::string_view key, unsigned char* out);
// memcmp's order of two entries of Node::ord (or the start of them), eight bytes at a time in
// line: the keys are short and a call to the library's costs more than the comparison.
inline int compare_ord(const unsigned char* a, const unsigned char* b, std::size_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; n > 0; --n, ++a, ++b)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}
void index_keys(const Tree& t, Node& n);
// Whether a leaf's keys are read back from their weights (plain bytes, or a collation that gives no
// two bytes one weight) rather than kept in Node::ord beside them.
inline bool keys_in_weights(const Tree& t) { return !t.collation || t.unweigh; }
// A leaf's key at entry i, from Node::ord as index_keys laid it out; and its record number.
inline void ord_key(const Tree& t, const Node& n, std::size_t i, std::string& out) {
    const std::size_t kl = static_cast<std::size_t>(t.key_length);
    if (!keys_in_weights(t)) {
        out.assign(reinterpret_cast<const char*>(n.ord.data()) + n.count * ord_width(t) + i * kl, kl);
        return;
    }
    const unsigned char* w = n.ord.data() + i * ord_width(t);
    out.resize(kl);
    if (!t.collation) {
        std::memcpy(out.data(), w, kl);
        return;
    }
    const auto& b = *t.unweigh;
    for (std::size_t j = 0; j < kl; ++j) out[j] = static_cast<char>(b[w[j]]);
}
inline std::string ord_key(const Tree& t, const Node& n, std::size_t i) {
    std::string k;
    ord_key(t, n, i, k);
    return k;
}
inline std::uint32_t ord_recno(const Tree& t, const Node& n, std::size_t i) {
    const unsigned char* p = n.ord.data() + i * ord_width(t) + static_cast<std::size_t>(t.key_length);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// The node with its entries, to be changed.
Node editable(const Tree& t, const Node& n);
// An interior node's child page at entry i, as index_keys placed it in Node::ord.
inline std::uint32_t ord_child(const Tree& t, const Node& n, std::size_t i) {
    std::uint32_t child;
    std::memcpy(&child, n.ord.data() + n.count * ord_width(t) + i * 4, 4);
    return child;
}
enum class Decoded : std::uint8_t { Good, Unordered, Bad };
// Bad, with a reason, when the page does not hold a well-formed node; Unordered when it does but
// its entries are not in the tree's order (never for a tree of KeyOrder::Unknown, whose order is
// not checked).
Decoded decode_node(const Page& p, const Tree& t, Node& out, std::string& err);
// False when the node does not fit one page.
bool encode_node(const Node& n, int key_length, char fill, Page& out);
// The node itself when it fits, else consecutive pieces that each fit (empty when a single entry
// cannot fit, which a valid key length rules out).
std::vector<Node> split_to_fit(const Node& n, int key_length, char fill);

// Writes a whole tree from keys given in order: leaves filled in sequence on consecutive pages
// from `first_page`, then the interior levels; returns the root's offset.
class BulkWriter {
public:
    BulkWriter(const BulkWriter&) = delete;
    BulkWriter& operator=(const BulkWriter&) = delete;
    using WriteFn = std::function<void(std::uint64_t offset, const std::uint8_t* data, std::size_t len)>;
    // Every leaf uses the entry layout that `max_recno` needs.
    BulkWriter(int key_length, char fill, std::uint32_t first_page, std::uint32_t max_recno, WriteFn write);
    ~BulkWriter();
    void add(std::string_view key, std::uint32_t recno);
    std::uint32_t finish();
    // The offset after the last page written.
    std::uint64_t end() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace qrv::table::cdx
