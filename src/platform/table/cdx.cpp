#include "platform/table/cdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/table/cdx_node.h"
#include "platform/table/keyexpr.h"

namespace qrv::table {

using namespace cdx;

namespace {

constexpr std::uint32_t kNone = kNoPage;
constexpr int kMaxDepth = 48;
constexpr int kTagNameLength = 10;
// Byte locked while reading (shared) or changing (exclusive) the file; far beyond any real page,
// as FoxPro places its own lock bytes.
constexpr off_t kLockOffset = 0x7FFFFFFE;

std::uint32_t get32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t get16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void put32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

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

struct CdxFile::Impl {
    std::filesystem::path path;
    int fd = -1;
    bool writable = false;
    text::CollationTable collation{};
    // Key type of each tag by header offset, learnt at open or given to build_tag.
    std::vector<std::pair<std::uint32_t, char>> types;
    std::optional<Structure> structure;
    bool exclusive = false;  // no other open changes the file
    std::uint64_t generation = 0;  // bumped by every change made through this open
    mutable std::uint64_t size = 0;  // file size as last seen
    // Decoded nodes by page offset, good while the file's change counter stays cache_version (with
    // `exclusive`, while only this open changes the file); our own writes keep it current.
    using NodeP = std::shared_ptr<const Node>;
    struct Cached {
        int key_length;
        char fill;
        NodeP node;
    };
    mutable std::unordered_map<std::uint32_t, Cached> cache;
    mutable std::uint32_t cache_version = 0;
    mutable std::size_t cached_leaves = 0;
    // Interior nodes are few and on every path, so they stay; leaves are many and make way.
    static constexpr std::size_t kCachePages = 16384;
    static constexpr std::size_t kCacheLeaves = 1024;

    // The table's record count (re-read from the file when asked to), against which every record
    // number a walk meets is checked; none when the index is used without its table.
    std::function<std::uint32_t(bool reread)> record_count;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    void check_recno(std::uint32_t recno) const {
        if (!record_count) return;
        if (recno == 0) corrupt("record number 0");
        if (recno > record_count(false) && recno > record_count(true))
            corrupt("record number " + std::to_string(recno) + " past the end of the table");
    }

    std::string name() const { return path.string(); }

    [[noreturn]] void corrupt(const std::string& what) const {
        rt::RuntimeError e("Index file corrupted (" + what + ")", rt::kGenCorruption, name(), "CDX");
        e.subSystem = "CDXDBE";
        throw e;
    }
    [[noreturn]] void io_error(const std::string& what, int code) const {
        rt::RuntimeError e(what, code, name(), "CDX");
        e.subSystem = "CDXDBE";
        e.osCode = errno;
        throw e;
    }

    // Reports one changing operation (all its page writes together) to the file layer's mutation
    // seam before it starts, so that a test can stop the process there or have it refused.
    void note(const char* op, int code = rt::kGenWrite) const {
        if (!fs::note_mutation(op, name()))
            io_error(code == rt::kGenCreate ? "Cannot create index file" : "Write error on index file", code);
    }

    // One operation's lock: shared to read, exclusive to change; also refreshes the file size.
    class Lock {
    public:
        Lock(Impl& impl, bool exclusive) : impl_(impl) {
            if (impl_.exclusive) {
                // Nobody else has the file: no lock to take, and the cache stays good.
                if (exclusive) impl_.refresh_size();
                return;
            }
            locked_ = true;
            struct flock fl {};
            fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kLockOffset;
            fl.l_len = 1;
            while (::fcntl(impl_.fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
            }
            if (exclusive) impl_.refresh_size();
            const std::uint32_t v = impl_.read_version();
            if (v != impl_.cache_version) {
                impl_.drop_cache();
                impl_.cache_version = v;
            }
        }
        ~Lock() {
            if (!locked_) return;
            struct flock fl {};
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kLockOffset;
            fl.l_len = 1;
            ::fcntl(impl_.fd, F_OFD_SETLK, &fl);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Impl& impl_;
        bool locked_ = false;
    };

    // A walk longer than the file has pages goes round in a loop.
    void check_loop(std::uint64_t steps) const {
        refresh_size();
        if (steps > size / kPageSize) corrupt("page pointer loop");
    }

    // The change counter in the file header, raised by every change so that readers in other
    // processes (and other opens) see that their cached leaf may be stale.
    std::uint32_t read_version() const {
        if (size < 12) refresh_size();
        if (size < 12) return 0;  // a file being created
        std::uint8_t b[4];
        read_at(tag_at::version, b, 4);
        return get32le(b);
    }
    void bump_version() {
        ++generation;
        std::uint8_t b[4];
        const std::uint32_t v = read_version() + 1;
        put32le(b, v);
        write_at(tag_at::version, b, 4);
        cache_version = v;
    }

    void refresh_size() const {
        struct stat st {};
        if (::fstat(fd, &st) != 0) io_error("Cannot read index file", rt::kGenRead);
        size = static_cast<std::uint64_t>(st.st_size);
    }

    void read_at(std::uint64_t off, void* buf, std::size_t n) const {
        if (off + n > size) refresh_size();
        if (off + n > size) corrupt("pointer past the end of the file");
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) io_error("Read error on index file", rt::kGenRead);
            if (r == 0) corrupt("pointer past the end of the file");
            done += static_cast<std::size_t>(r);
        }
    }
    void write_at(std::uint64_t off, const void* buf, std::size_t n) {
        if (!writable) {
            errno = EBADF;
            io_error("Index file is open for reading only", rt::kGenWrite);
        }
        if (off + n > static_cast<std::uint64_t>(kLockOffset)) {
            errno = EFBIG;
            io_error("Index file too large", rt::kGenWrite);
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r =
                ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(off + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) io_error("Write error on index file", rt::kGenWrite);
            done += static_cast<std::size_t>(r);
        }
        size = std::max<std::uint64_t>(size, off + n);
        if (n > 4 * kPageSize) {
            drop_cache();
        } else {
            for (std::uint64_t pg = off / kPageSize * kPageSize; pg < off + n; pg += kPageSize)
                cache.erase(static_cast<std::uint32_t>(pg));
        }
    }

    Page read_page(std::uint32_t off) const {
        if (off == kNone || off % kPageSize != 0 || off < 2 * kPageSize) corrupt("bad page pointer");
        Page p;
        read_at(off, p.data(), kPageSize);
        return p;
    }
    void write_page(std::uint32_t off, const Page& p) { write_at(off, p.data(), kPageSize); }

    std::uint32_t alloc_pages(int n) {
        const std::uint64_t end = (size + kPageSize - 1) / kPageSize * kPageSize;
        if (end + std::uint64_t(n) * kPageSize >= kLockOffset) io_error("Index file too large", rt::kGenWrite);
        Page zero{};
        for (int i = 0; i < n; ++i) write_page(static_cast<std::uint32_t>(end + std::uint64_t(i) * kPageSize), zero);
        return static_cast<std::uint32_t>(end);
    }

    // ---- headers ----

    TagHeader read_header(std::uint32_t off) const {
        if (off % kPageSize != 0) corrupt("bad tag header pointer");
        std::array<std::uint8_t, tag_at::size> h{};
        read_at(off, h.data(), h.size());
        TagHeader t;
        t.offset = off;
        t.root = get32le(&h[tag_at::root]);
        t.key_length = get16le(&h[tag_at::key_length]);
        t.options = h[tag_at::options];
        t.descending = get16le(&h[tag_at::order]) != 0;
        if (t.key_length < 1 || t.key_length > kMaxKeyLength) corrupt("bad key length");
        const char* pool = reinterpret_cast<const char*>(&h[tag_at::pool]);
        const std::size_t klen = strnlen(pool, 512);
        t.expression = std::string(pool, klen);
        if (klen + 1 < 512) t.for_expression = std::string(pool + klen + 1, strnlen(pool + klen + 1, 511 - klen));
        return t;
    }

    void write_header(const TagHeader& t) {
        std::array<std::uint8_t, tag_at::size> h{};
        put32le(&h[tag_at::root], t.root);
        put32le(&h[tag_at::free_list], kNone);
        put16le(&h[tag_at::key_length], static_cast<std::uint16_t>(t.key_length));
        h[tag_at::options] = t.options;
        h[tag_at::signature] = 1;
        const std::size_t kl = t.expression.size() + 1;
        const std::size_t fl = t.for_expression.size() + 1;
        put16le(&h[tag_at::order], t.descending ? 1 : 0);
        put16le(&h[tag_at::for_offset], static_cast<std::uint16_t>(kl));
        put16le(&h[tag_at::for_length], static_cast<std::uint16_t>(fl));
        put16le(&h[tag_at::key_expr_length], static_cast<std::uint16_t>(kl));
        std::memcpy(&h[tag_at::pool], t.expression.data(), t.expression.size());
        std::memcpy(&h[tag_at::pool + kl], t.for_expression.data(), t.for_expression.size());
        write_at(t.offset, h.data(), h.size());
    }

    void set_root(std::uint32_t header, std::uint32_t root) {
        std::uint8_t b[4];
        put32le(b, root);
        write_at(header, b, 4);
    }

    std::uint32_t read_root(std::uint32_t header) const {
        std::uint8_t b[4];
        read_at(header, b, 4);
        return get32le(b);
    }

    char type_of(std::uint32_t off) const {
        for (const auto& [o, t] : types)
            if (o == off) return t;
        return 'C';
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
        const char type = type_of(h.offset);
        t.fill = type == 'C' ? ' ' : '\0';
        t.collation = type == 'C' ? &collation : nullptr;
        t.descending = h.descending;
        t.unique = (h.options & 1) != 0;
        return t;
    }

    // ---- tree operations (caller holds the lock) ----

    NodeP load(const Tree& t, std::uint32_t off) const {
        auto it = cache.find(off);
        if (it != cache.end() && it->second.key_length == t.key_length && it->second.fill == t.fill)
            return it->second.node;
        auto n = std::make_shared<Node>();
        std::string err;
        if (!decode_node(read_page(off), t, *n, err)) corrupt(err);
        remember(t, off, n);
        return n;
    }
    void remember(const Tree& t, std::uint32_t off, NodeP n) const {
        if (cache.size() >= kCachePages) drop_cache();
        if (n->leaf() && ++cached_leaves > kCacheLeaves) {
            std::erase_if(cache, [](const auto& kv) { return kv.second.node->leaf(); });
            cached_leaves = 1;
        }
        cache[off] = Cached{t.key_length, t.fill, std::move(n)};
    }
    void drop_cache() const {
        cache.clear();
        cached_leaves = 0;
    }

    struct PathStep {
        std::uint32_t page;
        NodeP node;
        std::size_t index;  // entry followed to the child
    };

    // Descends to the leaf that holds the first entry not below the target; records the path.
    template <class Below>
    std::vector<PathStep> descend(const Tree& t, std::uint32_t root, Below below, bool rightmost = false) const {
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
            std::size_t i = 0;
            if (rightmost) {
                i = n->entries.size() - 1;
            } else {
                while (i + 1 < n->entries.size() && below(n->entries[i])) ++i;
            }
            const std::uint32_t child = n->entries[i].child;
            path.push_back({off, std::move(n), i});
            off = child;
        }
    }

    std::vector<PathStep> descend_entry(const Tree& t, std::uint32_t root, std::string_view key,
                                        std::uint32_t recno) const {
        return descend(t, root, [&](const Entry& e) { return compare_entry(t, e.key, e.recno, key, recno) < 0; });
    }

    // Writes a changed node, splitting it when it does not fit, and carries the change up the path.
    void store(const Tree& t, std::vector<PathStep>& path, std::size_t level, Node node) {
        for (;;) {
            const std::uint32_t page = path[level].page;
            const bool is_root = level == 0;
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

    // A neighbour learns its new sibling by those four bytes alone: its entries stay as they were
    // packed, so a leaf another engine filled to the last byte is never encoded again here.
    void set_link(const Tree& t, std::uint32_t off, std::size_t at, std::uint32_t page) {
        load(t, off);  // a damaged page is reported, not patched
        Page p = read_page(off);
        put32le(&p[at], page);
        write_page(off, p);
    }

    void write_node(const Tree& t, std::uint32_t off, const Node& n) {
        Page p;
        if (!encode_node(n, t.key_length, t.fill, p)) corrupt("node does not fit a page");
        write_page(off, p);
        remember(t, off, std::make_shared<Node>(n));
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

    void tree_insert(const Tree& t, std::string key, std::uint32_t recno) {
        const std::uint32_t root = read_root(t.header);
        if (t.unique) {
            auto p = descend(t, root, [&](const Entry& e) { return compare_key(t, e.key, key) < 0; });
            Cursor c;
            if (find_from(t, p.back().page, p.back().node, [&](const Entry& e) { return compare_key(t, e.key, key) >= 0; },
                          c) &&
                compare_key(t, c.key, key) == 0)
                return;
        }
        auto path = descend_entry(t, root, key, recno);
        Node leaf = *path.back().node;
        auto pos = std::find_if(leaf.entries.begin(), leaf.entries.end(),
                                [&](const Entry& e) { return compare_entry(t, e.key, e.recno, key, recno) >= 0; });
        if (pos != leaf.entries.end() && pos->recno == recno && compare_key(t, pos->key, key) == 0) return;
        leaf.entries.insert(pos, Entry{std::move(key), recno, 0});
        store(t, path, path.size() - 1, std::move(leaf));
    }

    void tree_remove(const Tree& t, std::string_view key, std::uint32_t recno) {
        auto path = descend_entry(t, read_root(t.header), key, recno);
        Node leaf = *path.back().node;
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
        std::size_t count() const { return node ? node->entries.size() : 0; }
    };

    void set_at(Cursor& c, std::uint32_t page, NodeP node, std::size_t i) const {
        c.page = page;
        c.node = std::move(node);
        c.index = i;
        c.key = c.node->entries[i].key;
        c.recno = c.node->entries[i].recno;
    }

    // From a leaf, the first entry meeting `ok`, walking right; false when none.
    template <class Ok>
    bool find_from(const Tree& t, std::uint32_t page, NodeP node, Ok ok, Cursor& c) const {
        std::uint64_t steps = 0;
        bool seen = false;
        std::string last_key;
        std::uint32_t last_recno = 0;
        for (;;) {
            for (std::size_t i = 0; i < node->entries.size(); ++i) {
                if (ok(node->entries[i])) {
                    set_at(c, page, std::move(node), i);
                    return true;
                }
            }
            if (!node->entries.empty()) {
                seen = true;
                last_key = node->entries.back().key;
                last_recno = node->entries.back().recno;
            }
            if (node->right == kNone) return false;
            if (++steps > size / kPageSize) check_loop(steps);
            page = node->right;
            node = load(t, page);
            if (!node->leaf()) corrupt("sibling of a leaf is not a leaf");
            if (seen && !node->entries.empty() &&
                !in_order(t, last_key, last_recno, node->entries.front().key, node->entries.front().recno))
                corrupt("keys out of order");
        }
    }

    bool step(const Tree& t, Cursor& c, bool forward) const {
        const std::size_t count = c.count();
        if (forward ? c.index + 1 < count : c.index > 0 && c.index <= count) {
            c.index = forward ? c.index + 1 : c.index - 1;
            c.key = c.node->entries[c.index].key;
            c.recno = c.node->entries[c.index].recno;
            return true;
        }
        if (!c.node) return false;
        std::uint64_t steps = 0;
        std::uint32_t next = forward ? c.node->right : c.node->left;
        for (;;) {
            if (next == kNone) return false;
            if (++steps > size / kPageSize) check_loop(steps);
            NodeP node = load(t, next);
            if (!node->leaf()) corrupt("sibling of a leaf is not a leaf");
            if (node->entries.empty()) {
                next = forward ? node->right : node->left;
                continue;
            }
            const std::size_t i = forward ? 0 : node->entries.size() - 1;
            if (!c.key.empty()) {
                const Entry& e = node->entries[i];
                if (forward ? !in_order(t, c.key, c.recno, e.key, e.recno) : !in_order(t, e.key, e.recno, c.key, c.recno))
                    corrupt("keys out of order");
            }
            set_at(c, next, std::move(node), i);
            return true;
        }
    }

    bool first_last(const Tree& t, Cursor& c, bool first) const {
        auto path = descend(t, read_root(t.header), [](const Entry&) { return false; }, !first);
        PathStep& leaf = path.back();
        if (!leaf.node->entries.empty()) {
            set_at(c, leaf.page, leaf.node, first ? 0 : leaf.node->entries.size() - 1);
            return true;
        }
        c.page = leaf.page;
        c.node = leaf.node;
        c.index = first ? 0 : 1;
        c.key.clear();
        c.recno = first ? 0 : kNone;
        return step(t, c, first);
    }

    template <class Below>
    bool position(const Tree& t, Cursor& c, Below below) const {
        auto path = descend(t, read_root(t.header), below);
        PathStep& leaf = path.back();
        return find_from(t, leaf.page, leaf.node, [&](const Entry& e) { return !below(e); }, c);
    }

    // ---- directory ----

    std::vector<std::pair<std::string, std::uint32_t>> directory_entries() const {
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

    std::optional<TagHeader> find_tag(std::string_view name) const {
        const std::string want = ascii_upper(trim_name(name));
        for (const auto& [n, off] : directory_entries())
            if (ascii_upper(n) == want) return read_header(off);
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
        const TagHeader d = read_header(0);
        if (d.key_length != kTagNameLength) corrupt("bad tag directory");
        for (const auto& [n, off] : directory_entries()) {
            const TagHeader h = read_header(off);
            char type = 'C';
            if (structure) {
                try {
                    type = KeyExpr::compile(h.expression, *structure, {}, collation).type();
                } catch (const rt::RuntimeError&) {
                    // An expression we cannot type (a foreign function) is read as characters.
                }
            }
            remember_type(off, type);
        }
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
    return impl;
}
}  // namespace

std::unique_ptr<CdxFile> CdxFile::open(const std::filesystem::path& path, bool writable,
                                       const text::CollationTable& collation, const Structure* s,
                                       bool exclusive) {
    auto impl = new_impl(path, writable, collation, exclusive);
    if (s) impl->structure = *s;
    impl->fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (impl->fd < 0) impl->io_error("Cannot open index file", rt::kGenOpen);
    impl->check_file();
    return std::unique_ptr<CdxFile>(new CdxFile(std::move(impl)));
}

std::unique_ptr<CdxFile> CdxFile::create(const std::filesystem::path& path, const text::CollationTable& collation,
                                         bool exclusive) {
    auto impl = new_impl(path, true, collation, exclusive);
    impl->note("create", rt::kGenCreate);
    impl->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (impl->fd < 0) impl->io_error("Cannot create index file", rt::kGenCreate);
    {
        Impl::Lock lock(*impl, true);
        TagHeader d;
        d.offset = 0;
        d.root = 2 * kPageSize;
        d.key_length = kTagNameLength;
        d.options = 0xE0;
        impl->write_header(d);
        Node root;
        root.attributes = kRoot | kLeaf;
        impl->write_node(impl->directory(), d.root, root);
    }
    return std::unique_ptr<CdxFile>(new CdxFile(std::move(impl)));
}

const std::filesystem::path& CdxFile::path() const { return impl_->path; }

std::vector<TagInfo> CdxFile::tags() const {
    Impl::Lock lock(*impl_, false);
    auto entries = impl_->directory_entries();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<TagInfo> out;
    for (const auto& [n, off] : entries) out.push_back(info_of(impl_->read_header(off), n, impl_->type_of(off)));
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

void CdxFile::build_tag(const TagInfo& info, std::vector<std::pair<std::string, std::uint32_t>> keys) {
    const std::string name = ascii_upper(trim_name(info.name));
    auto bad = [&](const std::string& what) {
        rt::RuntimeError e(what, rt::kGenArgument, impl_->name(), "CDX");
        e.subSystem = "CDXDBE";
        throw e;
    };
    if (name.empty() || name.size() > static_cast<std::size_t>(kTagNameLength)) bad("Bad tag name: " + info.name);
    if (info.key_length < 1 || info.key_length > kMaxKeyLength) bad("Bad key length");
    if (info.expression.size() + info.for_expression.size() + 2 > 512) bad("Key expression too long");
    for (const auto& k : keys)
        if (k.first.size() != static_cast<std::size_t>(info.key_length)) bad("Key of the wrong length");

    impl_->note("index");
    Impl::Lock lock(*impl_, true);
    TagHeader h;
    std::optional<TagHeader> old = impl_->find_tag(name);
    h.offset = old ? old->offset : impl_->alloc_pages(2);
    h.key_length = info.key_length;
    h.options = static_cast<std::uint8_t>(0x60 | (info.unique ? 1 : 0) | (info.for_expression.empty() ? 0 : 8));
    h.descending = info.descending;
    h.expression = info.expression;
    h.for_expression = info.for_expression;
    const char type = info.key_type == 'C' ? 'C' : info.key_type;
    impl_->remember_type(h.offset, type);
    Tree t = impl_->tree_of(h);

    // Leaves go out in order, then each level of interior nodes above them; the root comes last.
    const std::uint64_t first_page = (impl_->size + kPageSize - 1) / kPageSize * kPageSize;
    std::uint32_t max_recno = 0;
    for (const auto& k : keys) max_recno = std::max(max_recno, k.second);
    BulkWriter w(t.key_length, t.fill, static_cast<std::uint32_t>(first_page), max_recno,
                 [&](std::uint64_t off, const std::uint8_t* data, std::size_t len) { impl_->write_at(off, data, len); });
    sort_keys(t, std::move(keys), [&w](std::string_view key, std::uint32_t recno) { w.add(key, recno); });
    h.root = w.finish();
    impl_->write_header(h);
    if (!old) {
        std::string key = name;
        key.resize(kTagNameLength, ' ');
        impl_->tree_insert(impl_->directory(), key, h.offset);
    }
    impl_->bump_version();
}

void CdxFile::delete_tag(std::string_view tag) {
    Impl::Lock lock(*impl_, true);
    auto h = impl_->find_tag(tag);
    if (!h) return;
    impl_->note("index");
    for (const auto& [n, off] : impl_->directory_entries()) {
        if (off != h->offset) continue;
        std::string key = n;
        key.resize(kTagNameLength, ' ');
        impl_->tree_remove(impl_->directory(), key, off);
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
    impl_->tree_insert(t, fitted_key(t, key, *impl_), recno);
    impl_->bump_version();
}

void CdxFile::remove(std::string_view tag, std::string_view key, std::uint32_t recno) {
    Impl::Lock lock(*impl_, true);
    const Tree t = impl_->tree_of(impl_->need_tag(tag));
    impl_->note("index");
    impl_->tree_remove(t, fitted_key(t, key, *impl_), recno);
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
    auto below = [&](const Entry& e) { return compare_entry(t, e.key, e.recno, key, recno) < 0; };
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
bool position_before(CdxFile::Impl& impl, State& st, Below below) {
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
    const std::string want(key.substr(0, std::min<std::size_t>(key.size(), static_cast<std::size_t>(t.key_length))));
    Impl::Lock lock(impl, false);
    mark(impl, *st_);
    // Ascending: the first key not below the wanted one. Descending: the last key not above it.
    const bool placed = t.descending
                            ? position_before(impl, *st_, [&](const Entry& e) { return compare_prefix(t, e.key, want) <= 0; })
                            : impl.position(t, st_->at, [&](const Entry& e) { return compare_prefix(t, e.key, want) < 0; });
    if (!placed) {
        leave(*st_, false);
        return false;
    }
    const bool found = compare_prefix(t, st_->at.key, want) == 0;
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
    const bool placed =
        t.descending
            ? position_before(impl, *st_, [&](const Entry& e) { return compare_entry(t, e.key, e.recno, want, recno) <= 0; })
            : impl.position(t, st_->at, [&](const Entry& e) { return compare_entry(t, e.key, e.recno, want, recno) < 0; });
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
