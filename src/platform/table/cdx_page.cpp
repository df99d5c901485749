#include "platform/table/cdx_page.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/byte_order.h"
#include "platform/fs/fs.h"
#include "platform/fs/held_writes.h"
#include "platform/runtime/error.h"

namespace qrv::table::cdx {

void PageFile::corrupt(const std::string& what) const {
    rt::RuntimeError e("Index file corrupted (" + what + ")", rt::kGenCorruption, name(), "CDX");
    e.subSystem = "CDXDBE";
    throw e;
}

void PageFile::io_error(const std::string& what, int code) const {
    const int os = errno;
    rt::RuntimeError e(what, code, name(), "CDX");
    e.subSystem = "CDXDBE";
    e.osCode = os;
    throw e;
}

void PageFile::note(const char* op, int code) const {
    io::write_out_held();  // a held write that fails is raised as its own table's error
    if (!fs::note_mutation(op, name()))
        io_error(code == rt::kGenCreate ? "Cannot create index file" : "Write error on index file", code);
}

PageFile::Lock::Lock(PageFile& f, bool exclusive) : f_(f) {
    if (f_.exclusive) {
        // Nobody else has the file: no lock to take, the cache stays good, and the size is the one
        // this open's own writes and truncations left (each keeps it, a file written anew reads it).
        return;
    }
    if (exclusive && !f_.writable) {
        // A change through a read-only open fails as its first write would, not as a lock the
        // host refused (a read-only descriptor takes no write lock).
        errno = EBADF;
        f_.io_error("Index file is open for reading only", rt::kGenWrite);
    }
    for (int tries = 0;; ++tries) {
        // Waits for other opens; fails only when the host keeps no locks, and then nothing may be
        // read or written as if the file were ours.
        if (!f_.file.lock(kLockOffset, 1, exclusive ? io::LockKind::Exclusive : io::LockKind::Shared, true))
            f_.io_error("Cannot lock index file", rt::kGenLock);
        struct stat st {};
        if (!f_.file.stat(st) || st.st_nlink > 0 || tries > 8) break;
        // Replaced by a rebuilt file while we waited: the lock goes to the new one.
        (void)f_.file.unlock(kLockOffset, 1);  // the old file's descriptor closes below anyway
        f_.reopen_if_replaced();
    }
    locked_ = true;
    if (exclusive) f_.refresh_size();
    const std::uint32_t v = f_.read_version();
    if (v != f_.cache_version_) {
        f_.drop_cache();
        f_.cache_version_ = v;
    }
}

PageFile::Lock::~Lock() {
    if (locked_) (void)f_.file.unlock(kLockOffset, 1);  // else let go of at the close
}

void PageFile::reopen_if_replaced() {
    forget_head();
    io::FileHandle fresh = io::FileHandle::open_existing(path, writable ? O_RDWR : O_RDONLY);
    if (!fresh) io_error("Cannot open index file", rt::kGenOpen);
    file = std::move(fresh);
    drop_cache();
    unordered_.clear();
    ++generation;
    version_known_ = false;
    refresh_size();
}

void PageFile::replace_with(const std::filesystem::path& fresh, io::FileHandle fresh_file) {
    if (::rename(fresh.c_str(), path.c_str()) != 0) io_error("Cannot replace index file", rt::kGenWrite);
    // Closing the old descriptor lets go of its lock; the new file is ours alone until we return.
    file = std::move(fresh_file);
    written_in_place();
}

void PageFile::keep_head(const std::uint8_t* head, std::size_t n) const {
    kept_head_.assign(head, head + n);
    serve_head(kept_head_.data(), n);
}

void PageFile::written_in_place() {
    forget_head();
    drop_cache();
    unordered_.clear();
    ++generation;
    refresh_size();
    if (exclusive) {
        // Its header, directory and tag headers are read again next, and pages of its first trees
        // soon after: one read takes them all, kept as an open's check keeps them.
        kept_head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
        read_at(0, kept_head_.data(), kept_head_.size());
        serve_head(kept_head_.data(), kept_head_.size());
    }
    version_known_ = false;
    cache_version_ = read_version();
    version_known_ = true;
}

void PageFile::check_loop(std::uint64_t steps) const {
    refresh_size();
    if (steps > size / kPageSize) corrupt("page pointer loop");
}

std::uint32_t PageFile::read_version() const {
    if (exclusive && version_known_) return cache_version_;
    if (size < 12) refresh_size();
    if (size < 12) return 0;  // a file being created
    unsigned char b[4];
    read_at(tag_at::version, b, 4);
    return bytes::get_le32(b);
}

void PageFile::bump_version() {
    ++generation;
    unsigned char b[4];
    const std::uint32_t v = read_version() + 1;
    bytes::put_le32(b, v);
    write_at(tag_at::version, b, 4);
    cache_version_ = v;
    version_known_ = true;
}

void PageFile::refresh_size() const {
    const auto s = file.size();
    if (!s) io_error("Cannot read index file", rt::kGenRead);
    size = *s;
}

void PageFile::read_at(std::uint64_t off, void* buf, std::size_t n) const {
    if (off + n <= head_size_) {
        std::memcpy(buf, head_ + off, n);
        return;
    }
    if (off + n > size) refresh_size();
    if (off + n > size) corrupt("pointer past the end of the file");
    if (!file.pread_all(buf, n, off)) {
        if (errno == 0) corrupt("pointer past the end of the file");
        io_error("Read error on index file", rt::kGenRead);
    }
}

void PageFile::write_at(std::uint64_t off, const void* buf, std::size_t n) {
    if (!writable) {
        errno = EBADF;
        io_error("Index file is open for reading only", rt::kGenWrite);
    }
    if (off + n > kLockOffset) {
        errno = EFBIG;
        io_error("Index file too large", rt::kGenWrite);
    }
    ++writes;
    if (off < ahead_at_ + ahead_size_ && off + n > ahead_at_) ahead_size_ = 0;
    const std::size_t kept = head_ == kept_head_.data() ? head_size_ : 0;
    forget_head();
    if (off < tag_at::version + 4 && off + n > tag_at::version) version_known_ = false;
    if (!file.pwrite_all(buf, n, off)) {
        if (errno == 0) errno = ENOSPC;
        io_error("Write error on index file", rt::kGenWrite);
    }
    if (kept > 0) {
        // Written whole: the kept head takes the bytes that fall in it and is good again.
        if (off < kept)
            std::memcpy(kept_head_.data() + off, buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, kept - off)));
        serve_head(kept_head_.data(), kept);
    }
    // Pages past the end of the file as this open knows it were never read or written through it.
    const bool past_end = off >= size;
    size = std::max<std::uint64_t>(size, off + n);
    if (past_end) return;
    if (n > 4 * kPageSize) {
        drop_cache();
    } else {
        for (std::uint64_t pg = off / kPageSize; pg * kPageSize < off + n; ++pg) forget_page(static_cast<std::uint32_t>(pg));
    }
}

Page PageFile::read_page(std::uint32_t off) const {
    if (off == kNoPage || off % kPageSize != 0 || off < 2 * kPageSize) corrupt("bad page pointer");
    Page p;
    if (exclusive && off + kPageSize > head_size_) {
        if (!(off >= ahead_at_ && off + kPageSize <= ahead_at_ + ahead_size_)) {
            const std::uint64_t at = off / kAheadBytes * kAheadBytes;
            if (off + kPageSize > size) refresh_size();
            const std::uint64_t end = std::min<std::uint64_t>(at + kAheadBytes, size);
            if (end < off + kPageSize) corrupt("pointer past the end of the file");
            ahead_size_ = 0;  // until the read has come in whole
            read_at(at, ahead_.data(), static_cast<std::size_t>(end - at));
            ahead_at_ = at;
            ahead_size_ = static_cast<std::size_t>(end - at);
        }
        std::memcpy(p.data(), ahead_.data() + (off - ahead_at_), kPageSize);
        return p;
    }
    read_at(off, p.data(), kPageSize);
    return p;
}

std::uint32_t PageFile::alloc_pages(int n) {
    const std::uint64_t end = (size + kPageSize - 1) / kPageSize * kPageSize;
    if (end + std::uint64_t(n) * kPageSize >= kLockOffset) {
        errno = EFBIG;
        io_error("Index file too large", rt::kGenWrite);
    }
    const std::vector<std::uint8_t> zero(static_cast<std::size_t>(n) * kPageSize);
    if (n > 0) write_at(end, zero.data(), zero.size());
    return static_cast<std::uint32_t>(end);
}

void PageFile::ensure_room(int n) {
    const std::uint64_t end = size;
    try {
        alloc_pages(n);
    } catch (...) {
        (void)file.truncate(end);  // the first error is the one reported
        size = end;
        throw;
    }
    if (!file.truncate(end)) io_error("Write error on index file", rt::kGenWrite);
    size = end;
}

const PageFile::NodeP& PageFile::load(const Tree& t, std::uint32_t off) const {
    if (off % kPageSize == 0)
        if (const Cached* s = slot(off / kPageSize); s && s->node && s->key_length == t.key_length && s->fill == t.fill &&
                     s->collation == t.collation)
            return s->node;
    auto n = std::make_shared<Node>();
    std::string err;
    const Decoded d = decode_node(read_page(off), t, *n, err);
    if (d == Decoded::Bad) corrupt(err);
    if (d == Decoded::Unordered) out_of_order(t);
    remember(t, off, n);
    return slot(off / kPageSize)->node;
}

void PageFile::out_of_order(const Tree& t) const {
    if (t.order == KeyOrder::Bytes) corrupt("keys out of order");
    if (in_known_order(t)) unordered_.push_back(t.header);
}

PageFile::Cached& PageFile::make_slot(std::uint32_t page) const {
    const std::size_t c = page / kChunkPages;
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
    return (*chunks_[c])[page % kChunkPages];
}

void PageFile::forget_page(std::uint32_t page) const {
    Cached* s = slot(page);
    if (!s || !s->node) return;
    s->node.reset();
    --cached_;
}

void PageFile::remember(const Tree& t, std::uint32_t off, NodeP n) const {
    if (cached_ >= kCachePages) drop_cache();
    if (n->leaf() && ++cached_leaves_ > kCacheLeaves) {
        for (const std::uint32_t page : held_)
            if (Cached* s = slot(page); s && s->node && s->node->leaf()) forget_page(page);
        cached_leaves_ = 1;
    }
    const std::uint32_t page = off / kPageSize;
    Cached& s = make_slot(page);
    if (!s.node) {
        ++cached_;
        if (held_.size() >= 2 * kCachePages) {
            // Pages emptied and filled again appear more than once: only the filled ones stay.
            std::erase_if(held_, [this](std::uint32_t p) { return !slot(p)->node; });
            std::sort(held_.begin(), held_.end());
            held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
        }
        held_.push_back(page);
    }
    s.node = std::move(n);
    s.collation = t.collation;
    s.key_length = t.key_length;
    s.fill = t.fill;
}

void PageFile::drop_cache() const {
    ++layout;
    ahead_size_ = 0;
    for (const std::uint32_t page : held_) slot(page)->node.reset();
    held_.clear();
    cached_ = 0;
    cached_leaves_ = 0;
}

}  // namespace qrv::table::cdx
