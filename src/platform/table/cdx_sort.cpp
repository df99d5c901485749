#include "platform/table/cdx_sort.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "platform/fs/byte_order.h"
#include "platform/fs/file_handle.h"
#include "platform/runtime/error.h"

namespace qrv::table::cdx {

namespace {

// An unnamed file in the folder, gone with its descriptor (a named one removed at once where the
// file system cannot make unnamed ones).
io::FileHandle scratch_file(const std::filesystem::path& folder) {
    io::FileHandle f = io::FileHandle::open(folder, O_TMPFILE | O_RDWR, 0600);
    if (f) return f;
    std::string t = (folder / "cdxsortXXXXXX").string();
    const int fd = ::mkostemp(t.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(t.c_str());
    return io::FileHandle(fd);
}

// Sort memory handed on from one tag build to the next. Fresh memory of a few megabytes costs a
// page fault at the first touch of every 4 KB, which in a build of 100 000 keys cost about as
// much as the sort itself; memory kept from an earlier build is touched already, and a large
// piece taken anew is filled in by the kernel at once, which costs far less than a fault a page.
// What is kept is bounded, and nothing is read from it before it is written.
//
// One keeper per process, as the allocator is one: it keeps memory, never keys, between builds
// (a piece goes out whole and comes back with nothing anyone reads again), so no result depends
// on it and a test has nothing to reset. Kept per workspace it would only hold the same memory
// more than once.
struct ReleaseMemory {
    std::size_t mapped = 0;  // bytes of a mapping of its own, 0 for the heap
    void operator()(unsigned char* p) const {
        if (mapped > 0)
            ::munmap(p, mapped);
        else
            delete[] p;
    }
};

struct MemoryPiece {
    std::unique_ptr<unsigned char[], ReleaseMemory> p;
    std::size_t size = 0;
};

class SpareMemory {
public:
    using Release = ReleaseMemory;
    using Piece = MemoryPiece;

    // At least `want` bytes.
    static Piece take(std::size_t want) {
        SpareMemory& s = instance();
        {
            std::lock_guard<std::mutex> lock(s.mutex_);
            auto best = s.kept_.end();
            for (auto it = s.kept_.begin(); it != s.kept_.end(); ++it)
                if (it->size >= want && (best == s.kept_.end() || it->size < best->size)) best = it;
            if (best != s.kept_.end()) {
                Piece got = std::move(*best);
                s.kept_.erase(best);
                s.bytes_ -= got.size;
                return got;
            }
        }
        // Sizes rounded up to an eighth of their power of two, so that a table grown a little
        // since the last build still finds its memory.
        const std::size_t step = std::max<std::size_t>(64 << 10, std::bit_ceil(want) / 8);
        const std::size_t size = (std::max<std::size_t>(want, 1) + step - 1) / step * step;
        if (size >= kMapped) {
            void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (m != MAP_FAILED) return {std::unique_ptr<unsigned char[], Release>(static_cast<unsigned char*>(m), Release{size}), size};
        }
        return {std::unique_ptr<unsigned char[], Release>(new unsigned char[size]), size};
    }

    static void give(Piece piece) {
        if (!piece.p) return;
        SpareMemory& s = instance();
        std::lock_guard<std::mutex> lock(s.mutex_);
        if (piece.size > kBound) return;
        // The smallest go first: a large piece saves the more.
        while (s.bytes_ + piece.size > kBound || s.kept_.size() >= kPieces) {
            auto least = std::min_element(s.kept_.begin(), s.kept_.end(),
                                          [](const Piece& a, const Piece& b) { return a.size < b.size; });
            if (least->size > piece.size) return;
            s.bytes_ -= least->size;
            s.kept_.erase(least);
        }
        s.bytes_ += piece.size;
        s.kept_.push_back(std::move(piece));
    }

private:
    static constexpr std::size_t kBound = 32u << 20;
    static constexpr std::size_t kMapped = 1u << 20;  // pieces this large are mappings of their own
    static constexpr std::size_t kPieces = 16;
    static SpareMemory& instance() {
        static SpareMemory s;
        return s;
    }
    std::mutex mutex_;
    std::vector<Piece> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace

struct KeySorter::Impl {
    Tree tree;
    std::filesystem::path folder;
    std::size_t kl;
    std::size_t rec;       // bytes of one pair: weights, big-endian record number, [raw key]
    bool raw = false;      // weights do not give the bytes back: the key follows
    std::array<unsigned char, 256> to{};
    std::array<unsigned char, 256> back{};
    std::size_t run_pairs;
    SpareMemory::Piece buf_mem;  // the run being gathered, room for `room` pairs
    unsigned char* buf = nullptr;
    std::size_t room = 0;
    std::size_t expected = 0;  // pairs the caller means to add
    std::size_t count = 0;
    std::uint32_t max_recno = 0;
    io::FileHandle spill;
    std::uint64_t spilled = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // offset and pairs of each spilled run

    struct Ix {
        std::uint64_t head;  // 8 bytes of the pair, big-endian
        std::uint32_t i;
    };
    // Groups this small are sorted by comparisons rather than by further radix passes.
    static constexpr std::size_t kSmallGroup = 48;
    // The sort index of the run, filled whole before it is read: taken without zeroing.
    SpareMemory::Piece ix_mem;
    Ix* ix = nullptr;
    SpareMemory::Piece spare_mem;  // as large as the index: where a radix pass deals the pairs out
    Ix* spare = nullptr;
    // Every pair so far came with a higher record number than the one before it.
    bool in_recno_order = true;
    std::uint32_t last_recno = 0;
    std::size_t ix_room = 0;
    std::size_t ix_count = 0;
    Ix* ix_begin() const { return ix; }
    Ix* ix_end() const { return ix + ix_count; }

    ~Impl() { release(); }
    void release() {
        SpareMemory::give(std::move(buf_mem));
        buf = nullptr;
        room = 0;
        SpareMemory::give(std::move(ix_mem));
        ix = nullptr;
        ix_room = 0;
        ix_count = 0;
        SpareMemory::give(std::move(spare_mem));
        spare = nullptr;
    }

    [[noreturn]] void fail(const char* what) const {
        const int os = errno;
        rt::RuntimeError e(what, rt::kGenWrite, folder.string(), "CDX");
        e.subSystem = "CDXDBE";
        e.osCode = os;
        throw e;
    }

    // The 8 bytes of a pair from `off` on as one number, zeros past the compared bytes.
    std::uint64_t head_at(std::uint32_t i, std::size_t off) const {
        const unsigned char* p = buf + std::size_t(i) * rec + off;
        const std::size_t cmp = kl + 4;
        std::uint64_t h = 0;
        if (off + 8 <= cmp) {
            for (std::size_t j = 0; j < 8; ++j) h = h << 8 | p[j];
            return h;
        }
        for (std::size_t j = 0; j < 8; ++j) h = h << 8 | (off + j < cmp ? p[j] : 0u);
        return h;
    }

    void rehead(Ix* lo, std::size_t n, std::size_t off) const {
        for (std::size_t k = 0; k < n; ++k) lo[k].head = head_at(lo[k].i, off);
    }

    // Sorts pairs whose compared bytes before `off` are equal, whose heads hold the 8 bytes from
    // `off` on and agree above the byte at `shift`. Radix passes over the heads' bytes, most
    // significant first, deal the pairs out into `spare` and back in their order (stable); pairs
    // with equal heads take the next 8 bytes as their heads. No two pairs are equal (the record
    // numbers differ), so every group ends before the compared bytes do; where the pairs were
    // added in record order, a group alike in all its key bytes is in its order already.
    void sort_from(Ix* lo, std::size_t n, std::size_t off, int shift) {
        const std::size_t cmp = kl + 4;
        const std::size_t ordered = in_recno_order ? kl : cmp;
        for (;;) {
            if (n < 2) return;
            if (n <= kSmallGroup) {
                const unsigned char* base = buf + off + 8;
                const std::size_t r = rec, rest = cmp > off + 8 ? cmp - off - 8 : 0;
                std::sort(lo, lo + n, [base, r, rest](const Ix& a, const Ix& b) {
                    if (a.head != b.head) return a.head < b.head;
                    return rest > 0 && std::memcmp(base + std::size_t(a.i) * r, base + std::size_t(b.i) * r, rest) < 0;
                });
                return;
            }
            for (; shift >= 0; shift -= 8) {
                if (off + static_cast<std::size_t>(56 - shift) / 8 >= ordered) return;
                std::array<std::uint32_t, 256> count{};
                for (std::size_t k = 0; k < n; ++k) ++count[(lo[k].head >> shift) & 0xFF];
                if (count[(lo[0].head >> shift) & 0xFF] == n) continue;  // one byte for all: the next
                std::array<std::uint32_t, 256> start;
                std::array<std::uint32_t, 256> next;
                std::uint32_t at = 0;
                for (std::size_t b = 0; b < 256; ++b) {
                    start[b] = next[b] = at;
                    at += count[b];
                }
                Ix* const out = spare + (lo - ix);
                for (std::size_t k = 0; k < n; ++k) out[next[(lo[k].head >> shift) & 0xFF]++] = lo[k];
                std::memcpy(static_cast<void*>(lo), out, n * sizeof(Ix));
                for (std::size_t b = 0; b < 256; ++b) {
                    Ix* const g = lo + start[b];
                    if (count[b] < 2) continue;
                    if (shift > 0 || count[b] <= kSmallGroup) {
                        sort_from(g, count[b], off, shift - 8);
                    } else if (off + 8 < ordered) {
                        rehead(g, count[b], off + 8);
                        sort_from(g, count[b], off + 8, 56);
                    }
                }
                return;
            }
            // Every head alike: on to the next 8 bytes.
            if (off + 8 >= ordered) return;
            off += 8;
            rehead(lo, n, off);
            shift = 56;
        }
    }

    // Sorts the gathered run through its index; the pairs stay where they are.
    void sort_run() {
        if (ix_room < count) {
            SpareMemory::give(std::move(ix_mem));
            ix_mem = SpareMemory::take(count * sizeof(Ix));
            ix = reinterpret_cast<Ix*>(ix_mem.p.get());
            SpareMemory::give(std::move(spare_mem));
            spare_mem = SpareMemory::take(count * sizeof(Ix));
            spare = reinterpret_cast<Ix*>(spare_mem.p.get());
            ix_room = std::min(ix_mem.size, spare_mem.size) / sizeof(Ix);
        }
        ix_count = count;
        if (count == 0) return;
        const std::size_t cmp = kl + 4, r = rec;
        // The bytes that every pair of the run shares (the blanks or zeros that lead a key of
        // numbers, a constant first field) order nothing: the 8 bytes that head the comparison
        // start after them, so that most comparisons end there.
        std::size_t skip = count > 1 ? cmp : 0;
        const unsigned char* const first = buf;
        for (std::size_t i = 1; i < count && skip > 0; ++i) {
            const unsigned char* p = first + i * r;
            if (std::memcmp(p, first, skip) == 0) continue;
            std::size_t j = 0;
            while (p[j] == first[j]) ++j;
            skip = j;
        }
        for (std::size_t i = 0; i < count; ++i) ix[i].i = static_cast<std::uint32_t>(i);
        rehead(ix_begin(), count, skip);
        const unsigned char* base = first + skip + 8;
        const std::size_t rest = cmp > skip + 8 ? cmp - skip - 8 : 0;
        auto less = [base, r, rest](const Ix& a, const Ix& b) {
            if (a.head != b.head) return a.head < b.head;
            return rest > 0 && std::memcmp(base + std::size_t(a.i) * r, base + std::size_t(b.i) * r, rest) < 0;
        };
        // Keys often come in their order already (numbers given out in record order); no two pairs
        // are equal (the record numbers differ), so the order is the same however it is reached.
        if (std::is_sorted(ix_begin(), ix_end(), less)) return;
        sort_from(ix_begin(), ix_count, skip, 56);
    }

    void spill_run() {
        sort_run();
        if (!spill) {
            spill = scratch_file(folder);
            if (!spill) fail("Cannot create a work file for sorting");
        }
        std::vector<unsigned char> out;
        out.reserve(std::min<std::size_t>(count * rec, 1 << 20));
        const std::uint64_t start = spilled;
        for (const Ix* x = ix_begin(); x != ix_end(); ++x) {
            out.insert(out.end(), &buf[std::size_t(x->i) * rec], &buf[std::size_t(x->i) * rec] + rec);
            if (out.size() >= (1 << 20)) {
                if (!spill.pwrite_all(out.data(), out.size(), spilled)) fail("Cannot write a work file for sorting");
                spilled += out.size();
                out.clear();
            }
        }
        if (!out.empty() && !spill.pwrite_all(out.data(), out.size(), spilled)) fail("Cannot write a work file for sorting");
        spilled += out.size();
        runs.emplace_back(start, count);
        count = 0;
    }

    // Turns one stored pair back into the key and record number.
    void emit(const unsigned char* p, std::string& key,
              const std::function<void(std::string_view, std::uint32_t)>& out, const unsigned char*& prev) {
        if (tree.unique && prev && std::memcmp(prev, p, kl) == 0) return;
        prev = p;
        if (raw) {
            key.assign(reinterpret_cast<const char*>(p + kl + 4), kl);
        } else {
            // In locals: the byte stores could alias the sorter's fields, read again for every byte.
            char* const k = key.data();
            const unsigned char* const from = back.data();
            const std::size_t n = kl;
            for (std::size_t j = 0; j < n; ++j) k[j] = static_cast<char>(from[p[j]]);
        }
        out(key, bytes::get_be32(p + kl));
    }

    // A spilled run read back in blocks.
    struct Reader {
        const Impl* s;
        std::uint64_t at, left;
        std::vector<unsigned char> block;
        std::size_t pos = 0;
        bool fill() {
            if (left == 0) return false;
            const std::size_t pairs = std::min<std::uint64_t>(left, std::max<std::size_t>(1, (256 << 10) / s->rec));
            block.resize(pairs * s->rec);
            if (!s->spill.pread_all(block.data(), block.size(), at)) s->fail("Cannot read a work file for sorting");
            at += block.size();
            left -= pairs;
            pos = 0;
            return true;
        }
        const unsigned char* cur() const { return &block[pos]; }
        bool next() {
            pos += s->rec;
            return pos < block.size() || fill();
        }
    };
};

KeySorter::KeySorter(const Tree& t, std::filesystem::path folder, std::size_t memory, std::size_t expected)
    : impl_(new Impl) {
    Impl& s = *impl_;
    s.expected = expected;
    s.tree = t;
    s.folder = std::move(folder);
    s.kl = static_cast<std::size_t>(t.key_length);
    std::array<bool, 256> seen{};
    bool permutation = true;
    for (int b = 0; b < 256; ++b) {
        const unsigned char w = t.collation ? (*t.collation)[static_cast<std::size_t>(b)] : static_cast<unsigned char>(b);
        if (seen[w]) permutation = false;
        seen[w] = true;
        s.to[static_cast<std::size_t>(b)] = w;
        s.back[w] = static_cast<unsigned char>(b);
    }
    s.raw = !permutation;
    s.rec = s.kl + 4 + (s.raw ? s.kl : 0);
    s.run_pairs = std::max<std::size_t>(64, memory / (s.rec + sizeof(Impl::Ix)));
}

KeySorter::~KeySorter() = default;

void KeySorter::add(std::string_view key, std::uint32_t recno) {
    Impl& s = *impl_;
    if (s.count == s.run_pairs) s.spill_run();
    if (s.count == s.room) {
        // Room for what the caller expects at once, or twice as much as before; only the pairs
        // gathered are moved.
        const std::size_t want = std::min(s.run_pairs, std::max({s.expected, std::size_t{1024}, 2 * s.count}));
        SpareMemory::Piece more = SpareMemory::take(want * s.rec);
        if (s.count > 0) std::memcpy(more.p.get(), s.buf, s.count * s.rec);
        SpareMemory::give(std::move(s.buf_mem));
        s.buf_mem = std::move(more);
        s.buf = s.buf_mem.p.get();
        s.room = std::min(s.run_pairs, s.buf_mem.size / s.rec);
    }
    unsigned char* p = &s.buf[s.count * s.rec];
    // In locals: the byte stores could alias the sorter's own fields, which would be read again
    // for every byte.
    const std::size_t kl = s.kl, given = std::min(kl, key.size());
    const unsigned char* const to = s.to.data();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto fill = static_cast<unsigned char>(s.tree.fill);
    for (std::size_t j = 0; j < given; ++j) p[j] = to[k[j]];
    for (std::size_t j = given; j < kl; ++j) p[j] = to[fill];
    bytes::put_be32(p + kl, recno);
    if (s.raw) {
        std::memcpy(p + kl + 4, k, given);
        std::memset(p + kl + 4 + given, fill, kl - given);
    }
    ++s.count;
    s.max_recno = std::max(s.max_recno, recno);
    if (recno <= s.last_recno) s.in_recno_order = false;
    s.last_recno = recno;
}

std::uint32_t KeySorter::max_recno() const { return impl_->max_recno; }

void KeySorter::finish(const std::function<void(std::string_view key, std::uint32_t recno)>& out) {
    Impl& s = *impl_;
    std::string key(s.kl, ' ');
    const unsigned char* prev = nullptr;
    if (s.runs.empty()) {
        s.sort_run();
        // The pairs are read in key order, all over the run: each is asked for some way ahead, so
        // that the wait for memory overlaps the work on the pairs before it.
        constexpr std::size_t kAhead = 16;
        const Impl::Ix* const end = s.ix_end();
        for (const Impl::Ix* x = s.ix_begin(); x != end; ++x) {
            if (end - x > static_cast<std::ptrdiff_t>(kAhead)) __builtin_prefetch(&s.buf[std::size_t(x[kAhead].i) * s.rec]);
            s.emit(&s.buf[std::size_t(x->i) * s.rec], key, out, prev);
        }
        s.release();
        return;
    }
    if (s.count > 0) s.spill_run();
    s.release();
    std::vector<Impl::Reader> readers;
    readers.reserve(s.runs.size());
    for (const auto& [at, pairs] : s.runs) {
        readers.push_back({&s, at, pairs, {}, 0});
        readers.back().fill();
    }
    const std::size_t cmp = s.kl + 4;
    auto later = [&](std::size_t a, std::size_t b) { return std::memcmp(readers[a].cur(), readers[b].cur(), cmp) > 0; };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < readers.size(); ++i) heap.push(i);
    // The unique check compares with the previous pair, which lives in a block that may be refilled.
    std::vector<unsigned char> last(s.rec);
    while (!heap.empty()) {
        const std::size_t i = heap.top();
        heap.pop();
        const unsigned char* p = readers[i].cur();
        if (!(s.tree.unique && prev && std::memcmp(prev, p, s.kl) == 0)) {
            std::memcpy(last.data(), p, s.rec);
            const unsigned char* none = nullptr;
            s.emit(last.data(), key, out, none);
            prev = last.data();
        }
        if (readers[i].next()) heap.push(i);
    }
}

}  // namespace qrv::table::cdx
