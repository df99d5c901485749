#pragma once
// The pages of a compact index: decoding and encoding of leaf and interior nodes, key order, and
// the sequential writer of a whole tree. Used by CdxFile only.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/collation.h"

namespace qrv::table::cdx {

constexpr std::size_t kPageSize = 512;
using Page = std::array<std::uint8_t, kPageSize>;

constexpr std::uint16_t kRoot = 1;
constexpr std::uint16_t kLeaf = 2;
constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;

// What ordering and compression need to know of one tree.
struct Tree {
    std::uint32_t header = 0;                         // offset of the tree's header
    int key_length = 0;
    char fill = ' ';                                  // byte that trailing compression removes
    const text::CollationTable* collation = nullptr;  // nullptr: plain byte order
    bool descending = false;
    bool unique = false;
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
    std::vector<Entry> entries;
    // Visual FoxPro sets a further bit (4) on some pages; only the two low bits tell the node kind.
    bool leaf() const { return (attributes & kLeaf) != 0; }
};

// Key order of the tree (collation weights or bytes, reversed for a descending tree).
int compare_key(const Tree& t, std::string_view a, std::string_view b);
// Then the record number, ascending.
int compare_entry(const Tree& t, std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb);
// Compares the first want.size() bytes of key with want.
int compare_prefix(const Tree& t, std::string_view key, std::string_view want);
// Hands the keys to `out` in the tree's order (only the first record of equal keys for a unique
// tree). The keys are copied into one flat buffer as collation weights (complemented for a
// descending tree) followed by the big-endian record number, so that one memcmp orders two
// entries; the input is released before sorting.
void sort_keys(const Tree& t, std::vector<std::pair<std::string, std::uint32_t>>&& keys,
               const std::function<void(std::string_view key, std::uint32_t recno)>& out);

// False with a reason when the page does not hold a well-formed node.
bool decode_node(const Page& p, int key_length, char fill, Node& out, std::string& err);
// False when the node does not fit one page.
bool encode_node(const Node& n, int key_length, char fill, Page& out);
// The node itself when it fits, else consecutive pieces that each fit (empty when a single entry
// cannot fit, which a valid key length rules out).
std::vector<Node> split_to_fit(const Node& n, int key_length, char fill);

// Writes a whole tree from keys given in order: leaves filled in sequence on consecutive pages
// from `first_page`, then the interior levels; returns the root's offset.
class BulkWriter {
public:
    using WriteFn = std::function<void(std::uint64_t offset, const std::uint8_t* data, std::size_t len)>;
    // Every leaf uses the entry layout that `max_recno` needs.
    BulkWriter(int key_length, char fill, std::uint32_t first_page, std::uint32_t max_recno, WriteFn write);
    ~BulkWriter();
    void add(std::string_view key, std::uint32_t recno);
    std::uint32_t finish();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace qrv::table::cdx
