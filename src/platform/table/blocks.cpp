#include "platform/table/blocks.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qrv::table {

struct FileBlocks::Block {
    FileBlocks* owner = nullptr;
    std::uint64_t index = 0;
    std::size_t valid = 0;  // bytes from the block's start that are the file's
    bool kept = false;      // its owner has handed out its bytes: never taken for another
    Block* newer = nullptr;
    Block* older = nullptr;
    std::unique_ptr<char[]> data{new char[kBlockBytes]};
};

namespace {

constexpr std::size_t B = FileBlocks::kBlockBytes;
// About what a company's largest tables take in the walks that come back to their records.
constexpr std::size_t kDefaultBound = 48u << 20;
// A fill reads at most this many blocks in one call: 1 MB, what a long walk in file order reads
// at a time.
constexpr std::size_t kMostPerFill = 64;
// Blocks are kept of a file's first 4 GB, all a table or memo file can address; bytes past them (a
// damaged memo pointer) are read by the caller, without a slot for every block before them.
constexpr std::uint64_t kMostBlocks = (std::uint64_t{4} << 30) / B;

}  // namespace

// The blocks of all files, linked from the one used last to the one used longest ago. Tables are
// run from one thread; the lock keeps apart threads that each run their own tables.
struct Pool {
    std::mutex m;
    FileBlocks::Block* newest = nullptr;
    FileBlocks::Block* oldest = nullptr;
    std::size_t made = 0;  // blocks allocated: held, spare or being filled
    std::size_t bound = kDefaultBound / B;
    std::vector<FileBlocks::Block*> spare;

    void unlink(FileBlocks::Block* b) {
        (b->newer ? b->newer->older : newest) = b->older;
        (b->older ? b->older->newer : oldest) = b->newer;
        b->newer = b->older = nullptr;
    }
    void link_newest(FileBlocks::Block* b) {
        b->older = newest;
        b->newer = nullptr;
        (newest ? newest->newer : oldest) = b;
        newest = b;
    }
    void link_oldest(FileBlocks::Block* b) {
        b->newer = oldest;
        b->older = nullptr;
        (oldest ? oldest->older : newest) = b;
        oldest = b;
    }
    // A block to fill: a spare one, a new one while under the bound, else the one used longest ago
    // (taken from its file). Null when every block is being filled.
    FileBlocks::Block* take() {
        if (!spare.empty()) {
            FileBlocks::Block* b = spare.back();
            spare.pop_back();
            return b;
        }
        if (made < bound) {
            ++made;
            return new FileBlocks::Block;
        }
        FileBlocks::Block* b = oldest_free();
        if (b == nullptr) return nullptr;
        unlink(b);
        forget(b);
        return b;
    }
    FileBlocks::Block* oldest_free() const {
        FileBlocks::Block* b = oldest;
        while (b != nullptr && b->kept) b = b->newer;
        return b;
    }
    void forget(FileBlocks::Block* b) {
        FileBlocks* f = b->owner;
        f->drop(b);
        b->owner = nullptr;
    }
    // The owner hands out the kept block's bytes no longer; one it let go meanwhile (a clear, a
    // cut) becomes spare only now.
    void unkeep(FileBlocks& f) {
        FileBlocks::Block* b = f.kept_;
        if (b == nullptr) return;
        b->kept = false;
        f.kept_ = nullptr;
        if (b->owner == nullptr) give_back(b);
    }
    void give_back(FileBlocks::Block* b) {
        if (made > bound) {
            --made;
            delete b;
        } else {
            spare.push_back(b);
        }
    }
};

namespace {
// Never destroyed: files closed while the process ends still give their blocks back to it.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}
}  // namespace

std::size_t FileBlocks::set_bound(std::size_t bytes) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    const std::size_t was = p.bound * B;
    p.bound = std::max<std::size_t>(1, bytes / B);
    while (p.made > p.bound && !p.spare.empty()) {
        delete p.spare.back();
        p.spare.pop_back();
        --p.made;
    }
    for (FileBlocks::Block* b; p.made > p.bound && (b = p.oldest_free()) != nullptr;) {
        p.unlink(b);
        p.forget(b);
        delete b;
        --p.made;
    }
    return was;
}

void FileBlocks::hold(Block* b) {
    if (b->index >= slots_.size()) slots_.resize(std::max<std::size_t>(b->index + 1, 2 * slots_.size()), nullptr);
    slots_[b->index] = b;
    low_ = held_ == 0 ? b->index : std::min(low_, b->index);
    high_ = held_ == 0 ? b->index + 1 : std::max(high_, b->index + 1);
    ++held_;
}

void FileBlocks::drop(Block* b) {
    slots_[b->index] = nullptr;
    if (--held_ == 0) low_ = high_ = 0;
}

bool FileBlocks::get(std::uint64_t off, std::size_t n, char* out, bool touch) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    while (n > 0) {
        Block* b = find(off / B);
        const std::size_t in = static_cast<std::size_t>(off % B);
        const std::size_t take = std::min(n, B - in);
        if (b == nullptr || b->valid < in + take) return false;
        std::memcpy(out, b->data.get() + in, take);
        if (touch && p.newest != b) {
            p.unlink(b);
            p.link_newest(b);
        }
        off += take;
        out += take;
        n -= take;
    }
    return true;
}

const char* FileBlocks::look(std::uint64_t off, std::size_t n, bool touch) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    Block* b = find(off / B);
    const std::size_t in = static_cast<std::size_t>(off % B);
    const bool whole = b != nullptr && in + n <= b->valid;
    if (kept_ != b || !whole) p.unkeep(*this);
    if (!whole) return nullptr;
    if (touch && p.newest != b) {
        p.unlink(b);
        p.link_newest(b);
    }
    b->kept = true;
    kept_ = b;
    return b->data.get() + in;
}

void FileBlocks::release() {
    if (kept_ == nullptr) return;
    Pool& p = pool();
    std::lock_guard lock(p.m);
    p.unkeep(*this);
}

bool FileBlocks::fill(const io::FileHandle& fd, std::uint64_t off, std::size_t n, std::uint64_t limit, unsigned ahead,
                      bool walk) {
    if (n == 0 || off + n > limit || (off + n - 1) / B >= kMostBlocks) return false;
    std::uint64_t first = off / B;
    const std::uint64_t need_last = (off + n - 1) / B;
    if (need_last - first + 1 > kMostPerFill) return false;
    Pool& p = pool();
    std::lock_guard lock(p.m);
    // Bytes that run on into the next block: what the first block holds already is not read again.
    for (Block* b; first < need_last && (b = find(first)) != nullptr && b->valid == B;) ++first;
    const std::uint64_t last = std::min({need_last + ahead, first + kMostPerFill - 1, (limit - 1) / B, kMostBlocks - 1});
    if (walk) {
        // The blocks a walk has passed go first when room is needed: it seldom comes back to
        // them, and a long walk never pushes out more than its last read of what others use.
        for (std::uint64_t i = walk_first_; i < walk_end_ && i < first; ++i) {
            Block* b = find(i);
            if (b == nullptr || b == p.oldest) continue;
            p.unlink(b);
            p.link_oldest(b);
        }
    }
    Block* blocks[kMostPerFill];
    std::size_t count = 0;
    bool ok = true;
    for (std::uint64_t i = first; i <= last; ++i) {
        Block* b = find(i);
        if (b != nullptr && i > need_last) break;  // read ahead up to what is held already
        if (b != nullptr && b->kept) {
            // Its bytes were handed out as they are: the file's, which another opener may have
            // changed, go into a block of their own.
            p.unlink(b);
            p.forget(b);
            b = nullptr;
        }
        if (b != nullptr) {
            p.unlink(b);  // out of reach of take() while it is read anew
        } else {
            b = p.take();
            if (b == nullptr) {
                ok = i > need_last;
                break;
            }
            b->owner = this;
            b->index = i;
            b->valid = 0;
            hold(b);
        }
        blocks[count++] = b;
    }
    const std::uint64_t start = first * B;
    const std::uint64_t end = std::min<std::uint64_t>(limit, (first + count) * B);
    std::size_t done = 0;
    if (ok) {
        iovec iov[kMostPerFill];
        for (std::size_t k = 0; k < count; ++k) iov[k] = {blocks[k]->data.get(), B};
        iov[count - 1].iov_len = static_cast<std::size_t>(end - (first + count - 1) * B);
        const std::size_t want = static_cast<std::size_t>(end - start);
        while (done < want) {
            const std::size_t k = done / B;
            iovec rest[kMostPerFill];
            std::copy(iov + k, iov + count, rest);
            rest[0].iov_base = static_cast<char*>(rest[0].iov_base) + (done - k * B);
            rest[0].iov_len -= done - k * B;
            const ssize_t r = ::preadv(fd.get(), rest, static_cast<int>(count - k), static_cast<off_t>(start + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
        }
        ok = start + done >= off + n;
    }
    // The blocks read go in as used now, those the file did not reach back to the spares.
    for (std::size_t k = count; k-- > 0;) {
        Block* b = blocks[k];
        b->valid = std::min(B, done > k * B ? done - k * B : 0);
        if (b->valid == 0) {
            p.forget(b);
            if (b != kept_) p.give_back(b);
        } else {
            p.link_newest(b);
        }
    }
    if (walk) {
        walk_first_ = first;
        walk_end_ = first + count;
    }
    return ok;
}

void FileBlocks::wrote(std::uint64_t off, const char* data, std::size_t n) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    if (held_ == 0 || n == 0) return;
    for (std::uint64_t i = off / B; i <= (off + n - 1) / B; ++i) {
        Block* b = find(i);
        if (b == nullptr) continue;
        const std::uint64_t from = std::max(off, i * B), to = std::min(off + n, i * B + b->valid);
        if (from < to) std::memcpy(b->data.get() + (from - i * B), data + (from - off), static_cast<std::size_t>(to - from));
    }
}

void FileBlocks::cut(std::uint64_t size) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    for (std::uint64_t index = std::max(low_, size / B); index < high_; ++index) {
        Block* b = slots_[index];
        if (b == nullptr || index * B + b->valid <= size) continue;
        b->valid = size > index * B ? static_cast<std::size_t>(size - index * B) : 0;
        if (b->valid > 0) continue;
        p.unlink(b);
        p.forget(b);
        if (b != kept_) p.give_back(b);
    }
}

void FileBlocks::clear() {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    if (held_ == 0) return;
    for (std::uint64_t index = low_; index < high_; ++index) {
        Block* b = std::exchange(slots_[index], nullptr);
        if (b == nullptr) continue;
        p.unlink(b);
        b->owner = nullptr;
        if (b != kept_) p.give_back(b);
    }
    held_ = 0;
    low_ = high_ = 0;
}

}  // namespace qrv::table
