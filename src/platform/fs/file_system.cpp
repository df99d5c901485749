// The file and folder operations and the handles of FOPEN … (see fs.h).
#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/fs/attributes.h"
#include "platform/fs/fault_seam.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/folder_names.h"
#include "platform/fs/held_writes.h"
#include "platform/fs/host_paths.h"
#include "platform/fs/running_images.h"

namespace qrv::fs {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------
FileSystem::FileSystem() {
    // The drive map comes from QRV_DRIVES when it is set and not empty; a spec whose parse gives
    // no drive falls through to the defaults below, as an unset one does.
    const char* spec = std::getenv("QRV_DRIVES");
    if (spec && *spec) drives_ = parse_drive_map(spec);
    if (drives_.empty()) {
        std::string data;
        if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
            data = x;
        else if (const char* h = std::getenv("HOME"); h && *h)
            data = std::string(h) + "/.local/share";
        else
            data = "/tmp";
        // With XDG_DATA_HOME unset and HOME=/home/u, drive C becomes
        // /home/u/.local/share/qrv/drive_c; Z always maps the host's root, so any host path can
        // still be named.
        drives_.emplace('C', trim_host(data + "/qrv/drive_c"));
        drives_.emplace('Z', "/");
    }
    // getcwd with a null buffer allocates the string itself, which the unique_ptr frees with
    // std::free; when it fails, the kit folder falls back to ".".
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    kit_ = cwd ? trim_host(cwd.get()) : ".";
    names_ = std::make_unique<FolderNames>();
}

// Letters are uppercased, so 'c' and 'C' name one drive; when two entries differ only in case, the
// later one in the map's order replaces the earlier.
FileSystem::FileSystem(DriveMap drives, std::string kit_folder)
    : kit_(trim_host(std::move(kit_folder))), names_(std::make_unique<FolderNames>()) {
    for (auto& [letter, root] : drives)
        drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = trim_host(root);
}

// Each handle still open is closed and its open is told to the seam as left; close's result is not
// looked at here.
FileSystem::~FileSystem() {
    for (auto& [h, hd] : handles_) {
        ::close(hd.fd);
        leave_open(hd.seen);
    }
}

// Each drive root is made level by level: for "/a/b" the loop stops at i=2 ("/a") and i=4
// ("/a/b"), and i>0 keeps the leading slash from yielding an empty path. A level that stats is
// kept. A failed mkdir other than EEXIST ends that drive and makes the result false, but the other
// drives are still tried.
bool FileSystem::make_drive_roots() {
    bool all = true;
    for (auto& [letter, root] : drives_) {
        std::string path;
        for (std::size_t i = 0; i <= root.size(); ++i) {
            if (i == root.size() || (root[i] == '/' && i > 0)) {
                path = root.substr(0, i);
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0 && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
                    all = false;
                    break;
                }
            }
        }
    }
    return all;
}

// ---------------------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------------------
bool FileSystem::look(std::string_view path, struct stat& st, std::string* host, bool rare) const {
    // Cleared first, so that after a false return a zero look_error_ means the name is absent and
    // a nonzero one means the host or the seam refused to say.
    look_error_ = 0;
    auto m = map_path(drives_, kit_, path, names_.get(), rare);
    if (!m) return false;  // no place on this host can hold it
    // The seam is asked before the host, and its refusal is recorded as if the host had answered
    // with that number.
    if (int err = enter(Op::Look, m->host)) {
        look_error_ = last_error_ = err;
        return false;
    }
    if (!stat_mapped(*m, st)) {
        // Absence leaves look_error_ at 0; any other failure is recorded, with a zero errno turned
        // into EIO so that it can never pass for absence.
        if (!is_absence(errno)) look_error_ = last_error_ = errno ? errno : EIO;
        return false;
    }
    if (host) *host = std::move(m->host);
    return true;
}

bool FileSystem::file_exists(std::string_view path) const {
    // A wildcard in the last part is answered by listing the folder instead of a stat. The seam is
    // asked for the listing under the mapped folder, or under the path as written when the folder
    // could not be mapped.
    if (has_wildcard(split_mask(path).second)) {
        look_error_ = 0;
        int err = 0;
        int unmapped = 0;
        const auto dir = scan_folder(split_mask(path).first, &unmapped);
        if (int refused = enter(Op::List, dir.value_or(std::string(path)))) {
            look_error_ = last_error_ = refused;
            return false;
        }
        if (unmapped) {
            look_error_ = last_error_ = unmapped;
            return false;
        }
        const bool any = !scan_in(dir, path, "HS", err).empty();
        // When nothing matched, a listing error other than absence is kept, so callers can tell
        // "no match" from "listing refused" by look_error_.
        if (!any && err != 0 && !is_absence(err)) look_error_ = last_error_ = err;
        return any;
    }
    struct stat st {};
    // Only a regular file counts; a folder of that name gives false with look_error_ left at 0.
    return look(path, st) && S_ISREG(st.st_mode);
}

bool FileSystem::rare_file_exists(std::string_view path) const {
    if (has_wildcard(split_mask(path).second)) return file_exists(path);
    struct stat st {};
    return look(path, st, nullptr, true) && S_ISREG(st.st_mode);
}

bool FileSystem::folder_exists(std::string_view path) const {
    struct stat st {};
    return look(path, st) && S_ISDIR(st.st_mode);
}

// Devices, pipes and other kinds of entry count as not there.
bool FileSystem::exists(std::string_view path) const {
    struct stat st {};
    return look(path, st) && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// -1 stands for absence and for refusal alike; look_error_ tells them apart.
std::int64_t FileSystem::file_size(std::string_view path) const {
    struct stat st {};
    if (!look(path, st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<FileSystem::FoundFile> FileSystem::find_file(std::string_view path) const {
    struct stat st {};
    std::string host;
    if (!look(path, st, &host) || !S_ISREG(st.st_mode)) return std::nullopt;
    return FoundFile{std::move(host), static_cast<std::int64_t>(st.st_size)};
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------
bool FileSystem::fail(int err) {
    // A zero error becomes EIO, so last_error_ is never 0 after a failure. The constant false lets
    // callers write return fail(err).
    last_error_ = err ? err : EIO;
    return false;
}

bool FileSystem::ok() {
    last_error_ = 0;
    return true;
}

// fs.h spells the numbers out, so as not to include <cerrno> into every user of the layer.
static_assert(ENOENT == 2 && ENOTDIR == 20 && EBUSY == 16 && ETXTBSY == 26);

namespace {
// FERASE of a mapped path: 0, or the error number it fails with; a file in use (is_held) fails
// with EBUSY or ETXTBSY.
int erase_mapped(const Mapped& m) {
    // The order of checks is: lstat, so a link is judged and unlinked as a link; a folder gives
    // EISDIR; a read-only regular file gives EACCES; a file held by a table open gives that
    // number; a running program gives ETXTBSY. The seam is asked only once all of these have
    // passed.
    struct stat st {};
    if (!lstat_mapped(m, st)) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode) && is_read_only(st)) return EACCES;
    // Not waited for: the callers repeat an erase for longer than a closed open can linger.
    if (S_ISREG(st.st_mode))
        if (const int held = io::held_by_table_open(m.host, false)) return held;
    if (io::executed_by_running_process(m.host, st)) return ETXTBSY;
    if (int err = enter(Op::Erase, m.host)) return err;
    // Built before the unlink, so the file is still held when its name goes; it is let go when
    // this object leaves scope.
    io::ReleasedAfter release(m.host);
    if (::unlink(m.host.c_str()) != 0) return errno;
    return 0;
}
}  // namespace

bool FileSystem::erase(std::string_view path) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT);
    if (int err = erase_mapped(*m)) return fail(err);
    return ok();
}

// Three outcomes: nullopt when there is nothing to erase (no match, no mapping, absent, or not a
// regular file), true when erased, false on failure with last_error_ set.
std::optional<bool> FileSystem::erase_file(std::string_view path) {
    if (has_wildcard(split_mask(path).second)) {
        if (!file_exists(path)) return std::nullopt;
        return erase(path);
    }
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return std::nullopt;
    // The seam's look comes first, as for any look, and its refusal fails the erase rather than
    // passing for absence.
    if (int err = enter(Op::Look, m->host)) return fail(err);
    struct stat st {};
    if (!stat_mapped(*m, st)) {
        // Only a name the host says is not there has nothing to erase.
        if (is_absence(errno)) return std::nullopt;
        return fail(errno);
    }
    // A folder or other non-regular entry is reported as nothing to erase, not as a failure.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    if (int err = erase_mapped(*m)) return fail(err);
    return ok();
}

bool FileSystem::rename(std::string_view from, std::string_view to) {
    auto src_m = map_path(drives_, kit_, from, names_.get());
    auto dst = map_path(drives_, kit_, to, names_.get());
    if (!src_m || !dst) return fail(ENOENT);
    const std::string* src = &src_m->host;
    struct stat st {};
    // lstat, so a link is renamed as the link itself. The held check is made only for a regular
    // file, and it waits through the in-use pauses.
    if (!lstat_mapped(*src_m, st)) return fail(errno);
    if (S_ISREG(st.st_mode))
        if (const int held = io::held_by_table_open(*src)) return fail(held);
    if (io::executed_by_running_process(*src, st)) return fail(ETXTBSY);
    std::string target = dst->host;
    // An equal host path means both names map to one entry. For example, DATA.DBF renamed to
    // data.dbf becomes the parent joined with "data.dbf"; when even that is unchanged, nothing is
    // done.
    if (target == *src) {
        // The new name differs from the old in case only: the entry takes the new spelling.
        if (dst->written_last.empty()) return fail(EINVAL);
        target = join(parent_of(*src), dst->written_last);
        if (target == *src) return ok();
    } else if (::lstat(target.c_str(), &st) == 0) {
        return fail(EEXIST);
    }
    if (int err = enter(Op::Rename, *src)) return fail(err);
    // RENAME_NOREPLACE keeps a target made after the check above from being overwritten. Only
    // EINVAL or ENOSYS, which mean the flag is not supported, fall back to plain rename.
    if (::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err != EINVAL && err != ENOSYS) return fail(err);
        // A host file system without the no-replace flag; the test above stands in for it.
        if (::rename(src->c_str(), target.c_str()) != 0) return fail(errno);
    }
    return ok();
}

namespace {
// Copies every byte from one descriptor to another: 0, or the error number of the read or write
// that failed, with *reading telling which. Each read is told to the fault seam as a read through
// the source's open (seen).
// `size` is what the source held when it was opened: a read that ends before it was cut short, and
// a copy short of it is no copy.
int pump(int in, int out, const std::string& out_host, int seen, std::uint64_t size, bool* reading) {
    // Data moves through a 64 KiB buffer on the stack, and writes go at the output descriptor's
    // current position.
    char buf[65536];
    std::uint64_t copied = 0;
    for (;;) {
        *reading = true;
        ReadCut cut = ReadCut::none;
        // The seam is asked before every read and may shorten it; a cut that asks for 0 bytes
        // looks like the end, which early_end then judges. For example, with size 100000, a second
        // read ending at 65536 returns EIO.
        if (int err = enter_read(seen, &cut, "read copy")) return err;
        const std::size_t ask = bytes_asked(cut, sizeof buf);
        ssize_t n = ask == 0 ? 0 : ::read(in, buf, ask);
        if (n == 0) return io::early_end(copied, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno ? errno : EIO;
        }
        copied += static_cast<std::uint64_t>(n);
        *reading = false;
        if (int err = io::write_all(out, buf, static_cast<std::size_t>(n), std::nullopt, out_host)) return err;
    }
}
}  // namespace

// copy_source_failed_ starts true, becomes false once the source is known to be a regular file,
// and is true again if the source cannot be opened or read. A destination that cannot be mapped is
// blamed on the destination only after the source has passed.
bool FileSystem::copy_file(std::string_view from, std::string_view to) {
    copy_source_failed_ = true;
    auto src_m = map_path(drives_, kit_, from, names_.get());
    if (!src_m) return fail(ENOENT);
    auto dst_m = map_path(drives_, kit_, to, names_.get());
    const std::string* src = &src_m->host;
    struct stat sst {};
    if (!stat_mapped(*src_m, sst)) return fail(errno);
    if (!S_ISREG(sst.st_mode)) return fail(S_ISDIR(sst.st_mode) ? EISDIR : EACCES);
    copy_source_failed_ = false;
    if (!dst_m) return fail(ENOENT);
    const std::string* dst = &dst_m->host;
    struct stat dst_st {};
    if (stat_mapped(*dst_m, dst_st)) {
        if (S_ISDIR(dst_st.st_mode)) return fail(EISDIR);
        if (!S_ISREG(dst_st.st_mode) || is_read_only(dst_st)) return fail(EACCES);
        if (io::executed_by_running_process(*dst, dst_st)) return fail(ETXTBSY);
        // Copying a file onto itself would empty it.
        if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return fail(EINVAL);
    }
    // The seam's copy is asked under the destination's path before either file is opened.
    if (int err = enter(Op::Copy, *dst)) return fail(err);
    // The source is opened and read as any existing file is, so a host that refuses to let it be
    // read is met here too, and the failure is the source's.
    int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
    int seen = 0;
    if (in >= 0) {
        // A refusal by the seam closes the source and is passed on through errno, so the branch
        // below reports it as the source's failure.
        if (int err = enter_open(*src, seen)) {
            ::close(in);
            errno = err;
            in = -1;
        }
    }
    if (in < 0) {
        copy_source_failed_ = true;
        return fail(errno);
    }
    // O_TRUNC empties an existing destination at once.
    int out = ::open(dst->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        leave_open(seen);
        return fail(err);
    }
    bool reading = false;
    struct stat opened {};
    // A failed fstat of the opened source counts as a read failure.
    int err = ::fstat(in, &opened) == 0 ? 0 : (errno ? errno : EIO);
    if (err != 0) reading = true;
    else
        err = pump(in, out, *dst, seen, static_cast<std::uint64_t>(std::max(opened.st_size, sst.st_size)), &reading);
    if (err == 0) {
        // The DOS attribute value is copied when the source has one that fits in 256 bytes;
        // otherwise it is removed from the destination. The results of these calls, and of
        // futimens and fchmod, are not checked.
        char xa[256];
        ssize_t n = ::fgetxattr(in, kDosAttrib, xa, sizeof xa);
        if (n > 0)
            ::fsetxattr(out, kDosAttrib, xa, static_cast<std::size_t>(n), 0);
        else
            ::fremovexattr(out, kDosAttrib);
        // Access and modification times come from the source's first stat; the mode keeps the
        // permission, setuid, setgid and sticky bits.
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, sst.st_mode & 07777);
    }
    ::close(in);
    leave_open(seen);
    // A failed close of the destination is counted as the copy's error when nothing failed before
    // it.
    if (::close(out) != 0 && err == 0) err = errno ? errno : EIO;
    // On any failure the destination is unlinked, including a file that existed before and was
    // already emptied by the open.
    if (err != 0) {
        copy_source_failed_ = reading;
        // Windows leaves no half copy behind either.
        ::unlink(dst->c_str());
        return fail(err);
    }
    return ok();
}

std::optional<std::string> FileSystem::read_whole(std::string_view path) {
    int h = open(path, OpenMode::Read);
    // A failed open returns -1; any value of 0 or less is taken as failure.
    if (h <= 0) return std::nullopt;
    long long n = size(h);
    std::string data;
    if (n > 0) {
        data.resize(static_cast<std::size_t>(n));
        long got = read(h, data.data(), static_cast<long>(n));
        if (got < 0) {
            // Saved because close resets last_error_; fail puts the read's error back.
            int err = last_error_;
            close(h);
            fail(err);
            return std::nullopt;
        }
        // The string is shrunk to what was actually read, since the read may stop at an early end.
        data.resize(static_cast<std::size_t>(got));
    }
    close(h);
    ok();
    return data;
}

bool FileSystem::write_whole(std::string_view path, std::string_view bytes, bool* made) {
    // *made turns true once create succeeds, so the caller knows a file now stands at the path,
    // emptied or new, even when the write then fails.
    if (made) *made = false;
    int h = create(path);
    if (h <= 0) return false;
    if (made) *made = true;
    long n = write(h, bytes);
    // Saved before close can overwrite it. A short write with no error recorded is reported as
    // ENOSPC.
    int err = last_error_;
    bool closed = close(h);
    if (n != static_cast<long>(bytes.size())) return fail(err ? err : ENOSPC);
    return closed;
}

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------
bool FileSystem::make_folder(std::string_view path, std::string* host) {
    auto h = host_path(path);
    if (!h) return fail(ENOENT);
    if (int err = enter(Op::MakeFolder, *h)) return fail(err);
    // A folder that already exists fails with EEXIST, and the host path is handed out only on
    // success.
    if (::mkdir(h->c_str(), 0777) != 0) return fail(errno);
    if (host) *host = std::move(*h);
    return ok();
}

bool FileSystem::remove_folder(std::string_view path) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT);
    const std::string* h = &m->host;
    struct stat st {};
    // lstat, so a link to a folder gives ENOTDIR instead of removing the folder it points to.
    if (!lstat_mapped(*m, st)) return fail(errno);
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    if (int err = enter(Op::RemoveFolder, *h)) return fail(err);
    io::ReleasedAfter release(*h);
    if (::rmdir(h->c_str()) != 0) return fail(errno);
    return ok();
}

namespace {
// Removes what lies under host (never following a link); the first error number, 0 when all went.
int remove_under(const std::string& host) {
    // Names are gathered and the DIR closed before anything is removed, so no listing stays open
    // across the removals or the recursion.
    DIR* d = ::opendir(host.c_str());
    if (!d) return errno;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    int first = 0;
    for (const auto& n : names) {
        std::string p = join(host, n);
        struct stat st {};
        // An entry that cannot be lstat'ed, for example one already gone, is skipped without an
        // error.
        if (::lstat(p.c_str(), &st) != 0) continue;
        int err = 0;
        // A folder is emptied first and removed only when that succeeded; a link is never
        // followed, since lstat never reports one as a folder.
        if (S_ISDIR(st.st_mode)) {
            err = remove_under(p);
            if (!err) err = enter(Op::RemoveFolder, p);
            if (!err) {
                io::ReleasedAfter release(p);
                if (::rmdir(p.c_str()) != 0) err = errno;
            }
        } else {
            err = io::executed_by_running_process(p, st) ? ETXTBSY : enter(Op::Erase, p);
            if (!err) {
                io::ReleasedAfter release(p);
                if (::unlink(p.c_str()) != 0) err = errno;
            }
        }
        // Removal goes on after an error, and the first error is the one returned.
        if (err && !first) first = err;
    }
    return first;
}
}  // namespace

bool FileSystem::remove_tree(std::string_view path) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT);
    const std::string* h = &m->host;
    struct stat st {};
    if (!lstat_mapped(*m, st)) {
        // A tree that is already missing counts as removed; only ENOENT is taken so, and other
        // failures of the look are reported.
        if (errno == ENOENT) return ok();
        return fail(errno);
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    int err = remove_under(*h);
    if (!err) err = enter(Op::RemoveFolder, *h);
    if (!err) {
        io::ReleasedAfter release(*h);
        if (::rmdir(h->c_str()) != 0) err = errno;
    }
    return err ? fail(err) : ok();
}

// ---------------------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------------------
int FileSystem::add_handle(int fd, std::string host, bool existing) {
    // The seam is told of the open; if it refuses, the descriptor is closed here and -1 is
    // returned, with last_error_ set through the comma expression.
    int seen = 0;
    if (const int err = enter_open(host, seen, existing)) {
        ::close(fd);
        return fail(err), -1;
    }
    // Handle numbers only increase for the life of this object, so a closed number is never handed
    // out again.
    int h = next_handle_++;
    struct stat st {};
    // Only an existing file records its size at the open, which reads must then reach; a created
    // file starts at 0 and is raised by writes and size calls.
    const std::uint64_t known = existing && ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    handles_[h] = Handle{fd, std::move(host), seen, known};
    ok();
    return h;
}

FileSystem::Handle* FileSystem::handle_of(int handle) {
    auto it = handles_.find(handle);
    // An unknown or already closed handle fails with EBADF.
    if (it == handles_.end()) {
        fail(EBADF);
        return nullptr;
    }
    return &it->second;
}

int FileSystem::open(std::string_view path, OpenMode mode) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT), -1;
    const std::string* h = &m->host;
    struct stat st {};
    if (!stat_mapped(*m, st)) return fail(errno), -1;
    if (S_ISDIR(st.st_mode)) return fail(EISDIR), -1;
    // A pipe or a device would block or misbehave; the system only ever means plain files.
    if (!S_ISREG(st.st_mode)) return fail(EACCES), -1;
    // The read-only and running-program checks apply only to opens that write.
    if (mode != OpenMode::Read && is_read_only(st)) return fail(EACCES), -1;
    if (mode != OpenMode::Read && io::executed_by_running_process(*h, st)) return fail(ETXTBSY), -1;
    // What a held write keeps back of this file is out before it is opened.
    if (int err = io::write_out_held_quietly()) return fail(err), -1;
    // OpenMode maps to Read → O_RDONLY, Write → O_WRONLY, and anything else to O_RDWR.
    int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
    int fd = ::open(h->c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(errno), -1;
    return add_handle(fd, *h, true);
}

int FileSystem::create(std::string_view path) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT), -1;
    const std::string* h = &m->host;
    struct stat st {};
    // An existing target must be a writable regular file that no running process executes before
    // it is truncated.
    if (stat_mapped(*m, st)) {
        if (S_ISDIR(st.st_mode)) return fail(EISDIR), -1;
        if (!S_ISREG(st.st_mode) || is_read_only(st)) return fail(EACCES), -1;
        if (io::executed_by_running_process(*h, st)) return fail(ETXTBSY), -1;
    }
    if (int err = enter(Op::Create, *h)) return fail(err), -1;
    int fd = ::open(h->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno), -1;
    // Passed as not existing, so the seam counts no open and its known size starts at 0.
    return add_handle(fd, *h, false);
}

long FileSystem::read(int handle, char* buffer, long count) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    // The seam is asked once per call, and its cut shortens only the first host read;
    // std::exchange clears the cut so later rounds ask for the full rest.
    if (count < 0) return fail(EINVAL), -1;
    if (int err = io::write_out_held_quietly()) return fail(err), -1;
    ReadCut cut = ReadCut::none;
    if (int err = enter_read(hd->seen, &cut, "read file")) return fail(err), -1;
    long total = 0;
    // The loop keeps reading after short reads until count bytes have arrived or the file ends.
    while (total < count) {
        const auto rest = static_cast<std::size_t>(count - total);
        // The seam may answer the first call short, as a host may answer any.
        const std::size_t ask = total == 0 ? bytes_asked(std::exchange(cut, ReadCut::none), rest) : rest;
        ssize_t n = ask == 0 ? 0 : ::read(hd->fd, buffer + total, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno), -1;
        }
        // The position at the end is compared with the known size: with known 1000, an end at 600
        // fails with EIO, while an end at 1000 returns the bytes read so far.
        if (n == 0) {
            // The end of the file, unless it held more: a read cut short is no end.
            const off_t at = ::lseek(hd->fd, 0, SEEK_CUR);
            if (at < 0) return fail(errno), -1;
            if (int err = io::early_end(static_cast<std::uint64_t>(at), hd->known)) return fail(err), -1;
            break;
        }
        total += n;
    }
    ok();
    return total;
}

// With count 1000000, size 300 and position 100, only 200 bytes are allocated. An unknown handle
// keeps the count and then fails in read, giving an empty string.
std::string FileSystem::read(int handle, long count) {
    // No more room than the file has left, however large the count asked for.
    long room = count > 0 ? count : 0;
    if (Handle* hd = handles_.count(handle) ? &handles_[handle] : nullptr) {
        struct stat st {};
        off_t pos = ::lseek(hd->fd, 0, SEEK_CUR);
        if (::fstat(hd->fd, &st) == 0 && S_ISREG(st.st_mode) && pos >= 0)
            room = std::min<long>(room, std::max<long>(0, static_cast<long>(st.st_size - pos)));
    }
    std::string out(static_cast<std::size_t>(room), '\0');
    long n = read(handle, out.data(), room);
    // A failed read gives an empty string, with the error left in last_error_.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

long FileSystem::write(int handle, std::string_view bytes) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    // The seam is asked once per call, and write_all then handles retries and waits for space.
    if (int err = enter(Op::Write, hd->host)) return fail(err), -1;
    std::size_t total = 0;
    // known is raised to the position after the write even when it failed, since the bytes before
    // the error did go out.
    const int err = io::write_all(hd->fd, bytes.data(), bytes.size(), std::nullopt, hd->host, &total);
    // What this handle wrote is the file's, for its reads to reach.
    if (const off_t at = ::lseek(hd->fd, 0, SEEK_CUR); at > 0)
        hd->known = std::max(hd->known, static_cast<std::uint64_t>(at));
    // What went before an error is written; the count says how much.
    if (err != 0)
        fail(err);
    else
        ok();
    // The count is returned on failure too; last_error_ tells whether everything went.
    return static_cast<long>(total);
}

long long FileSystem::seek(int handle, long long offset, SeekFrom from) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    if (int err = enter(Op::Seek, hd->host)) return fail(err), -1;
    int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(hd->fd, static_cast<off_t>(offset), whence);
    if (pos < 0) return fail(errno), -1;
    ok();
    return static_cast<long long>(pos);
}

// The size seen here raises known, so later reads must reach it; a file grown by another program
// is then held to its new size.
long long FileSystem::size(int handle) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    struct stat st {};
    if (::fstat(hd->fd, &st) != 0) return fail(errno), -1;
    hd->known = std::max(hd->known, static_cast<std::uint64_t>(st.st_size));
    ok();
    return static_cast<long long>(st.st_size);
}

bool FileSystem::close(int handle) {
    Handle* hd = handle_of(handle);
    if (!hd) return false;
    // The seam is asked first, but the descriptor is closed and the handle dropped whatever it
    // answers.
    int err = enter(Op::Close, hd->host);
    // The descriptor goes in every case, as a failed close releases it on the host too.
    int rc = ::close(hd->fd);
    // errno is saved before leave_open can change it. A refusal by the seam is reported ahead of
    // the host's close error.
    int close_err = errno;
    leave_open(hd->seen);
    handles_.erase(handle);
    if (err) return fail(err);
    if (rc != 0) return fail(close_err);
    return ok();
}

// A function-local static, built on the first call and kept until the process exits, so that every
// caller shares one drive map and one handle table.
FileSystem& host_file_system() {
    static FileSystem fs;
    return fs;
}

}  // namespace qrv::fs
