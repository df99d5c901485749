#include "platform/table/cdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "platform/fs/fs.h"
#include "platform/fs/byte_order.h"
#include "platform/runtime/error.h"
#include "platform/table/cdx_node.h"
#include "platform/table/cdx_page.h"
#include "platform/table/cdx_sort.h"
#include "platform/table/keyexpr.h"

namespace qrv::table {

using namespace cdx;

namespace {

constexpr std::uint32_t kNone = kNoPage;
constexpr int kMaxDepth = 48;
constexpr int kTagNameLength = 10;


std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string trim_name(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    return std::string(s.substr(0, n));
}

// What a tag header says, and where it lies.
struct TagHeader {
    std::uint32_t offset = 0;
    std::uint32_t root = 0;
    int key_length = 0;
    std::uint8_t options = 0;
    bool descending = false;
    std::string expression;
    std::string for_expression;
};

}  // namespace

struct CdxFile::Impl : cdx::PageFile {
    text::CollationTable collation{};
    bool strict_collation = true;  // no two characters share a weight
    text::CollationTable unweigh{};  // with strict_collation, the byte of each weight
    // Key type of each tag by header offset, learnt at open or given to a build; '\0' for a tag
    // whose expression could not be typed against the table's fields (read as characters).
    std::vector<std::pair<std::uint32_t, char>> types;
    std::optional<Structure> structure;
    // The table's record count (re-read from the file when asked to), against which every record
    // number a walk meets is checked; none when the index is used without its table.
    std::function<std::uint32_t(bool reread)> record_count;
    // Nobody else looks at the file and a stop leaves it to be thrown away (the staging copy of a
    // rebuild): its first build is written into it in place, not beside it and renamed over it.
    bool scratch = false;

    void check_recno(std::uint32_t recno) const {
        if (!record_count) return;
        if (recno == 0) corrupt("record number 0");
        if (recno > record_count(false) && recno > record_count(true))
            corrupt("record number " + std::to_string(recno) + " past the end of the table");
    }

    // ---- headers ----

    TagHeader read_header(std::uint32_t off) const {
        if (off % kPageSize != 0) corrupt("bad tag header pointer");
        std::array<std::uint8_t, tag_at::size> h{};
        read_at(off, h.data(), h.size());
        TagHeader t;
        t.offset = off;
        t.root = bytes::get_le32(&h[tag_at::root]);
        t.key_length = bytes::get_le16(&h[tag_at::key_length]);
        t.options = h[tag_at::options];
        t.descending = bytes::get_le16(&h[tag_at::order]) != 0;
        if (t.key_length < 1 || t.key_length > kMaxKeyLength) corrupt("bad key length");
        const char* pool = reinterpret_cast<const char*>(&h[tag_at::pool]);
        const std::size_t klen = strnlen(pool, 512);
        t.expression = std::string(pool, klen);
        if (klen + 1 < 512) t.for_expression = std::string(pool + klen + 1, strnlen(pool + klen + 1, 511 - klen));
        return t;
    }

    // What was read of the directory and the headers stops being good once a write to them starts,
    // and stays so whether or not the write ends well.
    struct LayoutChange {
        const PageFile& f;
        explicit LayoutChange(const PageFile& file, bool on = true) : f(file), on_(on) {
            if (on_) ++f.layout;
        }
        ~LayoutChange() {
            if (on_) ++f.layout;
        }
        LayoutChange(const LayoutChange&) = delete;
        LayoutChange& operator=(const LayoutChange&) = delete;

    private:
        bool on_;
    };

    void write_header(const TagHeader& t) {
        const LayoutChange change(*this);
        const auto h = encode_header(t);
        write_at(t.offset, h.data(), h.size());
    }

    static std::array<std::uint8_t, tag_at::size> encode_header(const TagHeader& t) {
        std::array<std::uint8_t, tag_at::size> h{};
        bytes::put_le32(&h[tag_at::root], t.root);
        bytes::put_le32(&h[tag_at::free_list], kNone);
        bytes::put_le16(&h[tag_at::key_length], static_cast<std::uint16_t>(t.key_length));
        h[tag_at::options] = t.options;
        h[tag_at::signature] = 1;
        const std::size_t kl = t.expression.size() + 1;
        const std::size_t fl = t.for_expression.size() + 1;
        bytes::put_le16(&h[tag_at::order], t.descending ? 1 : 0);
        bytes::put_le16(&h[tag_at::for_offset], static_cast<std::uint16_t>(kl));
        bytes::put_le16(&h[tag_at::for_length], static_cast<std::uint16_t>(fl));
        bytes::put_le16(&h[tag_at::key_expr_length], static_cast<std::uint16_t>(kl));
        std::memcpy(&h[tag_at::pool], t.expression.data(), t.expression.size());
        std::memcpy(&h[tag_at::pool + kl], t.for_expression.data(), t.for_expression.size());
        return h;
    }

    void set_root(std::uint32_t header, std::uint32_t root) {
        const LayoutChange change(*this);
        std::uint8_t b[4];
        bytes::put_le32(b, root);
        write_at(header, b, 4);
    }

    // With the file to this open alone, the tag directory and the tag headers change only through
    // this open's own writes to them (a header written, a tag deleted, the file written anew, each of
    // which moves `layout`): what was read of them since is good, which spares every seek, insert and
    // removal a walk of the directory and a read of the tag's header. A tag's root never moves while
    // its tree changes (a splitting root stays on its page), so it is kept with the header.
    mutable std::uint64_t tags_layout = 0;
    mutable bool tags_read = false;
    mutable std::vector<std::pair<std::string, std::uint32_t>> tag_names;  // as the directory holds them
    mutable std::vector<std::string> tag_names_upper;
    mutable std::vector<TagHeader> tag_headers;

    bool tags_current() const {
        if (!exclusive) return false;
        if (!tags_read || tags_layout != layout) {
            tag_names.clear();
            tag_names_upper.clear();
            tag_headers.clear();
            tags_read = false;
            tags_layout = layout;
        }
        return true;
    }

    const TagHeader& header_at(std::uint32_t off, TagHeader& scratch) const {
        if (!tags_current()) return scratch = read_header(off);
        for (const TagHeader& h : tag_headers)
            if (h.offset == off) return h;
        tag_headers.push_back(read_header(off));
        return tag_headers.back();
    }

    std::uint32_t read_root(std::uint32_t header) const {
        if (exclusive) {
            TagHeader scratch;
            return header_at(header, scratch).root;
        }
        std::uint8_t b[4];
        read_at(header, b, 4);
        return bytes::get_le32(b);
    }

    char learnt_type(std::uint32_t off) const {
        for (const auto& [o, t] : types)
            if (o == off) return t;
        return 'C';
    }
    char type_of(std::uint32_t off) const {
        const char t = learnt_type(off);
        return t == '\0' ? 'C' : t;
    }
    void remember_type(std::uint32_t off, char t) {
        for (auto& [o, ty] : types)
            if (o == off) {
                ty = t;
                return;
            }
        types.emplace_back(off, t);
    }

    Tree directory() const {
        Tree d;
        d.header = 0;
        d.key_length = kTagNameLength;
        d.fill = ' ';
        d.collation = nullptr;
        return d;
    }

    Tree tree_of(const TagHeader& h) const {
        Tree t;
        t.header = h.offset;
        t.key_length = h.key_length;
        const char learnt = learnt_type(h.offset);
        const char type = learnt == '\0' ? 'C' : learnt;
        t.fill = type == 'C' ? ' ' : '\0';
        t.collation = type == 'C' ? &collation : nullptr;
        t.unweigh = type == 'C' && strict_collation ? &unweigh : nullptr;
        t.order = learnt == '\0' ? KeyOrder::Unknown : type == 'C' ? KeyOrder::Presumed : KeyOrder::Bytes;
        t.descending = h.descending;
        t.unique = (h.options & 1) != 0;
        return t;
    }

    // ---- tree operations (caller holds the lock) ----

    struct PathStep {
        std::uint32_t page;
        NodeP node;
        std::size_t index;  // entry followed to the child
    };

    // The first entry of a node that meets `ok` (its size when none does), for a condition that,
    // once met, stays met along the node. A node's entries are in order (checked as it is decoded),
    // so where that order is strict a halving search finds the entry a walk from the left would.
    // Keys equal by weight but not byte for byte (a collation that gives two characters one weight)
    // may lie either way round by record number: those nodes are walked.
    // Conditions are asked of an entry by its node and place, so that they may read Node::ord.
    template <class Ok>
    std::size_t first_where(const Tree& t, const Node& n, const Ok& ok) const {
        std::size_t i = 0;
        if (!t.collation || strict_collation) {
            // The halving search's reads hang on one another: asking for all of the node's lines at
            // once has them come together instead of one after the other.
            if constexpr (std::is_same_v<Ok, Target> || std::is_same_v<Ok, NotBelow<Target>>)
                for (std::size_t at = 0; at < n.ord.size(); at += 64) __builtin_prefetch(n.ord.data() + at);
            for (std::size_t len = n.count; len > 0;) {
                const std::size_t half = len / 2;
                if (ok(n, i + half)) {
                    len = half;
                } else {
                    i += half + 1;
                    len -= half + 1;
                }
            }
            return i;
        }
        while (i < n.count && !ok(n, i)) ++i;
        return i;
    }

    // Whether an entry lies before a target given as Node::ord gives an entry (the weights of a
    // key or of a prefix of one, with or without the record number after them): below it, or with
    // `or_equal` not above it. One memcmp each, as compare_key and compare_entry would order them.
    struct Target {
        std::array<unsigned char, kMaxKeyLength + 4> bytes;
        std::size_t size = 0;
        std::size_t width = 0;  // of one entry in Node::ord
        bool or_equal = false;
        bool operator()(const Node& n, std::size_t i) const {
            const int r = compare_ord(n.ord.data() + i * width, bytes.data(), size);
            return or_equal ? r <= 0 : r < 0;
        }
    };
    // `key` no longer than the tree's keys; a record number only with a whole key.
    Target target(const Tree& t, std::string_view key, std::optional<std::uint32_t> recno, bool or_equal) const {
        Target g;
        if (key.size() > static_cast<std::size_t>(t.key_length) || t.key_length > kMaxKeyLength ||
            (recno && key.size() != static_cast<std::size_t>(t.key_length)))
            corrupt("key longer than the tag's key");
        weigh(t, key, g.bytes.data());
        g.size = key.size();
        if (recno) {
            bytes::put_be32(g.bytes.data() + g.size, *recno);
            g.size += 4;
        }
        g.width = ord_width(t);
        g.or_equal = or_equal;
        return g;
    }

    template <class Below>
    struct NotBelow {
        const Below& below;
        bool operator()(const Node& n, std::size_t i) const { return !below(n, i); }
    };
    template <class Below>
    static NotBelow<Below> not_below(const Below& below) {
        return {below};
    }

    // Descends to the leaf that holds the first entry not below the target; records the path.
    template <class Below>
    std::vector<PathStep> descend(const Tree& t, std::uint32_t root, const Below& below, bool rightmost = false) const {
        std::vector<PathStep> path;
        std::uint32_t off = root;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) corrupt("page pointer loop");
            NodeP n = load(t, off);
            if (n->leaf()) {
                path.push_back({off, std::move(n), 0});
                return path;
            }
            if (n->entries.empty()) corrupt("empty interior node");
            const std::size_t i =
                rightmost ? n->entries.size() - 1 : std::min(first_where(t, *n, not_below(below)), n->entries.size() - 1);
            const std::uint32_t child = n->entries[i].child;
            path.push_back({off, std::move(n), i});
            off = child;
        }
    }

    // The same descent when only the leaf is wanted: no path is kept and no node shared on the way,
    // as every seek makes one. The reference is to the page cache's own (see PageFile::load).
    template <class Below>
    const NodeP& descend_leaf(const Tree& t, std::uint32_t root, const Below& below, bool rightmost,
                              std::uint32_t& page) const {
        std::uint32_t off = root;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth) corrupt("page pointer loop");
            const NodeP& n = load(t, off);
            if (n->leaf()) {
                page = off;
                return n;
            }
            if (n->entries.empty()) corrupt("empty interior node");
            const std::size_t i =
                rightmost ? n->entries.size() - 1 : std::min(first_where(t, *n, not_below(below)), n->entries.size() - 1);
            off = ord_child(t, *n, i);
        }
    }

    std::vector<PathStep> descend_entry(const Tree& t, std::uint32_t root, std::string_view key,
                                        std::uint32_t recno) const {
        return descend(t, root, target(t, key, recno, false));
    }

    // Writes a changed node, splitting it when it does not fit, and carries the change up the path.
    void store(const Tree& t, std::vector<PathStep>& path, std::size_t level, Node node) {
        for (;;) {
            const std::uint32_t page = path[level].page;
            const bool is_root = level == 0;
            if (const NodeP stored = node.entries.empty() ? nullptr : store_in_place(t, page, is_root, node)) {
                if (is_root) return;
                // The parent's entry for this node follows its last key.
                const Entry& last = stored->entries.back();
                const PathStep& up = path[level - 1];
                const Entry& before = up.node->entries[up.index];
                if (last.key == before.key && last.recno == before.recno) return;
                Node parent = *up.node;
                parent.entries[up.index] = Entry{last.key, last.recno, page};
                node = std::move(parent);
                --level;
                continue;
            }
            std::vector<Node> pieces = split_to_fit(node, t.key_length, t.fill);
            if (pieces.empty()) corrupt("key does not fit a page");
            std::vector<std::uint32_t> pages{page};
            if (pieces.size() > 1) {
                const std::uint32_t first_new = alloc_pages(static_cast<int>(pieces.size() - 1));
                for (std::size_t i = 1; i < pieces.size(); ++i)
                    pages.push_back(first_new + static_cast<std::uint32_t>((i - 1) * kPageSize));
            }
            // Sibling links across the pieces.
            const std::uint32_t old_right = node.right;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                pieces[i].left = i == 0 ? node.left : pages[i - 1];
                pieces[i].right = i + 1 < pieces.size() ? pages[i + 1] : old_right;
                pieces[i].attributes = node.leaf() ? kLeaf : 0;
            }
            if (pieces.size() > 1 && old_right != kNone) set_link(t, old_right, node_at::left, pages.back());
            if (is_root && pieces.size() > 1) {
                // The root splits: its pieces move to new pages and the root page becomes their parent,
                // so the header's root pointer stays valid for readers that hold it.
                const std::uint32_t moved = alloc_pages(1);
                pages[0] = moved;
                pieces[0].right = pages.size() > 1 ? pages[1] : kNone;
                if (pieces.size() > 1) pieces[1].left = moved;
                Node root;
                root.attributes = kRoot;
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    write_node(t, pages[i], pieces[i]);
                    const Entry& last = pieces[i].entries.back();
                    root.entries.push_back({last.key, last.recno, pages[i]});
                }
                node = std::move(root);
                continue;  // the new root may itself be too full (never with two pieces; kept general)
            }
            if (is_root) {
                pieces[0].attributes = static_cast<std::uint16_t>(pieces[0].attributes | kRoot);
                write_node(t, page, pieces[0]);
                return;
            }
            for (std::size_t i = 0; i < pieces.size(); ++i) write_node(t, pages[i], pieces[i]);
            // The parent's entry for this node and entries for the new pages.
            PathStep& up = path[level - 1];
            Node parent = *up.node;
            std::vector<Entry> repl;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (pieces[i].entries.empty()) continue;
                const Entry& last = pieces[i].entries.back();
                repl.push_back({last.key, last.recno, pages[i]});
            }
            auto at = parent.entries.begin() + static_cast<std::ptrdiff_t>(up.index);
            const Entry before = *at;
            at = parent.entries.erase(at);
            parent.entries.insert(at, repl.begin(), repl.end());
            if (repl.size() == 1 && repl[0].key == before.key && repl[0].recno == before.recno) return;
            node = std::move(parent);
            --level;
        }
    }

    // A node that still fits its page, as most do after one key more or less, is written as a split
    // would write its one piece, without the split's copies of it. Returns the node as written and
    // cached (taken from `node`), or nothing, with nothing written, when it does not fit.
    NodeP store_in_place(const Tree& t, std::uint32_t page, bool is_root, Node& node) {
        const std::uint16_t was = node.attributes;
        node.attributes = static_cast<std::uint16_t>((node.leaf() ? kLeaf : 0) | (is_root ? kRoot : 0));
        Page p;
        if (!encode_node(node, t.key_length, t.fill, p)) {
            node.attributes = was;
            return nullptr;
        }
        write_page(page, p);
        return remember_written(t, page, std::move(node));
    }

    // A node just written at off goes into the cache with its compared form.
    NodeP remember_written(const Tree& t, std::uint32_t off, Node n) const {
        auto cached = std::make_shared<Node>(std::move(n));
        index_keys(t, *cached);
        remember(t, off, cached);
        return cached;
    }

    // A neighbour learns its new sibling by those four bytes alone: its entries stay as they were
    // packed, so a leaf another engine filled to the last byte is never encoded again here.
    void set_link(const Tree& t, std::uint32_t off, std::size_t at, std::uint32_t page) {
        load(t, off);  // a damaged page is reported, not patched
        Page p = read_page(off);
        bytes::put_le32(&p[at], page);
        write_page(off, p);
    }

    void write_node(const Tree& t, std::uint32_t off, const Node& n) {
        Page p;
        if (!encode_node(n, t.key_length, t.fill, p)) corrupt("node does not fit a page");
        write_page(off, p);
        remember_written(t, off, n);
    }

    // Removes an emptied node from its parent (and so on up), unlinking it from its siblings.
    void drop(const Tree& t, std::vector<PathStep>& path, std::size_t level) {
        for (;;) {
            const PathStep& s = path[level];
            if (level == 0) {
                Node empty;
                empty.attributes = kRoot | kLeaf;
                write_node(t, s.page, empty);
                return;
            }
            if (s.node->left != kNone) set_link(t, s.node->left, node_at::right, s.node->right);
            if (s.node->right != kNone) set_link(t, s.node->right, node_at::left, s.node->left);
            // The page is left zeroed: no free list is kept (a rebuild compacts the file).
            write_page(s.page, Page{});
            Node parent = *path[level - 1].node;
            parent.entries.erase(parent.entries.begin() + static_cast<std::ptrdiff_t>(path[level - 1].index));
            --level;
            if (!parent.entries.empty()) {
                store(t, path, level, std::move(parent));
                return;
            }
            path[level].node = std::make_shared<Node>(std::move(parent));
        }
    }

    // A tree in an order we do not know is not changed: a key placed by our order could land where
    // the order its writer kept would not look for it.
    void need_known_order(const Tree& t, std::string_view tag) const {
        if (in_known_order(t)) return;
        rt::RuntimeError e("Index tag " + std::string(tag) +
                               " holds its keys in an order this program does not know: it can be read but not updated",
                           rt::kGenUnsupported, name(), "CDX");
        e.subSystem = "CDXDBE";
        throw e;
    }

    void tree_insert(const Tree& t, std::string_view tag, std::string key, std::uint32_t recno) {
        need_known_order(t, tag);
        const LayoutChange change(*this, t.header == directory().header);
        const std::uint32_t root = read_root(t.header);
        if (t.unique) {
            const Target below = target(t, key, std::nullopt, false);
            auto p = descend(t, root, below);
            Cursor c;
            if (find_from(t, p.back().page, p.back().node, not_below(below), c) && compare_key(t, c.key, key) == 0)
                return;
        }
        const Target below = target(t, key, recno, false);
        auto path = descend(t, root, below);
        need_known_order(t, tag);  // the pages just read may have shown another order
        Node leaf = editable(t, *path.back().node);
        auto pos = leaf.entries.begin() + static_cast<std::ptrdiff_t>(first_where(t, leaf, not_below(below)));
        if (pos != leaf.entries.end() && pos->recno == recno && compare_key(t, pos->key, key) == 0) return;
        leaf.entries.insert(pos, Entry{std::move(key), recno, 0});
        // A split may climb to the root, each level taking new pages after the one below was
        // written: room for all of them is made sure of first, so a full disk stops the insert
        // before any page changes instead of between two levels.
        Page scratch;
        if (!encode_node(leaf, t.key_length, t.fill, scratch)) ensure_room(3 * static_cast<int>(path.size()) + 2);
        store(t, path, path.size() - 1, std::move(leaf));
    }

    void tree_remove(const Tree& t, std::string_view tag, std::string_view key, std::uint32_t recno) {
        need_known_order(t, tag);
        const LayoutChange change(*this, t.header == directory().header);
        auto path = descend_entry(t, read_root(t.header), key, recno);
        need_known_order(t, tag);
        Node leaf = editable(t, *path.back().node);
        auto pos = std::find_if(leaf.entries.begin(), leaf.entries.end(), [&](const Entry& e) {
            return e.recno == recno && compare_key(t, e.key, key) == 0;
        });
        if (pos == leaf.entries.end()) return;
        leaf.entries.erase(pos);
        if (leaf.entries.empty()) {
            drop(t, path, path.size() - 1);
            return;
        }
        store(t, path, path.size() - 1, std::move(leaf));
    }

    // ---- reading positions ----

    struct Cursor {
        std::uint32_t page = kNone;
        NodeP node;
        std::size_t index = 0;
        std::string key;
        std::uint32_t recno = 0;
        // Leaves passed since the cursor was placed: a walk that passes more than the file has
        // pages goes round a loop of sibling pointers, whatever order the keys are in.
        std::uint64_t hops = 0;
        std::size_t count() const { return node ? node->count : 0; }
    };

    // The key and the record number come from Node::ord, in the lines the search has just read,
    // rather than from the entry, which lies elsewhere.
    void set_at(const Tree& t, Cursor& c, std::uint32_t page, NodeP node, std::size_t i) const {
        c.page = page;
        c.node = std::move(node);
        c.index = i;
        ord_key(t, *c.node, i, c.key);
        c.recno = ord_recno(t, *c.node, i);
    }

    // From a leaf, the first entry meeting `ok`, walking right; false when none.
    template <class Ok>
    bool find_from(const Tree& t, std::uint32_t page, NodeP node, const Ok& ok, Cursor& c) const {
        std::uint64_t steps = 0;
        bool seen = false;
        std::string last_key;
        std::uint32_t last_recno = 0;
        for (;;) {
            if (const std::size_t i = first_where(t, *node, ok); i < node->count) {
                set_at(t, c, page, std::move(node), i);
                return true;
            }
            if (node->count > 0) {
                seen = true;
                ord_key(t, *node, node->count - 1, last_key);
                last_recno = ord_recno(t, *node, node->count - 1);
            }
            if (node->right == kNone) return false;
            if (++steps > size / kPageSize) check_loop(steps);
            page = node->right;
            node = load(t, page);
            if (!node->leaf()) corrupt("sibling of a leaf is not a leaf");
            if (seen && node->count > 0 && in_known_order(t) &&
                !in_order(t, last_key, last_recno, ord_key(t, *node, 0), ord_recno(t, *node, 0)))
                out_of_order(t);
        }
    }

    bool step(const Tree& t, Cursor& c, bool forward) const {
        const std::size_t count = c.count();
        if (forward ? c.index + 1 < count : c.index > 0 && c.index <= count) {
            c.index = forward ? c.index + 1 : c.index - 1;
            ord_key(t, *c.node, c.index, c.key);
            c.recno = ord_recno(t, *c.node, c.index);
            return true;
        }
        if (!c.node) return false;
        std::uint32_t next = forward ? c.node->right : c.node->left;
        for (;;) {
            if (next == kNone) return false;
            if (++c.hops > size / kPageSize) check_loop(c.hops);
            NodeP node = load(t, next);
            if (!node->leaf()) corrupt("sibling of a leaf is not a leaf");
            if (node->count == 0) {
                next = forward ? node->right : node->left;
                continue;
            }
            const std::size_t i = forward ? 0 : node->count - 1;
            if (!c.key.empty() && in_known_order(t)) {
                const std::string key = ord_key(t, *node, i);
                const std::uint32_t recno = ord_recno(t, *node, i);
                if (forward ? !in_order(t, c.key, c.recno, key, recno) : !in_order(t, key, recno, c.key, c.recno))
                    out_of_order(t);
            }
            set_at(t, c, next, std::move(node), i);
            return true;
        }
    }

    bool first_last(const Tree& t, Cursor& c, bool first) const {
        c.hops = 0;
        std::uint32_t page = kNone;
        NodeP leaf = descend_leaf(t, read_root(t.header), [](const Node&, std::size_t) { return false; }, !first, page);
        if (leaf->count > 0) {
            const std::size_t i = first ? 0 : leaf->count - 1;
            set_at(t, c, page, std::move(leaf), i);
            return true;
        }
        c.page = page;
        c.node = std::move(leaf);
        c.index = first ? 0 : 1;
        c.key.clear();
        c.recno = first ? 0 : kNone;
        return step(t, c, first);
    }

    template <class Below>
    bool position(const Tree& t, Cursor& c, const Below& below) const {
        c.hops = 0;
        std::uint32_t page = kNone;
        const NodeP& leaf = descend_leaf(t, read_root(t.header), below, false, page);
        return find_from(t, page, leaf, not_below(below), c);
    }

    // In a tree whose order is not known to be ours a halving search may pass a key that is there:
    // the first entry, in walking order, that begins with `want` is looked for one by one. When
    // there is none, `past` gets the key after the last one that our order puts before `want` in the
    // walking direction (the first key when there is none, nothing when it is the last): where the
    // tag's order and ours agree on the keys around the wanted one, that is the key its own order
    // puts next, however far apart the two orders are elsewhere.
    bool scan_for_prefix(const Tree& t, Cursor& c, std::string_view want, bool backward,
                         std::optional<Cursor>& past) const {
        Cursor at;
        if (!first_last(t, at, !backward)) return false;
        do {
            const int r = compare_prefix(t, at.key, want);
            if (r == 0) {
                c = std::move(at);
                return true;
            }
            if (!(backward ? r < 0 : r > 0))
                past.reset();
            else if (!past)
                past = at;
        } while (step(t, at, !backward));
        return false;
    }

    // ---- directory ----

    std::vector<std::pair<std::string, std::uint32_t>> walk_directory() const {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        const Tree d = directory();
        Cursor c;
        if (!first_last(d, c, true)) return out;
        do {
            if (out.size() > size / kPageSize) check_loop(out.size());
            out.emplace_back(trim_name(c.key), c.recno);
        } while (step(d, c, true));
        return out;
    }

    // The directory's names and header offsets (kept while current, see tags_current).
    const std::vector<std::pair<std::string, std::uint32_t>>& directory_entries() const {
        if (!tags_current()) {
            tag_names = walk_directory();
            tag_names_upper.clear();
            return tag_names;
        }
        if (!tags_read) {
            tag_names = walk_directory();
            tag_names_upper.clear();
            for (const auto& [n, off] : tag_names) tag_names_upper.push_back(ascii_upper(n));
            tags_read = true;
        }
        return tag_names;
    }

    std::optional<TagHeader> find_tag(std::string_view name) const {
        const std::string want = ascii_upper(trim_name(name));
        const auto& entries = directory_entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i < tag_names_upper.size() ? tag_names_upper[i] != want : ascii_upper(entries[i].first) != want) continue;
            TagHeader scratch;
            return header_at(entries[i].second, scratch);
        }
        return std::nullopt;
    }

    TagHeader need_tag(std::string_view name) const {
        auto h = find_tag(name);
        if (!h) {
            rt::RuntimeError e("Tag not found: " + std::string(name), rt::kGenArgument, this->name(), "CDX");
            e.subSystem = "CDXDBE";
            throw e;
        }
        return *h;
    }

    void check_file() {
        Lock lock(*this, false);
        refresh_size();
        if (size < 2 * kPageSize || size % kPageSize != 0) corrupt("wrong header length");
        // The header, the directory and the tag headers lie at the head of the file as it is written:
        // one read takes them all for this look, which holds the lock throughout. An open held alone
        // keeps them, with the first trees of a small file, for the reads after it (see keep_head).
        std::array<std::uint8_t, kHeadBytes> head;
        const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
        read_at(0, head.data(), head_size);
        serve_head(head.data(), head_size);
        struct Forget {
            const PageFile& f;
            bool keep = false;
            ~Forget() {
                if (!keep) f.forget_head();
            }
        } forget{*this};
        know_version(read_version());
        TagHeader directory_header;
        if (header_at(0, directory_header).key_length != kTagNameLength) corrupt("bad tag directory");
        for (const auto& [n, off] : directory_entries()) {
            TagHeader scratch;
            const TagHeader& h = header_at(off, scratch);
            char type = 'C';
            if (structure) {
                try {
                    type = KeyExpr::compile(h.expression, *structure, {}, collation).type();
                } catch (const rt::RuntimeError&) {
                    // An expression we cannot type (a foreign function) is read as characters, in
                    // an order not known: its keys may as well be binary ones.
                    type = '\0';
                }
            }
            remember_type(off, type);
        }
        if (exclusive) {
            keep_head(head.data(), head_size);
            forget.keep = true;
        }
    }

    // ---- writing the file anew ----

    // Copies a tree into the new file page by page from `next` on: the pages keep their bytes, as
    // whoever wrote them packed them, and only their page pointers move. Returns the new root.
    template <class Put>
    std::uint32_t copy_tree(const Tree& t, std::uint32_t root, std::uint64_t& next, Put put) const {
        std::unordered_map<std::uint32_t, std::uint32_t> moved;
        std::vector<std::uint32_t> order{root};
        auto place = [&](std::uint32_t old) {
            if (!moved.emplace(old, static_cast<std::uint32_t>(next)).second) corrupt("page pointer loop");
            next += kPageSize;
        };
        place(root);
        // Interior nodes are decoded (and so checked) to find their children; leaves are taken whole.
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Page p = read_page(order[i]);
            if (bytes::get_le16(&p[node_at::attributes]) & kLeaf) continue;
            if (order.size() > size / kPageSize) corrupt("page pointer loop");
            for (const Entry& e : load(t, order[i])->entries) {
                place(e.child);
                order.push_back(e.child);
            }
        }
        auto to = [&](std::uint32_t old) {
            if (old == kNone) return kNone;
            auto it = moved.find(old);
            if (it == moved.end()) corrupt("sibling pointer out of its tree");
            return it->second;
        };
        std::vector<std::uint8_t> batch;
        std::uint64_t batch_at = 0;
        for (const std::uint32_t old : order) {
            Page p = read_page(old);
            bytes::put_le32(&p[node_at::left], to(bytes::get_le32(&p[node_at::left])));
            bytes::put_le32(&p[node_at::right], to(bytes::get_le32(&p[node_at::right])));
            if (!(bytes::get_le16(&p[node_at::attributes]) & kLeaf)) {
                const std::size_t count = bytes::get_le16(&p[node_at::count]);
                const std::size_t step = static_cast<std::size_t>(t.key_length) + 8;
                for (std::size_t i = 0; i < count; ++i) {
                    std::uint8_t* child = &p[interior_at::entries + i * step + step - 4];
                    bytes::put_be32(child, to(bytes::get_be32(child)));
                }
            }
            const std::uint32_t at = moved[old];
            if (!batch.empty() && batch_at + batch.size() != at) {
                put(batch_at, batch.data(), batch.size());
                batch.clear();
            }
            if (batch.empty()) batch_at = at;
            batch.insert(batch.end(), p.begin(), p.end());
            if (batch.size() >= 256 * kPageSize) {
                put(batch_at, batch.data(), batch.size());
                batch.clear();
            }
        }
        if (!batch.empty()) put(batch_at, batch.data(), batch.size());
        return moved[root];
    }

    // A tag of the new file: copied from this one, or built from a sorter.
    struct NewTag {
        std::string name;             // upper case, as in the directory
        TagHeader header;             // offset and root as in the new file once written
        char type = 'C';
        bool copied = false;
        TagHeader old;                // a copied tag's header in this file
        KeySorter* sorter = nullptr;  // a built tag's keys
    };

    // Writes the tags into a new file beside this one and puts it in this one's place; the caller
    // holds the exclusive lock. Nothing of this file changes before the rename, so a failure (a full
    // disk, a kill) leaves it as it was.
    void rewrite(std::vector<NewTag>& tags) {
        if (scratch) {
            scratch = false;
            if (std::none_of(tags.begin(), tags.end(), [](const NewTag& t) { return t.copied; })) {
                write_in_place(tags);
                return;
            }
        }
        const std::filesystem::path fresh = path.string() + ".new";
        io::FileHandle out = io::FileHandle::open(fresh, O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (!out) io_error("Cannot create index file", rt::kGenCreate);
        // Renamed over the index once written, and read and locked as the index from then on.
        out.seen_as(path.string());
        try {
            // The new file keeps the old one's permission bits (a read-only index stays so).
            struct stat st {};
            if (file.stat(st) && !out.set_mode(st.st_mode & 07777)) io_error("Cannot create index file", rt::kGenCreate);
            write_anew(tags, out);
        } catch (...) {
            out.reset();
            std::error_code ec;
            std::filesystem::remove(fresh, ec);
            throw;
        }
        // Other opens learn from the old file's counter that it changed, and then that it was replaced.
        bump_version();
        replace_with(fresh, std::move(out));
        types.clear();
        for (const NewTag& t : tags) types.emplace_back(t.header.offset, t.type);
    }

    // The empty file as created: the new file's pages lie past its directory root, which the new
    // directory page and then the header take over last, so the bytes are those of a file written
    // beside it.
    void write_in_place(std::vector<NewTag>& tags) {
        // The file's bytes change below, not through write_at: of what is kept of them only the
        // file header stays good, as write_anew writes it last.
        keep_head_within(tag_at::size);
        drop_cache();
        try {
            write_anew(tags, file);
        } catch (...) {
            // Left empty, as created, for a build tag by tag.
            try {
                if (file.truncate(0)) write_empty();
            } catch (...) {  // the first error is the one reported
            }
            written_in_place();
            throw;
        }
        written_in_place();
        types.clear();
        for (const NewTag& t : tags) types.emplace_back(t.header.offset, t.type);
    }

    // An index without tags: the header and the directory's empty root.
    void write_empty() {
        const LayoutChange change(*this);
        TagHeader d;
        d.offset = 0;
        d.root = 2 * kPageSize;
        d.key_length = kTagNameLength;
        d.options = 0xE0;
        write_header(d);
        know_version(0);  // the header as written starts the counter at zero
        Node root;
        root.attributes = kRoot | kLeaf;
        write_node(directory(), d.root, root);
    }

    void write_anew(std::vector<NewTag>& tags, io::FileHandle& out) {
        auto write_out = [&](std::uint64_t off, const void* data, std::size_t len) {
            if (off + len > kLockOffset) {
                errno = EFBIG;
                io_error("Index file too large", rt::kGenWrite);
            }
            if (!out.pwrite_all(data, len, off)) {
                if (errno == 0) errno = ENOSPC;
                io_error("Write error on index file", rt::kGenWrite);
            }
        };
        // Writes that run on from one another go out as one, and a write into what is gathered
        // lands there (a tag's header once its tree is known). Nothing points at the tag headers
        // and trees before the directory is written, and the directory and then the header still
        // go out each after everything before it.
        constexpr std::size_t kGatherBytes = 256u << 10;
        std::vector<std::uint8_t> gathered;
        std::uint64_t gathered_at = 0;
        auto flush = [&] {
            if (!gathered.empty()) write_out(gathered_at, gathered.data(), gathered.size());
            gathered.clear();
        };
        auto put = [&](std::uint64_t off, const void* data, std::size_t len) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            if (!gathered.empty() && off >= gathered_at && off + len <= gathered_at + gathered.size()) {
                std::memcpy(gathered.data() + (off - gathered_at), p, len);
                return;
            }
            if (gathered.empty() || off != gathered_at + gathered.size()) {
                flush();
                gathered_at = off;
            }
            gathered.insert(gathered.end(), p, p + len);
            if (gathered.size() >= kGatherBytes) flush();
        };
        // The file header, the directory's pages, the tag headers in creation order, the trees.
        constexpr std::uint32_t kDirectory = 2 * kPageSize;
        std::vector<std::pair<std::uint64_t, Page>> dir_pages;
        std::uint32_t dir_root = 0;
        std::uint32_t reserved = 1;  // directory pages; more only for a great many tags
        for (;;) {
            for (std::size_t i = 0; i < tags.size(); ++i)
                tags[i].header.offset = static_cast<std::uint32_t>(kDirectory + reserved * kPageSize + i * tag_at::size);
            std::vector<std::pair<std::string, std::uint32_t>> names;
            for (const NewTag& t : tags) {
                std::string key = t.name;
                key.resize(kTagNameLength, ' ');
                names.emplace_back(std::move(key), t.header.offset);
            }
            std::sort(names.begin(), names.end());
            dir_pages.clear();
            BulkWriter w(kTagNameLength, ' ', kDirectory, tags.empty() ? 0 : tags.back().header.offset,
                         [&](std::uint64_t off, const std::uint8_t* data, std::size_t len) {
                             for (std::size_t at = 0; at < len; at += kPageSize) {
                                 dir_pages.emplace_back(off + at, Page{});
                                 std::memcpy(dir_pages.back().second.data(), data + at, kPageSize);
                             }
                         });
            for (const auto& [k, off] : names) w.add(k, off);
            dir_root = w.finish();
            const auto used = static_cast<std::uint32_t>((w.end() - kDirectory) / kPageSize);
            if (used <= reserved) break;
            reserved = used;
        }
        std::uint64_t next = kDirectory + reserved * kPageSize + tags.size() * tag_at::size;
        // The tag headers' place, filled in as each tree is written.
        if (!tags.empty()) {
            const std::vector<std::uint8_t> room(tags.size() * tag_at::size);
            put(tags.front().header.offset, room.data(), room.size());
        }
        for (NewTag& t : tags) {
            std::array<std::uint8_t, tag_at::size> raw{};
            Tree tree;
            if (t.copied) {
                // A copied tag keeps its header as another program may have written it.
                read_at(t.old.offset, raw.data(), raw.size());
                tree = tree_of(t.old);
            } else {
                raw = encode_header(t.header);
                tree.key_length = t.header.key_length;
                tree.fill = t.type == 'C' ? ' ' : '\0';
                tree.collation = t.type == 'C' ? &collation : nullptr;
                tree.unique = (t.header.options & 1) != 0;
            }
            std::uint32_t root;
            if (t.copied) {
                root = copy_tree(tree, t.old.root, next, put);
            } else {
                BulkWriter w(tree.key_length, tree.fill, static_cast<std::uint32_t>(next), t.sorter->max_recno(),
                             [&](std::uint64_t off, const std::uint8_t* data, std::size_t len) { put(off, data, len); });
                t.sorter->finish([&](std::string_view k, std::uint32_t r) { w.add(k, r); });
                root = w.finish();
                next = w.end();
            }
            bytes::put_le32(&raw[tag_at::root], root);
            put(t.header.offset, raw.data(), raw.size());
        }
        for (const auto& [off, page] : dir_pages) put(off, page.data(), page.size());
        std::array<std::uint8_t, tag_at::size> head{};
        read_at(0, head.data(), head.size());
        bytes::put_le32(&head[tag_at::root], dir_root);
        bytes::put_le32(&head[tag_at::version], bytes::get_le32(&head[tag_at::version]) + 2);
        put(0, head.data(), head.size());
        flush();
    }
};

namespace {
TagInfo info_of(const TagHeader& h, const std::string& name, char type) {
    TagInfo i;
    i.name = name;
    i.expression = h.expression;
    i.for_expression = h.for_expression;
    i.key_type = type;
    i.key_length = h.key_length;
    i.descending = h.descending;
    i.unique = (h.options & 1) != 0;
    return i;
}
}  // namespace

CdxFile::CdxFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CdxFile::~CdxFile() = default;

namespace {
std::unique_ptr<CdxFile::Impl> new_impl(const std::filesystem::path& path, bool writable,
                                        const text::CollationTable& collation, bool exclusive) {
    auto impl = std::make_unique<CdxFile::Impl>();
    impl->exclusive = exclusive;
    impl->path = path;
    impl->writable = writable;
    impl->collation = collation;
    std::array<bool, 256> used{};
    for (std::size_t b = 0; b < collation.size(); ++b) {
        const auto w = collation[b];
        if (used[w]) impl->strict_collation = false;
        used[w] = true;
        impl->unweigh[w] = static_cast<std::uint8_t>(b);
    }
    return impl;
}
}  // namespace

std::unique_ptr<CdxFile> CdxFile::open(const std::filesystem::path& path, bool writable,
                                       const text::CollationTable& collation, const Structure* s,
                                       bool exclusive) {
    auto impl = new_impl(path, writable, collation, exclusive);
    if (s) impl->structure = *s;
    impl->file = io::FileHandle::open_existing(path, writable ? O_RDWR : O_RDONLY);
    if (!impl->file) impl->io_error("Cannot open index file", rt::kGenOpen);
    // Tells the file layer that the file is held (it refuses to delete or rename it meanwhile).
    if (!impl->file.lock(io::kTableInUseByte, 1, io::LockKind::Shared)) impl->io_error("Cannot lock index file", rt::kGenLock);
    impl->check_file();
    return std::unique_ptr<CdxFile>(new CdxFile(std::move(impl)));
}

std::unique_ptr<CdxFile> CdxFile::create(const std::filesystem::path& path, const text::CollationTable& collation,
                                         bool exclusive, bool scratch) {
    auto impl = new_impl(path, true, collation, exclusive);
    impl->note("create", rt::kGenCreate);
    // Held by nothing else while it is cut and written: another open's pages are not taken from
    // under it, and a host without locks fails the create before anything is written.
    bool lock_failed = false;
    impl->file = io::open_to_write_anew(path, O_RDWR, lock_failed);
    if (!impl->file) {
        if (!lock_failed) impl->io_error("Cannot create index file", rt::kGenCreate);
        if (errno == EBUSY) impl->io_error("Cannot create index file: file in use", rt::kGenCreate);
        impl->io_error("Cannot lock index file", rt::kGenLock);
    }
    if (!impl->file.truncate(0)) impl->io_error("Cannot create index file", rt::kGenCreate);
    {
        Impl::Lock lock(*impl, true);
        // Held alone, the file's first bytes are kept as they are written here (see keep_head), so
        // that a build into it need not read its header back.
        if (exclusive) {
            const std::array<std::uint8_t, tag_at::size + kPageSize> none{};
            impl->keep_head(none.data(), none.size());
        }
        impl->write_empty();
    }
    // Written whole: from now on others may open it beside this open.
    if (!impl->file.lock(io::kTableInUseByte, 1, io::LockKind::Shared)) impl->io_error("Cannot lock index file", rt::kGenLock);
    impl->scratch = scratch;
    return std::unique_ptr<CdxFile>(new CdxFile(std::move(impl)));
}

const std::filesystem::path& CdxFile::path() const { return impl_->path; }

std::vector<TagInfo> CdxFile::tags() const {
    Impl::Lock lock(*impl_, false);
    auto entries = impl_->directory_entries();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<TagInfo> out;
    TagHeader scratch;
    for (const auto& [n, off] : entries) out.push_back(info_of(impl_->header_at(off, scratch), n, impl_->type_of(off)));
    return out;
}

TagInfo CdxFile::tag_info(std::string_view tag) const {
    Impl::Lock lock(*impl_, false);
    const TagHeader h = impl_->need_tag(tag);
    for (const auto& [n, off] : impl_->directory_entries())
        if (off == h.offset) return info_of(h, n, impl_->type_of(off));
    return info_of(h, ascii_upper(tag), impl_->type_of(h.offset));
}

bool CdxFile::has_tag(std::string_view tag) const {
    Impl::Lock lock(*impl_, false);
    return impl_->find_tag(tag).has_value();
}

struct CdxFile::Builder::State {
    CdxFile* file = nullptr;
    std::vector<TagInfo> infos;
    std::vector<std::unique_ptr<KeySorter>> sorters;
    bool done = false;
};

CdxFile::Builder::Builder(std::unique_ptr<State> st) : st_(std::move(st)) {}
CdxFile::Builder::Builder(Builder&&) noexcept = default;
CdxFile::Builder::~Builder() = default;

namespace {
[[noreturn]] void bad_argument(const CdxFile::Impl& impl, const std::string& what) {
    rt::RuntimeError e(what, rt::kGenArgument, impl.name(), "CDX");
    e.subSystem = "CDXDBE";
    throw e;
}
// Memory for sorting the keys of one build, shared by its tags.
constexpr std::size_t kSortMemory = 16u << 20;
}  // namespace

CdxFile::Builder CdxFile::rebuild(std::vector<TagInfo> tags, std::size_t expected_keys) {
    auto st = std::make_unique<Builder::State>();
    st->file = this;
    for (TagInfo& info : tags) {
        info.name = ascii_upper(trim_name(info.name));
        if (info.name.empty() || info.name.size() > static_cast<std::size_t>(kTagNameLength))
            bad_argument(*impl_, "Bad tag name: " + info.name);
        if (info.key_length < 1 || info.key_length > kMaxKeyLength) bad_argument(*impl_, "Bad key length");
        if (info.expression.size() + info.for_expression.size() + 2 > 512) bad_argument(*impl_, "Key expression too long");
        Tree t;
        t.key_length = info.key_length;
        t.fill = info.key_type == 'C' ? ' ' : '\0';
        t.collation = info.key_type == 'C' ? &impl_->collation : nullptr;
        t.unique = info.unique;
        std::filesystem::path folder = impl_->path.parent_path();
        if (folder.empty()) folder = ".";
        st->sorters.push_back(
            std::make_unique<KeySorter>(t, folder, kSortMemory / std::max<std::size_t>(1, tags.size()), expected_keys));
    }
    st->infos = std::move(tags);
    return Builder(std::move(st));
}

void CdxFile::Builder::add(std::size_t tag, std::string_view key, std::uint32_t recno) {
    const TagInfo& info = st_->infos.at(tag);
    if (key.size() != static_cast<std::size_t>(info.key_length)) bad_argument(*st_->file->impl_, "Key of the wrong length");
    st_->sorters[tag]->add(key, recno);
}

void CdxFile::Builder::commit() {
    if (st_->done) return;
    st_->done = true;
    Impl& impl = *st_->file->impl_;
    impl.note("index", rt::kGenWrite);
    Impl::Lock lock(impl, true);
    std::vector<Impl::NewTag> tags;
    auto entries = impl.directory_entries();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<bool> placed(st_->infos.size());
    auto built = [&](std::size_t i) {
        const TagInfo& info = st_->infos[i];
        placed[i] = true;
        Impl::NewTag t;
        t.name = info.name;
        t.type = info.key_type == 'C' ? 'C' : info.key_type;
        t.header.key_length = info.key_length;
        t.header.options = static_cast<std::uint8_t>(0x60 | (info.unique ? 1 : 0) | (info.for_expression.empty() ? 0 : 8));
        t.header.descending = info.descending;
        t.header.expression = info.expression;
        t.header.for_expression = info.for_expression;
        t.sorter = st_->sorters[i].get();
        return t;
    };
    for (const auto& [name, off] : entries) {
        // A tag built anew takes the place of the one of its name.
        std::size_t i = 0;
        while (i < st_->infos.size() && (placed[i] || ascii_upper(name) != st_->infos[i].name)) ++i;
        if (i < st_->infos.size()) {
            tags.push_back(built(i));
            continue;
        }
        Impl::NewTag t;
        t.name = name;
        t.old = t.header = impl.read_header(off);
        t.type = impl.learnt_type(off);
        t.copied = true;
        tags.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < st_->infos.size(); ++i)
        if (!placed[i]) tags.push_back(built(i));
    impl.rewrite(tags);
}

void CdxFile::build_tag(const TagInfo& info, std::vector<std::pair<std::string, std::uint32_t>> keys) {
    Builder b = rebuild({info});
    for (const auto& [k, r] : keys) b.add(0, k, r);
    keys.clear();
    b.commit();
}

void CdxFile::delete_tag(std::string_view tag) {
    Impl::Lock lock(*impl_, true);
    auto h = impl_->find_tag(tag);
    if (!h) return;
    impl_->note("index");
    const auto entries = impl_->directory_entries();
    for (const auto& [n, off] : entries) {
        if (off != h->offset) continue;
        std::string key = n;
        key.resize(kTagNameLength, ' ');
        impl_->tree_remove(impl_->directory(), "directory", key, off);
    }
    impl_->bump_version();
}

namespace {
std::string fitted_key(const Tree& t, std::string_view key, const CdxFile::Impl& impl) {
    if (key.size() > static_cast<std::size_t>(t.key_length)) {
        rt::RuntimeError e("Key longer than the tag's key", rt::kGenArgument, impl.name(), "CDX");
        e.subSystem = "CDXDBE";
        throw e;
    }
    std::string k(key);
    k.resize(static_cast<std::size_t>(t.key_length), t.fill);
    return k;
}
}  // namespace

void CdxFile::insert(std::string_view tag, std::string_view key, std::uint32_t recno) {
    Impl::Lock lock(*impl_, true);
    const Tree t = impl_->tree_of(impl_->need_tag(tag));
    impl_->note("index");
    impl_->tree_insert(t, tag, fitted_key(t, key, *impl_), recno);
    impl_->bump_version();
}

void CdxFile::remove(std::string_view tag, std::string_view key, std::uint32_t recno) {
    Impl::Lock lock(*impl_, true);
    const Tree t = impl_->tree_of(impl_->need_tag(tag));
    impl_->note("index");
    impl_->tree_remove(t, tag, fitted_key(t, key, *impl_), recno);
    impl_->bump_version();
}

void CdxFile::flush() {
    // Every change is written through to the file as it is made; nothing waits here.
}

// ---- cursor ----

struct CdxFile::Cursor::State {
    Tree tree;
    Impl::Cursor at;
    bool positioned = false;
    bool eof = true;
    bool bof = false;
    // What the position was read under: this open's change count and the file's change counter.
    std::uint64_t generation = 0;
    std::uint32_t version = 0;
    std::string empty;
};

CdxFile::Cursor CdxFile::cursor(std::string_view tag) const {
    Impl::Lock lock(*impl_, false);
    auto st = std::make_shared<Cursor::State>();
    st->tree = impl_->tree_of(impl_->need_tag(tag));
    return Cursor(this, std::move(st));
}

CdxFile::Cursor::Cursor(const CdxFile* file, std::shared_ptr<State> st) : file_(file), st_(std::move(st)) {}

namespace {

using State = CdxFile::Cursor::State;

void mark(const CdxFile::Impl& impl, State& st) {
    st.generation = impl.generation;
    st.version = impl.exclusive ? 0 : impl.read_version();
}

bool unchanged(const CdxFile::Impl& impl, const State& st) {
    if (st.generation != impl.generation) return false;
    return impl.exclusive || impl.read_version() == st.version;
}

void leave(State& st, bool at_bof) {
    st.positioned = false;
    st.eof = !at_bof;
    st.bof = at_bof;
    st.at.key.clear();
    st.at.recno = 0;
    st.at.page = kNoPage;
}

// A position found: the cursor stands there, once its record is known to exist.
bool arrive(const CdxFile::Impl& impl, State& st) {
    impl.check_recno(st.at.recno);
    st.positioned = true;
    st.eof = st.bof = false;
    return true;
}

// After a change by anyone, finds the cursor's entry again by key and record number (or the next
// greater one). Returns whether the exact entry is still there; the page is kNoPage when nothing
// greater is left.
bool reposition(CdxFile::Impl& impl, State& st) {
    const std::string key = st.at.key;
    const std::uint32_t recno = st.at.recno;
    const Tree& t = st.tree;
    const auto below = impl.target(t, key, recno, false);
    mark(impl, st);
    if (!impl.position(t, st.at, below)) {
        st.at.page = kNoPage;
        return false;
    }
    return st.at.recno == recno && compare_key(t, st.at.key, key) == 0;
}

// One entry along the tree (ascending when `up`), following changes made since the cursor was
// placed.
bool tree_step(CdxFile::Impl& impl, State& st, bool up) {
    // Within the cached leaf, when nothing changed, no page needs reading.
    const bool inside = up ? st.at.index + 1 < st.at.count() : st.at.index > 0 && st.at.index <= st.at.count();
    if (inside && unchanged(impl, st)) return impl.step(st.tree, st.at, up);
    CdxFile::Impl::Lock lock(impl, false);
    if (unchanged(impl, st)) return impl.step(st.tree, st.at, up);
    const bool exact = reposition(impl, st);
    if (up) return st.at.page != kNoPage && (!exact || impl.step(st.tree, st.at, true));
    // Not found again: the entry before the next greater one, or the last when none is greater.
    return st.at.page == kNoPage ? impl.first_last(st.tree, st.at, false) : impl.step(st.tree, st.at, false);
}

// Places the cursor on the last entry below the first one that `below` does not hold for: a
// descending tag's "first at or after" in its own walking order.
template <class Below>
bool position_before(CdxFile::Impl& impl, State& st, const Below& below) {
    if (!impl.position(st.tree, st.at, below)) return impl.first_last(st.tree, st.at, false);
    return impl.step(st.tree, st.at, false);
}

}  // namespace

bool CdxFile::Cursor::first() {
    Impl& impl = *file_->impl_;
    Impl::Lock lock(impl, false);
    mark(impl, *st_);
    if (impl.first_last(st_->tree, st_->at, !st_->tree.descending)) return arrive(impl, *st_);
    leave(*st_, false);
    return false;
}

bool CdxFile::Cursor::last() {
    Impl& impl = *file_->impl_;
    Impl::Lock lock(impl, false);
    mark(impl, *st_);
    if (impl.first_last(st_->tree, st_->at, st_->tree.descending)) return arrive(impl, *st_);
    leave(*st_, false);
    return false;
}

bool CdxFile::Cursor::seek(std::string_view key, bool soft) {
    Impl& impl = *file_->impl_;
    const Tree& t = st_->tree;
    const std::string_view want = key.substr(0, std::min<std::size_t>(key.size(), static_cast<std::size_t>(t.key_length)));
    Impl::Lock lock(impl, false);
    mark(impl, *st_);
    // Ascending: the first key not below the wanted one. Descending: the last key not above it.
    const auto below = impl.target(t, want, std::nullopt, t.descending);
    bool placed = t.descending ? position_before(impl, *st_, below) : impl.position(t, st_->at, below);
    bool found = placed && compare_prefix(t, st_->at.key, want) == 0;
    if (!impl.in_known_order(t)) {
        // Keys in another program's order: where the search stopped on a matching key, matching
        // keys just before it in walking order come first; where it did not, one may lie anywhere.
        if (found) {
            for (Impl::Cursor before = st_->at;
                 impl.step(t, before, t.descending) && compare_prefix(t, before.key, want) == 0;)
                st_->at = before;
        } else {
            Impl::Cursor hit;
            std::optional<Impl::Cursor> past;
            found = impl.scan_for_prefix(t, hit, want, t.descending, past);
            // Where the search under our order stopped says nothing in another order.
            placed = found || past.has_value();
            if (found)
                st_->at = std::move(hit);
            else if (placed)
                st_->at = std::move(*past);
        }
    }
    if (!placed) {
        leave(*st_, false);
        return false;
    }
    if (!found && !soft) {
        leave(*st_, false);
        return false;
    }
    arrive(impl, *st_);
    return found;
}

bool CdxFile::Cursor::seek_entry(std::string_view key, std::uint32_t recno) {
    Impl& impl = *file_->impl_;
    const Tree& t = st_->tree;
    const std::string want = fitted_key(t, key, impl);
    Impl::Lock lock(impl, false);
    mark(impl, *st_);
    const auto below = impl.target(t, want, recno, t.descending);
    const bool placed = t.descending ? position_before(impl, *st_, below) : impl.position(t, st_->at, below);
    if (!placed) {
        leave(*st_, false);
        return false;
    }
    arrive(impl, *st_);
    return st_->at.recno == recno && compare_key(t, st_->at.key, want) == 0;
}

bool CdxFile::Cursor::next() {
    Impl& impl = *file_->impl_;
    State& st = *st_;
    if (st.bof) return first();
    if (!st.positioned) return false;
    if (tree_step(impl, st, !st.tree.descending)) return arrive(impl, st);
    leave(st, false);
    return false;
}

bool CdxFile::Cursor::prev() {
    Impl& impl = *file_->impl_;
    State& st = *st_;
    if (!st.positioned) return st.bof ? false : last();
    if (tree_step(impl, st, st.tree.descending)) return arrive(impl, st);
    leave(st, true);
    return false;
}

bool CdxFile::Cursor::eof() const { return st_->eof; }
bool CdxFile::Cursor::bof() const { return st_->bof; }
const std::string& CdxFile::Cursor::key() const { return st_->positioned ? st_->at.key : st_->empty; }
std::uint32_t CdxFile::Cursor::recno() const { return st_->positioned ? st_->at.recno : 0; }

void CdxFile::set_record_count(std::function<std::uint32_t(bool reread)> count) {
    impl_->record_count = std::move(count);
}

}  // namespace qrv::table
