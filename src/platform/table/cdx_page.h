#pragma once
// The page layer of a CDX file: its descriptor, the lock each operation takes, the change counter
// and the cache of decoded pages. The tree layer (cdx.cpp) walks and changes trees through it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/file_handle.h"
#include "platform/runtime/error.h"
#include "platform/table/cdx_node.h"

namespace qrv::table::cdx {

// Byte locked while reading (shared) or changing (exclusive) the file; far beyond any real page,
// as FoxPro places its own lock bytes.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFE;

class PageFile {
public:
    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    std::filesystem::path path;
    io::FileHandle file;
    bool writable = false;
    bool exclusive = false;            // no other open changes the file
    std::uint64_t generation = 0;      // bumped by every change made through this open
    std::uint64_t writes = 0;          // writes made through this open
    // Bumped whenever what was read of the tag directory and the tag headers may be stale: the pages
    // cached were dropped (the file replaced or written anew) or this open wrote a header or the
    // directory itself.
    mutable std::uint64_t layout = 0;
    mutable std::uint64_t size = 0;    // file size as last seen

    std::string name() const { return path.string(); }
    [[noreturn]] void corrupt(const std::string& what) const;
    [[noreturn]] void io_error(const std::string& what, int code) const;
    // Reports one changing operation (all its page writes together) to the file layer's mutation
    // seam before it starts, so that a test can stop the process there or have it refused.
    void note(const char* op, int code = rt::kGenWrite) const;

    // One operation's lock: shared to read, exclusive to change; also refreshes the file size.
    // A file that was replaced by a new one (a rebuild in another open) is opened again first.
    class Lock {
    public:
        Lock(PageFile& f, bool exclusive);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PageFile& f_;
        bool locked_ = false;
    };

    // A walk longer than the file has pages goes round in a loop.
    void check_loop(std::uint64_t steps) const;

    // The change counter in the file header, raised by every change so that readers in other
    // processes (and other opens) see that their cached pages may be stale.
    std::uint32_t read_version() const;
    void bump_version();

    void refresh_size() const;
    void read_at(std::uint64_t off, void* buf, std::size_t n) const;
    // Reads within the file's first `n` bytes come from `head` (those bytes, read while the caller
    // holds its lock) until forget_head(); any write forgets them too.
    void serve_head(const std::uint8_t* head, std::size_t n) const {
        head_ = head;
        head_size_ = n;
    }
    void forget_head() const { head_size_ = 0; }
    // With `exclusive`: the file's first bytes as read under the open's check, kept and served from
    // then on in place of reads of the file, as only this open's own writes change them (each
    // copied in once it has gone out) until the file is written anew or replaced.
    static constexpr std::size_t kHeadBytes = 32 * kPageSize;
    void keep_head(const std::uint8_t* head, std::size_t n) const;
    // Serves no more than the first `n` bytes of what is kept.
    void keep_head_within(std::size_t n) const {
        if (head_ == kept_head_.data()) head_size_ = std::min(head_size_, n);
    }
    // What an exclusive open has just read or written of the counter, so that it need not read it.
    void know_version(std::uint32_t v) {
        if (!exclusive) return;
        cache_version_ = v;
        version_known_ = true;
    }
    void write_at(std::uint64_t off, const void* buf, std::size_t n);
    Page read_page(std::uint32_t off) const;
    void write_page(std::uint32_t off, const Page& p) { write_at(off, p.data(), kPageSize); }
    // Zeroed pages at the end of the file.
    std::uint32_t alloc_pages(int n);
    // Raises the write error now, before anything changes, when the file could not grow by n pages.
    void ensure_room(int n);

    // Whether the tree's keys are known to lie in the order compare_key gives them: not for a tree
    // of KeyOrder::Unknown, nor for one a page of which was found in another order.
    bool in_known_order(const Tree& t) const {
        return t.order != KeyOrder::Unknown && std::find(unordered_.begin(), unordered_.end(), t.header) == unordered_.end();
    }
    // Entries of the tree were met out of its order: damage for binary keys, else another
    // program's order, which the tree keeps from then on (until the file is replaced).
    void out_of_order(const Tree& t) const;

    using NodeP = std::shared_ptr<const Node>;
    // The decoded node at a page, checked as it is read (kGenCorruption naming the file). The
    // reference is to the cache's own: good until the next load, remember or write.
    const NodeP& load(const Tree& t, std::uint32_t off) const;
    void remember(const Tree& t, std::uint32_t off, NodeP n) const;
    void drop_cache() const;

    // Puts the complete file at `fresh` (beside this one, holding this one's exclusive lock) in
    // this one's place and goes on with it.
    void replace_with(const std::filesystem::path& fresh, io::FileHandle fresh_file);
    // The file was written anew through this descriptor: goes on with what it now holds.
    void written_in_place();

private:
    void reopen_if_replaced();

    // Decoded nodes by page number, good while the file's change counter stays cache_version (with
    // `exclusive`, while only this open changes the file); our own writes keep it current. The
    // slots lie in chunks of consecutive pages, made as pages are first cached, so that a look-up
    // is two indexings instead of a walk along a hash chain, and a sparse file costs no more room
    // than the stretches of it that were read.
    struct Cached {
        NodeP node;
        const text::CollationTable* collation = nullptr;  // the order Node::ord was made in
        int key_length = 0;
        char fill = 0;
    };
    static constexpr std::size_t kChunkPages = 256;
    using Chunk = std::array<Cached, kChunkPages>;
    Cached* slot(std::uint32_t page) const {
        const std::size_t c = page / kChunkPages;
        return c < chunks_.size() && chunks_[c] ? &(*chunks_[c])[page % kChunkPages] : nullptr;
    }
    Cached& make_slot(std::uint32_t page) const;
    void forget_page(std::uint32_t page) const;
    mutable std::vector<std::uint32_t> unordered_;  // headers of the trees met out of their order
    mutable const std::uint8_t* head_ = nullptr;
    mutable std::size_t head_size_ = 0;
    mutable std::vector<std::uint8_t> kept_head_;  // what keep_head keeps; served while head_ is it
    // With `exclusive`: the aligned run of pages read with the last page read past the head, as
    // pages of one tree written in order lie side by side and a walk or a run of seeks in key order
    // goes on to the next ones; forgotten at a write into it and with the cache.
    static constexpr std::size_t kAheadBytes = 8 * kPageSize;
    mutable std::array<std::uint8_t, kAheadBytes> ahead_{};
    mutable std::uint64_t ahead_at_ = 0;
    mutable std::size_t ahead_size_ = 0;
    mutable std::vector<std::unique_ptr<Chunk>> chunks_;
    // Pages whose slots were filled since the last drop (one may appear more than once, or be
    // empty again), so that a drop clears only those.
    mutable std::vector<std::uint32_t> held_;
    mutable std::size_t cached_ = 0;  // slots filled
    mutable std::uint32_t cache_version_ = 0;
    // With `exclusive`, the counter in the file is the one this open last read or wrote, so reading
    // or raising it needs no read of the file; any other write over it forgets it.
    bool version_known_ = false;
    mutable std::size_t cached_leaves_ = 0;
    // Interior nodes are few and on every path, so they stay; leaves are many and make way. A leaf
    // as read holds its keys twice (as bytes and as weights), about 1.3 KB for 500 bytes of page.
    // Seeks in random order keep coming back to the same leaves only while all of a tag's leaves
    // stay: the bound holds those of a tag of about 1.5 million short keys (some 60 MB at most);
    // with fewer kept, most seeks in a tag of a million keys read and decoded their leaf again.
    static constexpr std::size_t kCachePages = 65536;
    static constexpr std::size_t kCacheLeaves = 49152;
};

}  // namespace qrv::table::cdx
