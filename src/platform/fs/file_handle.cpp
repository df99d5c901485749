#include "platform/fs/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/fault_seam.h"
#include "platform/runtime/settings.h"

namespace qrv::io {
namespace {

// The loop of write_all; answered_empty() asks the fault seam whether the host answers the next
// call with 0 bytes.
template <class AnsweredEmpty>
int write_on(int fd, const char* p, std::size_t n, std::optional<std::uint64_t> off, std::size_t* done,
             AnsweredEmpty answered_empty) {
    SpaceRetry retry;
    std::size_t written = 0;
    int empty = 0;
    int err = 0;
    while (written < n) {
        ssize_t r = 0;
        if (!answered_empty())
            r = off ? ::pwrite(fd, p + written, n - written, static_cast<off_t>(*off + written))
                    : ::write(fd, p + written, n - written);
        if (r < 0) {
            const int e = errno != 0 ? errno : EIO;
            if (e == EINTR || retry.again(e)) continue;
            err = e;
            break;
        }
        if (r == 0) {
            // Nothing taken: asked again a few times, then a failure with a number of its own.
            if (++empty < kEmptyWriteTries) continue;
            err = EIO;
            break;
        }
        empty = 0;
        written += static_cast<std::size_t>(r);
    }
    if (done) *done = written;
    if (err != 0) errno = err;
    return err;
}

struct flock range(std::uint64_t start, std::uint64_t len, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;
    return fl;
}

short lock_type(LockKind kind) { return kind == LockKind::Shared ? F_RDLCK : F_WRLCK; }

// Descriptors of files whose names are gone, waiting for their last close.
struct Releases {
    std::mutex m;
    std::condition_variable work;
    std::condition_variable idle;
    std::vector<int> queue;
    std::size_t closing = 0;           // taken off the queue and not yet closed
    bool stalled = false;              // a test holds the thread before its next close
    std::atomic<pid_t> served_in = 0;  // the process whose thread closes them; 0 before the first
};

// Never destroyed: the closing thread may still run while the statics go at exit, and the kernel
// closes whatever is left.
Releases* const releases = new Releases;

[[noreturn]] void close_released(Releases* r) {
    std::unique_lock lock(r->m);
    for (;;) {
        r->work.wait(lock, [r] { return !r->queue.empty() && !r->stalled; });
        const int fd = r->queue.back();
        r->queue.pop_back();
        ++r->closing;
        lock.unlock();
        ::close(fd);
        lock.lock();
        --r->closing;
        if (r->queue.empty() && r->closing == 0) r->idle.notify_all();
    }
}

// The releases of this process with their closing thread, started at the first use; nullptr when
// no thread is to be had.
Releases* served_here() {
    Releases* r = releases;
    const pid_t me = ::getpid();
    if (r->served_in.load() == me) return r;
    // The first use in this process. A forked child has the queue's copies but no thread, and its
    // copy of the lock may have been taken at the fork: both start again here.
    if (r->served_in.load() != 0) {
        new (&r->m) std::mutex;
        new (&r->work) std::condition_variable;
        new (&r->idle) std::condition_variable;
        r->closing = 0;
    }
    try {
        std::thread(close_released, r).detach();
    } catch (...) {
        return nullptr;
    }
    r->served_in.store(me);
    return r;
}

// Hands fd to the thread; false when it is not to be had or holds as many as the bound allows.
bool queued(Releases* r, int fd) {
    if (!r) return false;
    std::lock_guard lock(r->m);
    // Past the bound the caller closes the file itself: however many files a run lets go of, and
    // however slowly the host frees them, the thread never holds more than the bound.
    if (r->queue.size() + r->closing >= kReleasesHeld) return false;
    try {
        r->queue.push_back(fd);
    } catch (...) {
        return false;
    }
    return true;
}

void release_later(int fd) {
    Releases* r = served_here();
    if (!queued(r, fd)) {
        ::close(fd);  // the caller waits for the host, as it always did
        return;
    }
    r->work.notify_one();
}

}  // namespace

int write_all(int fd, const void* buf, std::size_t n, std::optional<std::uint64_t> off, const std::string& host,
              std::size_t* done) {
    return write_on(fd, static_cast<const char*>(buf), n, off, done,
                    [&host] { return fs::detail::write_answered_empty(host); });
}

ReleasedAfter::ReleasedAfter(const std::string& host) : fd_(::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}

ReleasedAfter::~ReleasedAfter() {
    if (fd_ >= 0) release_later(fd_);
}

bool space_back_after_releases(int err) {
    if (err != ENOSPC && err != EDQUOT) return false;
    Releases* r = releases;
    if (r->served_in.load() != ::getpid()) return false;
    std::unique_lock lock(r->m);
    if (r->queue.empty() && r->closing == 0) return false;
    // What the thread has not taken yet the caller closes itself, so that a thread held up at
    // another file never keeps it waiting for these; then it waits for the file the thread closes.
    std::vector<int> waiting;
    waiting.swap(r->queue);
    lock.unlock();
    for (const int fd : waiting) ::close(fd);
    lock.lock();
    r->idle.wait(lock, [r] { return r->queue.empty() && r->closing == 0; });
    errno = err;
    return true;
}

std::size_t releases_held() {
    Releases* r = releases;
    if (r->served_in.load() != ::getpid()) return 0;
    std::lock_guard lock(r->m);
    return r->queue.size() + r->closing;
}

StalledReleases::StalledReleases() {
    if (Releases* r = served_here()) {
        std::lock_guard lock(r->m);
        r->stalled = true;
    }
}

StalledReleases::~StalledReleases() {
    Releases* r = releases;
    if (r->served_in.load() != ::getpid()) return;
    {
        std::lock_guard lock(r->m);
        r->stalled = false;
    }
    r->work.notify_one();
}

FileHandle FileHandle::open(const std::filesystem::path& path, int flags, mode_t mode) {
    return FileHandle(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

FileHandle FileHandle::open_existing(const std::filesystem::path& path, int flags) {
    FileHandle f(::open(path.c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC));
    if (!f) return f;
    int seen = 0;
    if (const int err = fs::detail::enter_open(path.string(), seen)) {
        f.reset();
        errno = err;
        return f;
    }
    f.seen_ = seen;
    // What the file held at its open: a read that ends before it was cut short, not at the end.
    struct stat st {};
    (void)f.stat(st);  // a size the host will not tell leaves only the sizes asked later
    return f;
}

void FileHandle::seen_as(const std::string& host) {
    fs::detail::leave_open(std::exchange(seen_, 0));
    int seen = 0;
    (void)fs::detail::enter_open(host, seen, false);
    seen_ = seen;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset(other.fd_);
        seen_ = other.seen_;
        known_size_ = other.known_size_;
        other.fd_ = -1;
        other.seen_ = 0;
        other.known_size_ = 0;
    }
    return *this;
}

int FileHandle::release() {
    const int fd = fd_;
    fd_ = -1;
    fs::detail::leave_open(std::exchange(seen_, 0));
    return fd;
}

void FileHandle::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fs::detail::leave_open(std::exchange(seen_, 0));
    known_size_ = 0;
    fd_ = fd;
}

bool FileHandle::close() {
    if (fd_ < 0) return true;
    const int fd = release();
    return ::close(fd) == 0;
}

long FileHandle::read_on(char* p, std::size_t n, std::uint64_t off) const {
    fs::detail::ReadCut cut = fs::detail::ReadCut::none;
    if (seen_ != 0)
        if (const int err = fs::detail::enter_read(seen_, &cut)) {
            errno = err;
            return -1;
        }
    std::size_t done = 0;
    while (done < n) {
        // The seam may answer the first call short, as a host may answer any.
        const std::size_t ask = done == 0 ? fs::detail::bytes_asked(cut, n) : n - done;
        const ssize_t r = ask == 0 ? 0 : ::pread(fd_, p + done, ask, static_cast<off_t>(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) {
            // The end, unless the file held more: then the read was cut short, which no reader may
            // take for the whole file.
            if (const int err = early_end(off + done, known_size_)) {
                errno = err;
                return -1;
            }
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
}

bool FileHandle::pread_all(void* buf, std::size_t n, std::uint64_t off) const {
    const long got = read_on(static_cast<char*>(buf), n, off);
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < n) {
        errno = 0;  // the end of the file
        return false;
    }
    return true;
}

bool FileHandle::pwrite_all(const void* buf, std::size_t n, std::uint64_t off) const {
    const int seen = seen_;
    if (write_on(fd_, static_cast<const char*>(buf), n, off, nullptr,
                 [seen] { return seen != 0 && fs::detail::write_answered_empty(seen); }) != 0)
        return false;
    known_size_ = std::max(known_size_, off + n);
    return true;
}

long FileHandle::pread_some(void* buf, std::size_t n, std::uint64_t off) const {
    return read_on(static_cast<char*>(buf), n, off);
}

bool FileHandle::stat(struct stat& st) const {
    if (::fstat(fd_, &st) != 0) return false;
    // A size asked of the open is one its reads must reach.
    known_size_ = std::max(known_size_, static_cast<std::uint64_t>(st.st_size));
    return true;
}

bool FileHandle::set_mode(mode_t mode) const { return ::fchmod(fd_, mode) == 0; }

std::optional<std::uint64_t> FileHandle::size() const {
    struct stat st {};
    if (!stat(st)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FileHandle::truncate(std::uint64_t size) const {
    // What this open cuts off is no longer the file's.
    known_size_ = std::min(known_size_, size);
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool FileHandle::sync() const { return ::fdatasync(fd_) == 0; }

bool FileHandle::lock(std::uint64_t start, std::uint64_t len, LockKind kind, bool wait) const {
    if (const int err = fs::detail::enter_lock(seen_)) {
        errno = err;
        return false;
    }
    struct flock fl = range(start, len, lock_type(kind));
    while (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool FileHandle::unlock(std::uint64_t start, std::uint64_t len) const {
    struct flock fl = range(start, len, F_UNLCK);
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool FileHandle::locked_by_other(std::uint64_t start, std::uint64_t len, LockKind kind) const {
    struct flock fl = range(start, len, lock_type(kind));
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The pauser a test put in for the in-use waits; none: the real pause.
std::atomic<rt::Pauser*> in_use_pauses{nullptr};

}  // namespace

rt::Pauser& in_use_pauser() {
    rt::Pauser* p = in_use_pauses.load();
    return p ? *p : rt::system_pauser();
}

InUsePauser::InUsePauser(rt::Pauser& p) : before_(in_use_pauses.exchange(&p)) {}
InUsePauser::~InUsePauser() { in_use_pauses.store(before_); }

bool lock_in_use_byte(const FileHandle& f, LockKind kind) {
    for (const int pause : kInUsePauses) {
        if (f.lock(kTableInUseByte, 1, kind)) return true;
        if (!held_by_another_open(errno)) return false;
        in_use_pauser().sleep_hundredths(pause);
    }
    return f.lock(kTableInUseByte, 1, kind);
}

FileHandle open_to_write_anew(const std::filesystem::path& path, int access_flags, bool& lock_failed) {
    lock_failed = false;
    bool made = true;
    FileHandle f = FileHandle::open(path, access_flags | O_CREAT | O_EXCL);
    if (!f && errno == EEXIST) {
        made = false;
        f = FileHandle::open(path, access_flags);
    }
    if (!f) return f;
    f.seen_as(path.string());
    if (lock_in_use_byte(f, LockKind::Exclusive)) return f;
    int err = errno;
    if (held_by_another_open(err)) err = EBUSY;
    lock_failed = true;
    // Made here and held by nobody: it goes again, and the name is as it was.
    if (made && err != EBUSY) ::unlink(path.c_str());
    f.reset();
    errno = err;
    return f;
}

int held_by_table_open(const std::filesystem::path& host, bool wait) {
    const std::string ext = lower_ascii(host.extension().string());
    if (ext != ".dbf" && ext != ".fpt" && ext != ".dbt" && ext != ".cdx") return 0;
    const FileHandle f = FileHandle::open(host, O_RDONLY);
    if (!f) {
        // Only a file that is not there is held by nobody.
        const int err = errno != 0 ? errno : EIO;
        return fs::is_absence(err) ? 0 : err;
    }
    // 0 when no other open holds the in-use byte, EBUSY when one does, else the query's refusal.
    const auto holder = [&f] {
        struct flock fl = range(kTableInUseByte, 1, F_WRLCK);
        while (::fcntl(f.get(), F_OFD_GETLK, &fl) != 0)
            if (errno != EINTR) return errno != 0 ? errno : EIO;
        return fl.l_type != F_UNLCK ? EBUSY : 0;
    };
    int held = holder();
    if (held != EBUSY || !wait) return held;
    for (const int pause : kInUsePauses) {
        in_use_pauser().sleep_hundredths(pause);
        if ((held = holder()) != EBUSY) return held;
    }
    return EBUSY;
}

}  // namespace qrv::io
