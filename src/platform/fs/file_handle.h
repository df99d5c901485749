#pragma once
// An owned host file descriptor with whole transfers at an offset and Linux open-file-description
// locks (F_OFD_SETLK), which hold between processes and between two opens in one process. The
// table engine's DBF, FPT and CDX files and the registry store stand on it. (Namespace io, not
// fs: headers that hold one stay clear of code that calls std::filesystem "fs".)
//
// The file layer (fs::FileSystem and this handle) is the one door to the disk, and every change
// of a file passes its fault seam (fs.h) before it is made: FileSystem's operations by themselves;
// the table engine's writes, truncations, creations and replacements through fs::note_mutation
// (DbfFile, FptFile and the index page file each note theirs), on descriptors held here; the work
// files and replacements of lib/files through fs::note_mutation too, and the registry store's (its
// folder made, its lock file made, the work file made, written and renamed over the store, a
// damaged store set aside, dead writers' work files removed). Every physical write of these passes
// io::write_all, which asks the seam how the host answers it (fs::zero_write). Every open of an
// existing file of the books passes it as well (open_existing, FileSystem::open), and so do the
// reads and locks made through that open, and the looks, listings, whole reads and locks other
// layers make at host paths (host_files.h: the desktop environment's settings file, the company
// clean-up's looks for links, the registry store's copy set aside and its lock, the look at a
// replaced file's older spelling). Host calls outside the layer are allowed only where no file of
// the books changes, or where the seam would tell nothing, each for the reason given:
//   - anonymous memory maps (the block pool's regions, the tag sort's large pieces): memory only;
//   - the block pool's inotify watch of kept files: it reads events, never a file's bytes;
//   - the tag sort's scratch file (O_TMPFILE, or made and unlinked at once): nameless, gone at any
//     stop; a full disk there fails the tag build with its own error;
//   - the registry store (platform/registry), a file outside the books, in what it only asks. The
//     open of its lock file, which holds nothing (the lock taken on it passes the seam, and so does
//     the lock file made when missing); the looks that tell which levels of its folder are missing
//     (a refusal fails the save, naming the host's number); its listing of its folder for the work
//     files of writers gone (one it cannot read leaves them, and no reader takes one for the store);
//     its look whether another process changed the store file (stat), which tells absence from
//     refusal: a refusal is tried again and then fails the call (ERROR_REGISTRY_IO_FAILED), never
//     taken for an empty store; its look after a save, which keeps only the stamp, whose loss makes
//     the next call read the store again; the work file's sync, part of its write (a failed one
//     fails the save), and its time, set younger than the last version's (one not set costs the
//     stamp alone). Its opens and reads of the store file pass the seam (open_existing and the
//     reads through it);
//   - the installer's start-up probe of the desktop folder (a file of its own name created, written
//     and removed): it asks the host whether that folder takes writes, which an injected fault
//     would answer falsely;
//   - the question whether an open holds a table, memo or index file (held_by_table_open: an open
//     of the file and a lock query, F_OFD_GETLK): one the host will not answer fails the erase,
//     rename or replacement that rested on it with the host's number, as a refused erase, rename or
//     replacement fails (the error sweeps refuse each of those in turn), and is never taken for
//     "not held". Its refusal is the erase's or the rename's, not a read's: a read sweep, which
//     wants a refused read named as one, has no point there;
//   - the process list (/proc, platform/system): the running-program check takes a list that
//     cannot be read for no program running, and reading it changes nothing;
//   - the listing a look-up without regard to case reads for another spelling of a name
//     (folder_names.h): one the host refuses or cuts short maps the path as refused, so the look,
//     open or listing through it fails with the host's number, never taken for absence;
//   - questions about a path whose refusal is no answer taken for one: lib/files' look whether a
//     folder is a drive's root (a folder the host will not let be looked at is taken for one, so
//     DEL_KAT deletes nothing in it) and its looks where two folders lead (same_folder,
//     folder_within: a refusal raises refused_read naming the folder, before an installation rests
//     on the answer; COPY_ALES_KAT's look whether the destination lies in the source, which no flow
//     calls, compares the paths as the drive map gives them); lib/tables' look whether an alias
//     holds the table asked for (a refusal says it holds another, and the open fails "Alias already
//     in use") and whether a staged copy would lie on its table (ID_PRZEPISZ, which no flow calls;
//     a refusal compares the paths as the drive map gives them); the engine's look whether an index
//     bag is one the work area has open (a refusal compares the paths as written, so an open bag is
//     never opened a second time beside itself);
//   - the table engine's look for a file under another spelling (find_sibling, once the name as
//     written was not found): finding nothing fails every caller's open ("Open error") but that of
//     an index bag's creation, whose callers name a bag in a folder of their own they have just made
//     empty (INDEXON's ".~ix", the disk test's folder) and find a bag already open by its path;
//   - lib/files' look whether an earlier work file of a copy is there before the copy makes it
//     anew: the work file is the library's own name, and the create empties whatever is left there.
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qrv::rt {
class Pauser;
}

namespace qrv::io {

enum class LockKind { Shared, Exclusive };

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    // Opens with the given open(2) flags (O_CLOEXEC is added); an invalid handle on failure, errno
    // telling why.
    [[nodiscard]] static FileHandle open(const std::filesystem::path& path, int flags, mode_t mode = 0666);
    // Opens an existing file whose bytes are then read through this handle (a table, memo or index
    // file, a file read whole): the fault seam's open (Op::Open), whose reads and locks it counts
    // and may refuse as the host's. An invalid handle on failure, errno telling why (the seam's
    // error number when it refused the open). A file that is not there is no open.
    [[nodiscard]] static FileHandle open_existing(const std::filesystem::path& path, int flags);
    // Tells the fault seam of a handle opened otherwise (a file written anew), so that its reads
    // and locks are told with its file; no open is counted.
    void seen_as(const std::string& host);
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), seen_(other.seen_), known_size_(other.known_size_) {
        other.fd_ = -1;
        other.seen_ = 0;
        other.known_size_ = 0;
    }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller (the seam forgets the open).
    [[nodiscard]] int release();
    void reset(int fd = -1);
    // Closes now and tells whether the host reported the close (and so the last writes) good.
    [[nodiscard]] bool close();

    // All n bytes at off, going on after short transfers and interruptions; false on an error or
    // (reading) the end of the file, errno telling which: 0 at the file's end, EIO for a read that
    // ended before the size the file had at its open or after this open's writes (early_end).
    [[nodiscard]] bool pread_all(void* buf, std::size_t n, std::uint64_t off) const;
    // As io::write_all writes, the seam asked by this open's file; false with errno (never 0).
    [[nodiscard]] bool pwrite_all(const void* buf, std::size_t n, std::uint64_t off) const;
    // Up to n bytes at off: n, or fewer only where the file ends, going on after short reads and
    // interruptions; -1 on an error, errno telling which (EIO for an end before the file's size,
    // as above).
    [[nodiscard]] long pread_some(void* buf, std::size_t n, std::uint64_t off) const;
    // The file's status; false when the host cannot tell. The size told is one the open's reads
    // must then reach (as its size at the open is).
    [[nodiscard]] bool stat(struct stat& st) const;
    // Sets the file's permission bits.
    [[nodiscard]] bool set_mode(mode_t mode) const;
    // The file's size now; nullopt when the host cannot tell.
    [[nodiscard]] std::optional<std::uint64_t> size() const;
    [[nodiscard]] bool truncate(std::uint64_t size) const;
    [[nodiscard]] bool sync() const;

    // Locks or unlocks a byte range; without wait, false at once when another open holds a
    // conflicting lock (held_by_another_open(errno)), false too when the host keeps no locks there
    // (ENOLCK on some network mounts), which a caller must not take for a lock held. Locks of one handle
    // replace each other over the same bytes. Taking a lock passes the fault seam (Op::Lock).
    [[nodiscard]] bool lock(std::uint64_t start, std::uint64_t len, LockKind kind, bool wait = false) const;
    [[nodiscard]] bool unlock(std::uint64_t start, std::uint64_t len) const;
    // Whether another open (of this or another process) holds a lock over the range that would
    // keep a lock of this kind from being taken.
    [[nodiscard]] bool locked_by_other(std::uint64_t start, std::uint64_t len, LockKind kind) const;

private:
    // Reads at off until n bytes or the file's end; the count, or -1 with errno.
    long read_on(char* p, std::size_t n, std::uint64_t off) const;

    int fd_ = -1;
    int seen_ = 0;  // the fault seam's name of this open; 0 when it was not told of it
    // The size of an existing file at its open (open_existing), raised by every size asked of the
    // open since and by its writes, lowered by its cuts: a read that ends short of it ended early.
    mutable std::uint64_t known_size_ = 0;
};

// Whether a read that came back with no byte at offset `at` of an open ended before the file does:
// the file held more when it was opened, or after this open's own writes (`known`). EIO when it did
// (a file server with a stale size, another program cutting the file: no end of the file is told
// so), 0 at the file's end. What other opens appended since is not asked of the host: a size read
// after the read could take their append for bytes this read missed.
inline int early_end(std::uint64_t at, std::uint64_t known) { return at < known ? EIO : 0; }

// The byte that every open of a table, memo or index file locks, far beyond any real data: shared
// opens read-lock it, an exclusive table open write-locks it.
inline constexpr std::uint64_t kTableInUseByte = 0xFFFF0000ULL;

// Whether a lock that failed with this error number was refused for another open's conflicting
// lock, which the host reports as EAGAIN or EACCES; any other number is the host's own failure.
inline bool held_by_another_open(int err) { return err == EAGAIN || err == EACCES; }

// A file just closed may still be held for a moment. The host lets go of an open's locks only when
// the last reference to that open goes, and a process that lists this one's open files at the
// close (a monitor, lsof, anything reading /proc/<pid>/fd) holds such a reference a little longer.
// So a lock on the in-use byte that another open holds is tried again after short pauses before
// the file is called held; somebody really working with the file holds it far longer. The pauses,
// in hundredths of a second, 0.15 s in all (the library's own retries come on top):
inline constexpr int kInUsePauses[] = {1, 2, 4, 8};

// Takes the lock of this kind on f's in-use byte, waiting as above while another open holds it.
// False when another open still holds it after the last pause (held_by_another_open(errno)), or
// at once when the host takes no lock there, errno telling which.
[[nodiscard]] bool lock_in_use_byte(const FileHandle& f, LockKind kind);

// The pauses of that wait go through this pauser: the real pause, unless a test has put its own in
// (which runs the exact sequence of tries without waiting) for the life of an InUsePauser.
rt::Pauser& in_use_pauser();
class InUsePauser {
public:
    explicit InUsePauser(rt::Pauser& p);
    ~InUsePauser();
    InUsePauser(const InUsePauser&) = delete;
    InUsePauser& operator=(const InUsePauser&) = delete;

private:
    rt::Pauser* before_;
};

// Opens a table, memo or index file to be written anew (creating it when it is not there) with the
// in-use byte locked exclusively (lock_in_use_byte), so that no open of the engine holds it while
// it is rewritten; its bytes are as they were, for the caller to truncate. A file that an open
// holds must not be cut under it, as Windows refuses to create over a file held open. An invalid
// handle on failure, errno telling why, and `lock_failed` whether the lock was what failed: errno
// EBUSY when another open holds the file, or the host's error when it keeps no locks there
// (ENOLCK), when a file made here is removed again.
FileHandle open_to_write_anew(const std::filesystem::path& path, int access_flags, bool& lock_failed);

// Whether an open (of this or another process) holds this table, memo or index file. Windows
// refuses to delete or rename a file that a program holds open. A file found held is looked at
// again after the pauses of lock_in_use_byte, as a rename or replacement that follows the close of
// the file is not repeated; an erase asks with `wait` false, as its callers repeat it for longer.
// 0 when no open holds it (or it is not there, or is no table, memo or index file by its name),
// EBUSY when one does, else the host's error number when it would not tell (the file's open or the
// lock query refused): a caller that was to erase, rename or replace the file fails with that
// number, as the file may be held. (The question passes by the fault seam: see the list above.)
[[nodiscard]] int held_by_table_open(const std::filesystem::path& host, bool wait = true);

// Erasing a file, removing a folder or renaming over a file makes the host free the file's blocks
// there and then, and on some mounts (online discard) that waits on the device for each file. Held
// open across the removal of its name, the file is freed at its last close instead, which a thread
// of its own makes: the caller goes on at once. (The engine's callers are one thread; the closing
// thread only ever closes.)
//
// One closing thread per process, started at the first release (again in a forked child): the
// descriptors are the process's, and a write that meets a full disk waits for every release of the
// process to finish (space_back_after_releases), whichever session let go of the file. The thread
// holds at most kReleasesHeld files at once; a file let go of past that is closed by the caller
// itself, so that no number of files a run erases or replaces, however slowly the host frees them,
// can use up the process's descriptors. A test that counts descriptors or space first waits, by
// space_back_after_releases(ENOSPC), for what earlier tests let go of.
inline constexpr std::size_t kReleasesHeld = 16;

class ReleasedAfter {
public:
    // Holds the file or folder the host path names, when the host lets it be held.
    explicit ReleasedAfter(const std::string& host);
    ~ReleasedAfter();
    ReleasedAfter(const ReleasedAfter&) = delete;
    ReleasedAfter& operator=(const ReleasedAfter&) = delete;

private:
    int fd_ = -1;
};

// After a write failed with err: when err is a full disk (or quota) and files let go of before may
// still be giving their space back, waits until they have and returns true, for one more try. The
// files the thread has not taken yet are closed here, so only the one it is closing is waited for.
bool space_back_after_releases(int err);

// How many files the closing thread holds now (waiting, or being closed).
std::size_t releases_held();

// For tests: holds the closing thread before its next close for the life of the object, as a host
// slow to free a file's blocks holds it, so that releases pile up as far as they can.
class StalledReleases {
public:
    StalledReleases();
    ~StalledReleases();
    StalledReleases(const StalledReleases&) = delete;
    StalledReleases& operator=(const StalledReleases&) = delete;
};

// A write's one wait for that space: `again` is true at most once, when the write is worth another try.
class SpaceRetry {
public:
    bool again(int err) { return !waited_ && (waited_ = space_back_after_releases(err)); }

private:
    bool waited_ = false;
};

// How many times in a row a write of more than 0 bytes may be answered with none before it fails.
inline constexpr int kEmptyWriteTries = 3;

// Writes all n bytes of buf to fd, at off, or at the descriptor's position when off is nullopt:
// the one loop of the layer (and of the registry store) that writes. An interrupted write
// (EINTR) is made again; one that meets a full disk waits once for the space released files give
// back (SpaceRetry) and is made again; one answered with 0 bytes is made again up to
// kEmptyWriteTries times in a row and then fails with EIO, as a host that takes nothing now will
// not take it the next moment, and no caller may spin on it. Each call to the host first asks the
// fault seam how the host answers it (fs::zero_write), by the file's host path. 0 when all went,
// else the error number (never 0), also in errno; *done, when given, receives the bytes written.
[[nodiscard]] int write_all(int fd, const void* buf, std::size_t n, std::optional<std::uint64_t> off,
                            const std::string& host, std::size_t* done = nullptr);

}  // namespace qrv::io
