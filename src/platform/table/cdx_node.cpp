/*
 * Encodes and decodes the 512-byte nodes of a CDX compact index tree and builds whole trees from
 * keys in order. Leaves pack each entry's record number, duplicate count and trailing count into a
 * fixed number of bytes in a table after the header, and store the remaining key bytes backward
 * from the page end. Interior nodes hold full keys with a big-endian record number and child
 * offset. Decoding checks a page and lays its entries out in Node::ord as collation weights
 * followed by a big-endian record number; decode_node then checks their order. split_to_fit cuts
 * an overfull node into pieces that encode, and BulkWriter fills leaves one after another, writes
 * pages in contiguous batches and finally stacks interior levels until one root remains.
 */
#include "platform/table/cdx_node.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/fs/byte_order.h"

namespace qrv::table::cdx {

namespace {

// Leaf entries start right after the header; the space after it holds the entry table growing
// forward and the key bytes growing backward, and the two must not cross.
constexpr std::size_t kLeafHeader = leaf_at::entries;
constexpr std::size_t kLeafSpace = kPageSize - kLeafHeader;  // 488
// Interior entries (key, record number, child) are stored uncompressed after a shorter header.
constexpr std::size_t kInteriorHeader = interior_at::entries;
constexpr std::size_t kInteriorSpace = kPageSize - kInteriorHeader;  // 500


// At least one bit, so a key length or largest record number of zero still gets a field.
int bit_width(std::uint32_t v) { return v == 0 ? 1 : static_cast<int>(std::bit_width(v)); }

// Bit layout of a leaf's entry information: record number, duplicate count, trailing count.
struct Layout {
    // Width of every entry in the leaf in bytes, then the bits of each field; all entries of one
    // leaf share it, so it is chosen from the leaf's largest record number.
    int bytes = 0;
    int rbits = 0;
    int dbits = 0;
    int tbits = 0;
};

// Duplicate and trailing counts each take the bits of the key length, and the record number gets
// what is left of whole bytes, at most 32. Example: largest record 1000 (10 bits) and key length
// 10 (4 bits) need 18 bits, so 3 bytes, leaving 24 - 8 = 16 record bits.
Layout layout_for(std::uint32_t max_recno, int key_length) {
    Layout l;
    l.dbits = l.tbits = bit_width(static_cast<std::uint32_t>(key_length));
    const int need = bit_width(max_recno) + l.dbits + l.tbits;
    l.bytes = (need + 7) / 8;
    l.rbits = std::min(32, l.bytes * 8 - l.dbits - l.tbits);
    return l;
}

// Keys are compared eight bytes at a time where a word's lowest byte is its first.
constexpr bool kWordwise = std::endian::native == std::endian::little;

// Counts the fill bytes at the key's end: whole words from the back while all eight bytes are
// fill, then byte by byte. Example: "AB" followed by 14 blanks skips one word of blanks, stops at
// the word holding "AB", and the byte loop ends with 14.
int trailing(std::string_view key, char fill) {
    std::size_t i = key.size();
    if constexpr (kWordwise) {
        const std::uint64_t all = 0x0101010101010101ull * static_cast<unsigned char>(fill);
        for (std::uint64_t w; i >= 8; i -= 8) {
            std::memcpy(&w, key.data() + i - 8, 8);
            if (w != all) break;
        }
    }
    while (i > 0 && key[i - 1] == fill) --i;
    return static_cast<int>(key.size() - i);
}

// How many of the first `limit` bytes of a and b agree.
std::size_t shared_prefix(const char* a, const char* b, std::size_t limit) {
    std::size_t n = 0;
    if constexpr (kWordwise) {
        for (std::uint64_t x, y; n + 8 <= limit; n += 8) {
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            // With the lowest byte first, the lowest set bit of x ^ y lies in the first differing
            // byte: a difference first at byte 3 sets a bit among 24..31, and dividing by 8 gives
            // 3.
            if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Sizes a leaf entry by entry, as leaf encoding compresses them.
class LeafSizer {
public:
    LeafSizer(int key_length, char fill) : kl_(key_length), fill_(fill) {}

    struct Item {
        int dup;
        int trail;
    };
    // dup counts bytes shared with the previous key, capped at kl - trail so dup + trail never
    // exceeds the key length; the first key of a leaf shares nothing.
    Item measure(std::string_view key) const {
        const int trail = trailing(key, fill_);
        int dup = 0;
        if (count_ > 0) {
            // The shared prefix may run into the previous key's trailing fill, as other engines
            // pack it: a leaf they filled to the last byte then still fits when written again.
            const int limit = kl_ - trail;
            while (dup < limit && key[static_cast<std::size_t>(dup)] == prev_[static_cast<std::size_t>(dup)]) ++dup;
        }
        return {dup, trail};
    }
    // The new entry may raise the largest record number and so widen every entry, so the total
    // counts all count_ + 1 entries at the layout the new record number would give, plus the
    // stored key bytes, against the 488 bytes of a leaf.
    bool fits_with(std::string_view key, std::uint32_t recno) const {
        const Item it = measure(key);
        const Layout l = layout_for(std::max(max_recno_, recno), kl_);
        const std::size_t total =
            (count_ + 1) * static_cast<std::size_t>(l.bytes) + stored_ + static_cast<std::size_t>(kl_ - it.dup - it.trail);
        return total <= kLeafSpace;
    }
    Item add(std::string_view key, std::uint32_t recno) {
        const Item it = measure(key);
        stored_ += static_cast<std::size_t>(kl_ - it.dup - it.trail);
        max_recno_ = std::max(max_recno_, recno);
        ++count_;
        // prev_ keeps the whole key, trailing fill included, for the next entry's shared prefix.
        prev_.assign(key);
        return it;
    }
    std::uint32_t max_recno() const { return max_recno_; }
    std::size_t count() const { return count_; }
    // Bytes taken so far at the present layout.
    std::size_t used() const { return count_ * static_cast<std::size_t>(layout_for(max_recno_, kl_).bytes) + stored_; }
    void reset() {
        count_ = 0;
        stored_ = 0;
        max_recno_ = 0;
        prev_.clear();
    }

private:
    int kl_;
    char fill_;
    std::size_t count_ = 0;
    std::size_t stored_ = 0;
    std::uint32_t max_recno_ = 0;
    std::string prev_;
};

void put_links(const Node& n, Page& p) {
    // The whole page is cleared first, so the gap between entry table and keys is zero.
    p.fill(0);
    bytes::put_le16(&p[node_at::attributes], n.attributes);
    bytes::put_le16(&p[node_at::count], static_cast<std::uint16_t>(n.entries.size()));
    bytes::put_le32(&p[node_at::left], n.left);
    bytes::put_le32(&p[node_at::right], n.right);
}

// The leaf header's free space and entry layout (bytes 12..23).
void put_leaf_layout(Page& p, const Layout& l, std::size_t free) {
    bytes::put_le16(&p[leaf_at::free_space], static_cast<std::uint16_t>(free));
    // A 32-bit record field needs the all-ones mask spelled out, since shifting 1u by 32 is
    // undefined.
    bytes::put_le32(&p[leaf_at::recno_mask], l.rbits >= 32 ? 0xFFFFFFFFu : ((1u << l.rbits) - 1));
    p[leaf_at::dup_mask] = static_cast<std::uint8_t>((1u << l.dbits) - 1);
    p[leaf_at::trail_mask] = static_cast<std::uint8_t>((1u << l.tbits) - 1);
    p[leaf_at::recno_bits] = static_cast<std::uint8_t>(l.rbits);
    p[leaf_at::dup_bits] = static_cast<std::uint8_t>(l.dbits);
    p[leaf_at::trail_bits] = static_cast<std::uint8_t>(l.tbits);
    p[leaf_at::entry_bytes] = static_cast<std::uint8_t>(l.bytes);
}

bool encode_leaf(const Node& n, int kl, char fill, Page& p) {
    LeafSizer sizer(kl, fill);
    std::uint32_t max_recno = 0;
    for (const Entry& e : n.entries) max_recno = std::max(max_recno, e.recno);
    // The layout is fixed from the largest record number before any entry is written, because all
    // entries share its width.
    const Layout l = layout_for(max_recno, kl);
    put_links(n, p);
    std::size_t info = kLeafHeader;
    std::size_t keys = kPageSize;
    for (const Entry& e : n.entries) {
        if (e.key.size() != static_cast<std::size_t>(kl)) return false;
        const LeafSizer::Item it = sizer.add(e.key, e.recno);
        const std::size_t stored = static_cast<std::size_t>(kl - it.dup - it.trail);
        // Fails when an entry's information and key bytes would reach the keys already stored
        // backward; a key not of the tree's length fails too.
        if (keys < info + static_cast<std::size_t>(l.bytes) + stored) return false;
        // Record number in the low bits, duplicate count above it, trailing count on top, written
        // least significant byte first; the record number fits because the layout was sized from
        // the largest.
        std::uint64_t v = e.recno | (std::uint64_t(it.dup) << l.rbits) | (std::uint64_t(it.trail) << (l.rbits + l.dbits));
        for (int b = 0; b < l.bytes; ++b) p[info + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
        info += static_cast<std::size_t>(l.bytes);
        keys -= stored;
        std::memcpy(&p[keys], e.key.data() + it.dup, stored);
    }
    // Free space is the gap left between the entry table and the keys.
    put_leaf_layout(p, l, keys - info);
    return true;
}

// Each entry takes the key plus 4 bytes of record number and 4 of child: key length 10 gives 500 /
// 18 = 27 entries.
std::size_t interior_capacity(int kl) { return kInteriorSpace / static_cast<std::size_t>(kl + 8); }

bool encode_interior(const Node& n, int kl, Page& p) {
    if (n.entries.size() > interior_capacity(kl)) return false;
    put_links(n, p);
    std::size_t at = kInteriorHeader;
    for (const Entry& e : n.entries) {
        if (e.key.size() != static_cast<std::size_t>(kl)) return false;
        std::memcpy(&p[at], e.key.data(), e.key.size());
        bytes::put_be32(&p[at + static_cast<std::size_t>(kl)], e.recno);
        bytes::put_be32(&p[at + static_cast<std::size_t>(kl) + 4], e.child);
        at += static_cast<std::size_t>(kl) + 8;
    }
    return true;
}

}  // namespace

// With a collation, bytes are compared by their weights, without one bytewise. When the common
// part is equal the shorter key comes first, and the result is reduced to -1, 0 or 1.
int compare_key(const Tree& t, std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    int r = 0;
    if (t.collation) {
        const auto& w = *t.collation;
        for (std::size_t i = 0; i < n && r == 0; ++i)
            r = int(w[static_cast<unsigned char>(a[i])]) - int(w[static_cast<unsigned char>(b[i])]);
    } else if (n > 0) {
        r = std::memcmp(a.data(), b.data(), n);
    }
    if (r == 0) r = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Whether an entry may follow another: keys equal by weight but differing in bytes are accepted
// whatever their record numbers, while byte-identical keys need a strictly greater record number,
// so a repeated entry is out of order.
bool in_order(const Tree& t, std::string_view prev, std::uint32_t prev_recno, std::string_view key, std::uint32_t recno) {
    const int r = compare_key(t, prev, key);
    if (r != 0) return r < 0;
    return prev != key || prev_recno < recno;
}

int compare_entry(const Tree& t, std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb) {
    const int r = compare_key(t, a, b);
    if (r != 0) return r;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// The key is cut to the length sought, so "SMITH" followed by blanks matches "SMI"; a key shorter
// than `want` stays shorter and compares before it.
int compare_prefix(const Tree& t, std::string_view key, std::string_view want) {
    return compare_key(t, key.substr(0, std::min(key.size(), want.size())), want);
}

// Hands the keys to `out` sorted by weight and then record number; for a unique tree, keys equal
// by weight to an earlier one are dropped, so each key keeps its lowest record number.
void sort_keys(const Tree& t, std::vector<std::pair<std::string, std::uint32_t>>&& keys,
               const std::function<void(std::string_view key, std::uint32_t recno)>& out) {
    std::array<unsigned char, 256> to{};
    std::array<unsigned char, 256> back{};
    std::array<bool, 256> seen{};
    bool permutation = true;
    // When no two bytes share a weight, the weights form a permutation: keys can be turned into
    // weight bytes, sorted bytewise, and turned back exactly through `back`.
    for (int b = 0; b < 256; ++b) {
        const unsigned char w = t.collation ? (*t.collation)[static_cast<std::size_t>(b)] : static_cast<unsigned char>(b);
        const unsigned char v = w;
        if (seen[v]) permutation = false;
        seen[v] = true;
        to[static_cast<std::size_t>(b)] = v;
        back[v] = static_cast<unsigned char>(b);
    }
    if (!permutation) {
        // A collation with equal weights: compare entry by entry.
        std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            return compare_entry(t, a.first, a.second, b.first, b.second) < 0;
        });
        const std::string* prev = nullptr;
        for (const auto& [k, r] : keys) {
            // Entries with equal keys are sorted by record number, so the one kept is the first
            // record that gave the key.
            if (t.unique && prev && compare_key(t, *prev, k) == 0) continue;
            out(k, r);
            prev = &k;
        }
        return;
    }
    const std::size_t kl = static_cast<std::size_t>(t.key_length);
    const std::size_t rec = kl + 4;
    const std::size_t n = keys.size();
    std::vector<unsigned char> flat(n * rec);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char* p = &flat[i * rec];
        const std::string& k = keys[i].first;
        // Keys shorter than the tree's length are padded with fill and longer ones cut, so every
        // flat entry is key_length weight bytes followed by the record number.
        for (std::size_t j = 0; j < kl; ++j) p[j] = to[static_cast<unsigned char>(j < k.size() ? k[j] : t.fill)];
        // Big-endian so bytewise order is numeric order: 255 is 00 00 00 FF and sorts before 256,
        // 00 00 01 00.
        bytes::put_be32(p + kl, keys[i].second);
    }
    // The input is released before sorting, leaving the flat copy and the index as the large
    // buffers.
    keys.clear();
    keys.shrink_to_fit();
    struct Ix {
        std::uint64_t head;  // the first 8 bytes of the entry, big-endian
        std::uint32_t i;
    };
    std::vector<Ix> ix(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t h = 0;
        // The first eight bytes packed big-endian compare as integers exactly as memcmp would; an
        // entry shorter than eight bytes is padded with zeros, e.g. key length 2 gives six real
        // bytes and two zeros.
        for (std::size_t j = 0; j < 8; ++j) h = h << 8 | (j < rec ? flat[i * rec + j] : 0u);
        ix[i] = {h, static_cast<std::uint32_t>(i)};
    }
    const unsigned char* base = flat.data();
    const std::size_t rest = rec > 8 ? rec - 8 : 0;
    std::sort(ix.begin(), ix.end(), [base, rec, rest](const Ix& a, const Ix& b) {
        if (a.head != b.head) return a.head < b.head;
        // Equal heads fall back to the bytes after the first eight; entries whose bytes are all
        // equal have the same key and record number, so the unstable sort loses nothing.
        return rest > 0 && std::memcmp(base + std::size_t(a.i) * rec + 8, base + std::size_t(b.i) * rec + 8, rest) < 0;
    });
    std::string key(kl, ' ');
    const unsigned char* prev = nullptr;
    for (const Ix& x : ix) {
        const unsigned char* p = base + std::size_t(x.i) * rec;
        // Weights map one to one onto bytes here, so equal weight bytes mean equal keys.
        if (t.unique && prev && std::memcmp(prev, p, kl) == 0) continue;
        prev = p;
        // One buffer serves every call, so the view `out` receives is overwritten by the next key.
        for (std::size_t j = 0; j < kl; ++j) key[j] = static_cast<char>(back[p[j]]);
        out(key, bytes::get_be32(p + kl));
    }
}

namespace {

// A node's entries as the page holds them: an interior node's into Node::entries (and then
// Node::ord), a leaf's straight into Node::ord.
bool decode_entries(const Page& p, const Tree& t, Node& out, std::string& err) {
    const int kl = t.key_length;
    const char fill = t.fill;
    // Starts from an empty node so nothing of a previous decode remains.
    out = Node{};
    out.attributes = static_cast<std::uint16_t>(p[node_at::attributes] | p[node_at::attributes + 1] << 8);
    const std::size_t count = static_cast<std::size_t>(p[node_at::count] | p[node_at::count + 1] << 8);
    out.left = bytes::get_le32(&p[node_at::left]);
    out.right = bytes::get_le32(&p[node_at::right]);
    // Attribute values above 7 are rejected as damage.
    if (out.attributes > 7) {
        err = "bad node attributes";
        return false;
    }
    const std::size_t klen = static_cast<std::size_t>(kl);
    if (!out.leaf()) {
        // The count is checked before any entry is read, so entries never run past the page.
        if (count * (klen + 8) > kInteriorSpace) {
            err = "bad key count";
            return false;
        }
        out.entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = kInteriorHeader + i * (klen + 8);
            Entry e;
            e.key.assign(reinterpret_cast<const char*>(&p[at]), klen);
            // Some writers leave the tail of a character key in an interior node as zero bytes.
            if (fill == ' ')
                for (std::size_t j = e.key.size(); j > 0 && e.key[j - 1] == '\0'; --j) e.key[j - 1] = ' ';
            // Record number and child offset are big-endian in interior entries.
            e.recno = bytes::get_be32(&p[at + klen]);
            e.child = bytes::get_be32(&p[at + klen + 4]);
            out.entries.push_back(std::move(e));
        }
        index_keys(t, out);
        return true;
    }
    // The layout comes from the page itself, not from layout_for, so leaves packed with other
    // widths still decode.
    const std::uint32_t rmask = bytes::get_le32(&p[leaf_at::recno_mask]);
    const unsigned dmask = p[leaf_at::dup_mask];
    const unsigned tmask = p[leaf_at::trail_mask];
    const int rbits = p[leaf_at::recno_bits];
    const int dbits = p[leaf_at::dup_bits];
    const int tbits = p[leaf_at::trail_bits];
    const std::size_t bytes = p[leaf_at::entry_bytes];
    // An entry must fit one 64-bit word, and its three fields must fit the entry's bits.
    if (bytes < 1 || bytes > 8 || rbits > 32 || dbits > 16 || tbits > 16 ||
        static_cast<std::size_t>(rbits + dbits + tbits) > bytes * 8) {
        err = "bad leaf layout";
        return false;
    }
    if (count * bytes > kLeafSpace) {
        err = "bad key count";
        return false;
    }
    // ord holds, per entry, `width` bytes of key weights followed by a big-endian record number;
    // when the weights cannot give the key back, the raw keys follow all the weights, key_length
    // bytes each.
    const std::size_t width = ord_width(t);
    const bool keep_keys = !keys_in_weights(t);
    out.count = count;
    out.ord.resize(count * (width + (keep_keys ? klen : 0)));
    unsigned char* weights = out.ord.data();
    unsigned char* keys_out = weights + count * width;
    std::size_t keys = kPageSize;
    const std::size_t info_end = kLeafHeader + count * bytes;
    // Trailing bytes that were compressed away weigh as the fill does.
    const unsigned char fill_weight = t.collation ? (*t.collation)[static_cast<unsigned char>(fill)] : static_cast<unsigned char>(fill);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        std::memcpy(&v, &p[kLeafHeader + i * bytes], bytes);  // at most 8 bytes, little-endian
        if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v) >> (64 - 8 * bytes);
        // The masks and bit counts read from the page split the word into its three fields.
        const std::uint32_t recno = static_cast<std::uint32_t>(v) & rmask;
        const std::size_t dup = static_cast<std::size_t>((v >> rbits) & dmask);
        const std::size_t trail = static_cast<std::size_t>((v >> (rbits + dbits)) & tmask);
        // Shared and trailing bytes cannot exceed the key, and the first entry has no earlier key
        // to share with.
        if (dup + trail > klen || (dup > 0 && i == 0)) {
            err = "bad duplicate or trailing count";
            return false;
        }
        const std::size_t stored = klen - dup - trail;
        // Key bytes are taken backward from the page end and must stay clear of the entry table.
        if (keys < info_end + stored) {
            err = "keys overlap the entry table";
            return false;
        }
        keys -= stored;
        const unsigned char* src = &p[keys];
        unsigned char* weight = weights + i * width;
        // The shared bytes weigh as they did in the previous key.
        if (dup > 0) std::memcpy(weight, weight - width, dup);
        weigh(t, std::string_view(reinterpret_cast<const char*>(src), stored), weight + dup);
        std::memset(weight + dup + stored, fill_weight, trail);
        // The record number after the weights orders equal keys when entries are compared.
        bytes::put_be32(weight + klen, recno);
        if (keep_keys) {
            unsigned char* key = keys_out + i * klen;
            // The raw key is rebuilt the same way: prefix from the previous key, stored bytes,
            // then fill.
            if (dup > 0) std::memcpy(key, key - klen, dup);
            std::memcpy(key + dup, src, stored);
            std::memset(key + dup + stored, static_cast<unsigned char>(fill), trail);
        }
    }
    return true;
}

}  // namespace

// Bad for a page that fails to decode, Unordered when two neighbouring entries break the order
// that in_order describes, otherwise Good; an Unknown order skips the check.
Decoded decode_node(const Page& p, const Tree& t, Node& out, std::string& err) {
    if (!decode_entries(p, t, out, err)) return Decoded::Bad;
    if (t.order == KeyOrder::Unknown) return Decoded::Good;
    // As in_order, with the keys' weights compared as index_keys laid them out.
    const std::size_t kl = static_cast<std::size_t>(t.key_length);
    const std::size_t width = ord_width(t);
    // Keys equal by weight are equal byte for byte where the weights give the bytes back.
    const bool bytes_kept = !out.leaf() || !keys_in_weights(t);
    auto key_at = [&](std::size_t i) {
        if (!out.leaf()) return std::string_view(out.entries[i].key);
        return std::string_view(reinterpret_cast<const char*>(out.ord.data()) + out.count * width + i * kl, kl);
    };
    for (std::size_t i = 1; i < out.count; ++i) {
        const unsigned char* a = &out.ord[(i - 1) * width];
        const unsigned char* b = &out.ord[i * width];
        const int r = compare_ord(a, b, kl);
        // A pair passes when the weights ascend, or when they are equal and either the bytes
        // differ (where bytes are kept) or the record numbers ascend. Example: equal keys with
        // record numbers 5 then 3 give Unordered.
        if (r < 0 || (r == 0 && ((bytes_kept && key_at(i - 1) != key_at(i)) || compare_ord(a + kl, b + kl, 4) < 0))) continue;
        return Decoded::Unordered;
    }
    return Decoded::Good;
}

// A leaf decoded only into ord has no entries; they are rebuilt from ord so the node can be
// changed and encoded again. A node whose entries are already there is copied as it is.
Node editable(const Tree& t, const Node& n) {
    Node e = n;
    if (e.entries.size() == e.count) return e;
    e.entries.resize(e.count);
    for (std::size_t i = 0; i < e.count; ++i) {
        ord_key(t, n, i, e.entries[i].key);
        e.entries[i].recno = ord_recno(t, n, i);
    }
    return e;
}

void weigh(const Tree& t, std::string_view key, unsigned char* out) {
    // Without a collation the weights are the key bytes themselves.
    if (!t.collation) {
        std::memcpy(out, key.data(), key.size());
        return;
    }
    // Through locals: stores to `out` may not alias the table or the key, so the loop runs unhindered.
    const std::uint8_t* __restrict w = t.collation->data();
    const unsigned char* __restrict in = reinterpret_cast<const unsigned char*>(key.data());
    unsigned char* __restrict to = out;
    for (std::size_t i = 0, n = key.size(); i < n; ++i) to[i] = w[in[i]];
}

void index_keys(const Tree& t, Node& n) {
    const std::size_t kl = static_cast<std::size_t>(t.key_length);
    const std::size_t width = ord_width(t);
    n.count = n.entries.size();
    const bool keep_keys = !keys_in_weights(t);
    // Each leaf entry gets width bytes, plus key_length for a raw key when the weights cannot
    // stand for it; each interior entry gets width bytes plus 4 for the child.
    n.ord.resize(n.entries.size() * (width + (n.leaf() ? (keep_keys ? kl : 0) : 4)));
    unsigned char* at = n.ord.data();
    unsigned char* after = at + n.entries.size() * width;
    for (const Entry& e : n.entries) {
        if (n.leaf() && !keep_keys) break;
        if (n.leaf()) {
            std::memcpy(after, e.key.data(), std::min(e.key.size(), kl));
            after += kl;
        } else {
            // The child offset is copied in native byte order, unlike the big-endian record
            // number.
            std::memcpy(after, &e.child, 4);
            after += 4;
        }
    }
    for (const Entry& e : n.entries) {
        // Keys come at the tree's length: decoded so, and checked by encoding before a node that
        // was changed is cached again.
        weigh(t, std::string_view(e.key).substr(0, kl), at);
        bytes::put_be32(at + kl, e.recno);
        at += width;
    }
}

bool encode_node(const Node& n, int key_length, char fill, Page& out) {
    return n.leaf() ? encode_leaf(n, key_length, fill, out) : encode_interior(n, key_length, out);
}

// Returns the node alone when it already encodes, and an empty list when no split can fit it.
// Pieces carry attributes and entries only; their links are not set here.
std::vector<Node> split_to_fit(const Node& n, int kl, char fill) {
    Page scratch;
    if (encode_node(n, kl, fill, scratch)) return {n};
    auto piece = [&](std::size_t from, std::size_t to) {
        Node p;
        p.attributes = n.attributes;
        p.entries.assign(n.entries.begin() + static_cast<std::ptrdiff_t>(from),
                         n.entries.begin() + static_cast<std::ptrdiff_t>(to));
        return p;
    };
    std::vector<Node> out;
    if (!n.leaf()) {
        const std::size_t cap = interior_capacity(kl);
        if (cap == 0) return {};
        // Interior nodes are cut into the fewest pieces the capacity allows and filled evenly: 60
        // entries at capacity 27 give 3 pieces of 20.
        const std::size_t pieces = (n.entries.size() + cap - 1) / cap;
        const std::size_t per = (n.entries.size() + pieces - 1) / pieces;
        for (std::size_t i = 0; i < n.entries.size(); i += per) out.push_back(piece(i, std::min(n.entries.size(), i + per)));
        return out;
    }
    // Halves are tried first, and both must be checked: the second half's first key loses its
    // shared prefix and so takes more room.
    const std::size_t half = n.entries.size() / 2;
    if (half > 0) {
        Node a = piece(0, half);
        Node b = piece(half, n.entries.size());
        if (encode_node(a, kl, fill, scratch) && encode_node(b, kl, fill, scratch)) return {a, b};
    }
    // Otherwise leaves are packed greedily: a piece is closed when the next entry would overflow
    // it, and the sizer restarts because a leaf's first key shares nothing.
    LeafSizer sizer(kl, fill);
    std::size_t start = 0;
    for (std::size_t i = 0; i < n.entries.size(); ++i) {
        if (sizer.count() > 0 && !sizer.fits_with(n.entries[i].key, n.entries[i].recno)) {
            out.push_back(piece(start, i));
            start = i;
            sizer.reset();
        }
        // An entry too big for an empty leaf cannot be placed at all.
        if (!sizer.fits_with(n.entries[i].key, n.entries[i].recno)) return {};
        sizer.add(n.entries[i].key, n.entries[i].recno);
    }
    out.push_back(piece(start, n.entries.size()));
    return out;
}

struct BulkWriter::Impl {
    int kl;
    char fill;
    // One layout, fixed from the largest record number given to the constructor, serves every
    // leaf, so no record number passed to add may exceed it.
    Layout layout;
    // Offset of the next page to hand out, kept in 64 bits while pages are addressed by 32-bit
    // offsets; end() reports it.
    std::uint64_t next_page;
    WriteFn write;
    // The leaf being filled, encoded as it grows: entry information forward from the header, key
    // bytes backward from the end.
    Page cur{};
    std::size_t count = 0;
    std::size_t info = kLeafHeader;
    std::size_t keys = kPageSize;
    std::string prev;
    std::string last_key;  // the full last key of the current leaf
    std::uint32_t last_recno = 0;
    // The last full leaf, written when its right neighbour is known.
    Page pending{};
    std::uint32_t pending_at = kNoPage;
    std::vector<Entry> level;  // entries of the level above the leaves
    std::vector<std::uint8_t> buffer;
    std::uint64_t buffer_at = 0;

    Impl(int key_length, char f, std::uint32_t first, std::uint32_t max_recno, WriteFn w)
        : kl(key_length), fill(f), layout(layout_for(max_recno, key_length)), next_page(first), write(std::move(w)) {
        prev.reserve(static_cast<std::size_t>(kl));
    }

    // Consecutive pages collect in one buffer and go out in a single write; a page at any other
    // offset writes the buffer first, and it is also written once it reaches 256 pages. Example:
    // pages at 1024 and 1536 share one write, and a page at 512 after them starts another.
    void put(std::uint32_t off, const Page& p) {
        if (!buffer.empty() && buffer_at + buffer.size() != off) flush();
        if (buffer.empty()) buffer_at = off;
        buffer.insert(buffer.end(), p.begin(), p.end());
        if (buffer.size() >= 256 * kPageSize) flush();
    }
    void put(std::uint32_t off, const Node& n) {
        Page p;
        encode_node(n, kl, fill, p);
        put(off, p);
    }
    void flush() {
        if (!buffer.empty()) write(buffer_at, buffer.data(), buffer.size());
        buffer.clear();
    }

    // Keys must arrive in the tree's order; no order is checked here.
    void add(std::string_view key, std::uint32_t recno) {
        const int trail = trailing(key, fill);
        int dup = 0;
        // The shared prefix may run into the previous key's trailing fill (see LeafSizer).
        if (count > 0) dup = static_cast<int>(shared_prefix(key.data(), prev.data(), static_cast<std::size_t>(kl - trail)));
        std::size_t stored = static_cast<std::size_t>(kl - dup - trail);
        const std::size_t nb = static_cast<std::size_t>(layout.bytes);
        // An entry that does not fit closes the leaf and opens a new one, where as first key it
        // shares nothing; a leaf's first entry always goes in, so an empty leaf is never closed.
        if (count > 0 && info + nb + stored > keys) {
            close_leaf();
            dup = 0;
            stored = static_cast<std::size_t>(kl - trail);
        }
        const std::uint64_t v = recno | (std::uint64_t(dup) << layout.rbits) |
                                (std::uint64_t(trail) << (layout.rbits + layout.dbits));
        for (std::size_t b = 0; b < nb; ++b) cur[info + b] = static_cast<std::uint8_t>(v >> (8 * b));
        info += nb;
        keys -= stored;
        std::memcpy(&cur[keys], key.data() + dup, stored);
        ++count;
        // Keys come at the tree's length: the copy needs no reallocation check.
        if (key.size() == prev.size())
            std::memcpy(prev.data(), key.data(), key.size());
        else
            prev.assign(key);
        // prev and last_recno become the leaf's entry in the level above when it closes.
        last_recno = recno;
    }

    // Closes the current leaf: it gets the next page, and the previous one learns it as its right.
    void close_leaf() {
        // Leaves take pages in the order they close, so leaf offsets rise from the first page.
        const std::uint32_t at = static_cast<std::uint32_t>(next_page);
        next_page += kPageSize;
        bytes::put_le16(&cur[node_at::attributes], kLeaf);
        bytes::put_le16(&cur[node_at::count], static_cast<std::uint16_t>(count));
        // The previous leaf is known, so the left link is set at once; the right stays empty until
        // the next leaf closes.
        bytes::put_le32(&cur[node_at::left], pending_at);
        bytes::put_le32(&cur[node_at::right], kNoPage);
        put_leaf_layout(cur, layout, keys - info);
        if (pending_at != kNoPage) {
            bytes::put_le32(&pending[node_at::right], at);
            put(pending_at, pending);
        }
        // The entry above a leaf is its last, greatest key and record number, with the leaf's
        // offset.
        level.push_back({prev, last_recno, at});
        pending = cur;
        pending_at = at;
        cur.fill(0);
        count = 0;
        info = kLeafHeader;
        keys = kPageSize;
    }
};

BulkWriter::BulkWriter(int key_length, char fill, std::uint32_t first_page, std::uint32_t max_recno, WriteFn write)
    : impl_(new Impl(key_length, fill, first_page, max_recno, std::move(write))) {}
BulkWriter::~BulkWriter() { delete impl_; }

void BulkWriter::add(std::string_view key, std::uint32_t recno) { impl_->add(key, recno); }
std::uint64_t BulkWriter::end() const { return impl_->next_page; }

// Writes what is still held and the interior levels, and returns the root's offset; end() then
// gives the offset after the last page reserved.
std::uint32_t BulkWriter::finish() {
    Impl& w = *impl_;
    // Nothing was ever added: the tree is a single root leaf with no entries.
    if (w.pending_at == kNoPage && w.count == 0) {
        // An empty tree: one empty root leaf.
        const std::uint32_t at = static_cast<std::uint32_t>(w.next_page);
        w.next_page += kPageSize;
        Node empty;
        empty.attributes = kRoot | kLeaf;
        w.put(at, empty);
        w.flush();
        return at;
    }
    if (w.count > 0) w.close_leaf();
    // A single leaf is the root itself, so its attributes are rewritten before it is written.
    if (w.level.size() == 1) {
        bytes::put_le16(&w.pending[node_at::attributes], kRoot | kLeaf);
        w.put(w.pending_at, w.pending);
        w.flush();
        return w.pending_at;
    }
    // The last leaf keeps an empty right link.
    w.put(w.pending_at, w.pending);
    // Interior levels, each filled evenly, until one node remains.
    const std::size_t cap = interior_capacity(w.kl);
    std::vector<Entry> level = std::move(w.level);
    for (;;) {
        // Each level reserves its pages as one block, so siblings are consecutive and their links
        // follow by arithmetic. Example: 100 leaves at capacity 27 give 4 nodes of 25, and the 4
        // entries above them fit one root.
        const std::size_t nodes = (level.size() + cap - 1) / cap;
        const std::size_t per = (level.size() + nodes - 1) / nodes;
        std::vector<Entry> above;
        const std::uint32_t first = static_cast<std::uint32_t>(w.next_page);
        w.next_page += nodes * kPageSize;
        for (std::size_t i = 0, k = 0; i < level.size(); i += per, ++k) {
            Node n;
            n.attributes = nodes == 1 ? kRoot : 0;
            n.left = k == 0 ? kNoPage : first + static_cast<std::uint32_t>((k - 1) * kPageSize);
            n.right = k + 1 < nodes ? first + static_cast<std::uint32_t>((k + 1) * kPageSize) : kNoPage;
            const std::size_t end = std::min(level.size(), i + per);
            n.entries.assign(std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(i)),
                             std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(end)));
            const std::uint32_t at = first + static_cast<std::uint32_t>(k * kPageSize);
            // Each node is represented above by its last entry, the greatest it holds.
            above.push_back({n.entries.back().key, n.entries.back().recno, at});
            w.put(at, n);
        }
        // A level of one node is the root; its offset is the child of the single entry made for
        // it.
        if (nodes == 1) {
            w.flush();
            return above.front().child;
        }
        level = std::move(above);
    }
}

}  // namespace qrv::table::cdx
