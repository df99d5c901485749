#include "platform/table/blocks.h"

#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qrv::table {

namespace {

// Blocks' bytes come from 2 MB regions that the host may back with huge pages. Filled one small
// page at a time, a pool faults in each 4 KB page on its own, and a fault can cost more than the
// read it serves. Bytes given back are used again; the regions stay for the process's life.
class BlockBytes {
public:
    static char* take() {
#if defined(__SANITIZE_ADDRESS__)
        return new char[FileBlocks::kBlockBytes];  // each block on its own, where overruns are seen
#else
        BlockBytes& a = instance();
        std::lock_guard lock(a.m_);
        if (a.free_.empty()) {
            char* region = map_region();
            if (region == nullptr) return new char[FileBlocks::kBlockBytes];
            for (std::size_t i = kRegion / FileBlocks::kBlockBytes; i-- > 0;)
                a.free_.push_back(region + i * FileBlocks::kBlockBytes);
        }
        char* p = a.free_.back();
        a.free_.pop_back();
        return p;
#endif
    }
    static void give(char* p) {
#if defined(__SANITIZE_ADDRESS__)
        delete[] p;
#else
        BlockBytes& a = instance();
        std::lock_guard lock(a.m_);
        a.free_.push_back(p);
#endif
    }

private:
    static constexpr std::size_t kRegion = std::size_t{2} << 20;
    static BlockBytes& instance() {
        static BlockBytes* a = new BlockBytes;  // never destroyed, as the pool
        return *a;
    }
    static char* map_region() {
        void* m = ::mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        // Twice the size, so that one whole aligned region lies inside; the rest goes back.
        const auto at = reinterpret_cast<std::uintptr_t>(m);
        const std::uintptr_t aligned = (at + kRegion - 1) & ~(std::uintptr_t{kRegion} - 1);
        const std::uintptr_t end = at + 2 * kRegion;
        if (aligned > at) ::munmap(m, aligned - at);
        if (aligned + kRegion < end) ::munmap(reinterpret_cast<void*>(aligned + kRegion), end - aligned - kRegion);
        ::madvise(reinterpret_cast<void*>(aligned), kRegion, MADV_HUGEPAGE);
        return reinterpret_cast<char*>(aligned);
    }
    std::mutex m_;
    std::vector<char*> free_;
};

struct GiveBytes {
    void operator()(char* p) const { BlockBytes::give(p); }
};

}  // namespace

struct FileBlocks::Block {
    FileBlocks* owner = nullptr;
    std::uint64_t index = 0;
    std::size_t valid = 0;  // bytes from the block's start that are the file's
    bool kept = false;      // its owner has handed out its bytes: never taken for another
    Block* newer = nullptr;
    Block* older = nullptr;
    std::unique_ptr<char[], GiveBytes> data{BlockBytes::take()};
};

namespace {

constexpr std::size_t B = FileBlocks::kBlockBytes;
// About what the tables of one company take that its steps come back to, closed and opened again:
// at half this bound they were read anew about a fifth more often.
constexpr std::size_t kDefaultBound = 96u << 20;
// A fill reads at most this many blocks in one call: 1 MB, what a long walk in file order reads
// at a time.
constexpr std::size_t kMostPerFill = 64;
// Blocks are kept of a file's first 4 GB, all a table or memo file can address; bytes past them (a
// damaged memo pointer) are read by the caller, without a slot for every block before them.
constexpr std::uint64_t kMostBlocks = (std::uint64_t{4} << 30) / B;
// A closed file keeps its blocks only when it holds at least this many: a reopen that takes them
// saves at least the reads they cost, against a watch set at the close and a look at the open.
constexpr std::size_t kLeastKept = 4;
// Closed files kept at once, at most: each holds one of the host's inotify watches.
constexpr std::size_t kMostKeptFiles = 256;
// What a closed file's blocks stand for: any write, cut, change of times or links, or the end of
// the inode. A rename keeps the bytes and is not among them.
constexpr std::uint32_t kWatched = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF;

// A watch tells only of changes made through this host. On a file system other hosts write too
// (an office's data on a server's share) a closed table can change unseen: it keeps nothing.
bool seen_whole_by_watch(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE (sshfs, a Windows share through a FUSE driver)
        case 0x00C36400UL:  // Ceph
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x73757245UL:  // Coda
        case 0x01021997UL:  // 9P
        case 0x01161970UL:  // GFS2
        case 0x7461636FUL:  // OCFS2
        case 0x0BD00BD0UL:  // Lustre
            return false;
        default:
            return true;
    }
}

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

    // Closed files whose blocks stay, oldest first, each under the identity and the size and
    // modification time it had at its close, and the inotify watch that tells of any change since.
    struct Kept {
        FileBlocks* blocks;
        dev_t dev;
        ino_t ino;
        off_t size;
        timespec mtime;
        int wd;
    };
    std::vector<Kept> kept;
    int watch_fd = -1;
    bool at_fork_set = false;
    bool forked = false;  // a child of the process that made watch_fd: it shares its queue
    bool refuse = false;

    // `watch_too` false: the watch stands for a file kept anew under it.
    void drop_kept(std::size_t i, bool watch_too = true) {
        Kept k = kept[i];
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        k.blocks->clear_locked();
        delete k.blocks;
        if (watch_too && !forked) inotify_rm_watch(watch_fd, k.wd);
    }
    void drop_all_kept() {
        while (!kept.empty()) drop_kept(kept.size() - 1);
    }
    // A forked child must not read its parent's events (the parent would never see them) nor take
    // away its watches: it lets go of the kept files and makes a queue of its own when it needs one.
    void after_fork() {
        if (!forked) return;
        drop_all_kept();
        if (watch_fd >= 0) ::close(watch_fd);
        watch_fd = -1;
        forked = false;
    }
    // Every event queued up to now drops the file it is about; an overflowed queue or a failed read
    // drops them all. Events on files no longer kept (a watch removed) are passed over.
    void drain() {
        alignas(inotify_event) char buf[16 * 1024];
        for (;;) {
            const ssize_t r = ::read(watch_fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno == EAGAIN) return;
            if (r <= 0) {
                drop_all_kept();
                return;
            }
            for (ssize_t at = 0; at < r;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_Q_OVERFLOW) {
                    drop_all_kept();
                } else {
                    for (std::size_t i = 0; i < kept.size(); ++i) {
                        if (kept[i].wd != e->wd) continue;
                        drop_kept(i);
                        break;
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            // A read that left room for another event took all there were when it was made.
            if (static_cast<std::size_t>(r) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
        }
    }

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
    // A block taken (as take() does) to hold block `index` of f, holding nothing yet; null as take().
    FileBlocks::Block* take_for(FileBlocks& f, std::uint64_t index) {
        FileBlocks::Block* b = take();
        if (b == nullptr) return nullptr;
        b->owner = &f;
        b->index = index;
        b->valid = 0;
        f.hold(b);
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

void note_fork() { pool().forked = true; }
}  // namespace

void FileBlocks::refuse_watches(bool on) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    p.refuse = on;
}

bool FileBlocks::keeps(const struct stat& st) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    return std::any_of(p.kept.begin(), p.kept.end(),
                       [&](const Pool::Kept& k) { return k.dev == st.st_dev && k.ino == st.st_ino && k.blocks->held_ > 0; });
}

void FileBlocks::seed(const char* data, std::size_t n) {
    n = std::min(n, B);
    Pool& p = pool();
    std::lock_guard lock(p.m);
    if (n == 0 || find(0) != nullptr) return;
    Block* b = p.take_for(*this, 0);
    if (b == nullptr) return;
    b->valid = n;
    std::memcpy(b->data.get(), data, n);
    p.link_newest(b);
}

// Moves every block of `other` (which hands none out) to this file, which holds none.
void FileBlocks::take_from(FileBlocks& other) {
    slots_.swap(other.slots_);
    held_ = std::exchange(other.held_, 0);
    low_ = std::exchange(other.low_, 0);
    high_ = std::exchange(other.high_, 0);
    walk_first_ = walk_end_ = 0;
    for (std::uint64_t i = low_; i < high_; ++i)
        if (slots_[i] != nullptr) slots_[i]->owner = this;
}

void FileBlocks::keep(const io::FileHandle& fd) {
    release();
    Pool& p = pool();
    std::lock_guard lock(p.m);
    p.after_fork();
    if (held_ < kLeastKept || p.refuse || !seen_whole_by_watch(fd.get())) {
        clear_locked();
        return;
    }
    if (p.watch_fd < 0) {
        p.watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (p.watch_fd >= 0 && !p.at_fork_set) p.at_fork_set = pthread_atfork(nullptr, nullptr, note_fork) == 0;
        if (p.watch_fd >= 0 && !p.at_fork_set) {
            ::close(p.watch_fd);
            p.watch_fd = -1;
        }
    }
    if (p.watch_fd < 0) {
        clear_locked();
        return;
    }
    // The watch goes on the open file itself, whatever its name is now, and before its stamp is
    // taken, so that no change can fall between the two.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
    const int wd = inotify_add_watch(p.watch_fd, self, kWatched);
    struct stat st {};
    if (wd < 0 || ::fstat(fd.get(), &st) != 0) {
        clear_locked();
        return;
    }
    // A file kept before under this inode holds blocks of an earlier state. Its watch is this one
    // now: the entry goes without removing it, and the events queued on it so far (this opener's
    // own writes) are read and passed over.
    bool same_watch = false;
    for (std::size_t i = p.kept.size(); i-- > 0;) {
        if (p.kept[i].wd != wd) continue;
        p.drop_kept(i, false);
        same_watch = true;
    }
    if (same_watch) p.drain();
    // Kept files whose blocks have all been taken for others let their watches go.
    for (std::size_t i = p.kept.size(); i-- > 0;)
        if ((p.kept[i].dev == st.st_dev && p.kept[i].ino == st.st_ino) || p.kept[i].blocks->held_ == 0) p.drop_kept(i);
    if (p.kept.size() >= kMostKeptFiles) p.drop_kept(0);
    auto* blocks = new FileBlocks;
    blocks->closed_ = true;
    blocks->take_from(*this);
    p.kept.push_back({blocks, st.st_dev, st.st_ino, st.st_size, st.st_mtim, wd});
}

bool FileBlocks::adopt(const struct stat& st) {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    p.after_fork();
    const auto is_it = [&](const Pool::Kept& k) { return k.dev == st.st_dev && k.ino == st.st_ino; };
    if (std::none_of(p.kept.begin(), p.kept.end(), is_it)) return false;
    p.drain();
    const auto it = std::find_if(p.kept.begin(), p.kept.end(), is_it);
    if (it == p.kept.end()) return false;
    const auto i = static_cast<std::size_t>(it - p.kept.begin());
    if (it->size != st.st_size || it->mtime.tv_sec != st.st_mtim.tv_sec || it->mtime.tv_nsec != st.st_mtim.tv_nsec ||
        it->blocks->held_ == 0) {
        p.drop_kept(i);
        return false;
    }
    clear_locked();
    take_from(*it->blocks);
    p.drop_kept(i);
    return true;
}

std::size_t FileBlocks::bound() {
    Pool& p = pool();
    std::lock_guard lock(p.m);
    return p.bound * B;
}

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
    // The block of the last look stays pinned until this file's next look elsewhere or its
    // release, and only this file's thread changes it or lets it go (a write over it, a clear):
    // while it is still the file's, a walk through it needs no lock. (Its place among the newest
    // was taken at that first look.)
    if (const Block* k = kept_; k != nullptr && k->owner == this && k->index == off / B && off % B + n <= k->valid)
        return k->data.get() + off % B;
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
            b = p.take_for(*this, i);
            if (b == nullptr) {
                ok = i > need_last;
                break;
            }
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

void FileBlocks::appended(std::uint64_t off, const char* data, std::size_t n) {
    if (n == 0 || (off + n - 1) / B >= kMostBlocks) return;
    Pool& p = pool();
    std::lock_guard lock(p.m);
    for (std::uint64_t i = off / B; i <= (off + n - 1) / B; ++i) {
        const std::uint64_t start = i * B;
        const std::uint64_t from = std::max(off, start), to = std::min(off + n, start + B);
        Block* b = find(i);
        if (b == nullptr) {
            if (from != start) continue;  // the bytes before them in the block are not in hand
            b = p.take_for(*this, i);
            if (b == nullptr) return;
        } else {
            p.unlink(b);
            if (b->valid < from - start) {  // a gap between what it holds and these bytes
                p.link_newest(b);
                continue;
            }
        }
        std::memcpy(b->data.get() + (from - start), data + (from - off), static_cast<std::size_t>(to - from));
        b->valid = std::max(b->valid, static_cast<std::size_t>(to - start));
        p.link_newest(b);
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
    clear_locked();
}

void FileBlocks::clear_locked() {
    Pool& p = pool();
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
