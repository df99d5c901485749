// Looks, listings and whole reads at host paths through the fault seam (see host_files.h).
#include "platform/fs/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/fault_seam.h"
#include "platform/fs/file_handle.h"

namespace qrv::fs {

namespace {

int host_error() { return errno != 0 ? errno : EIO; }

}  // namespace

int look_host(const std::string& host, struct stat& st, bool follow_links) {
    if (const int err = detail::enter(Op::Look, host)) return err;
    const int r = follow_links ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
    return r == 0 ? 0 : host_error();
}

int list_host(const std::string& folder, std::vector<HostEntry>& entries) {
    entries.clear();
    if (const int err = detail::enter(Op::List, folder)) return err;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return host_error();
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            err = errno;
            break;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        HostEntry e{d->d_name, d->d_type == DT_LNK};
        if (d->d_type == DT_UNKNOWN) {
            // A file system that does not say what an entry is: asked of the entry itself.
            struct stat st {};
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (is_absence(errno)) continue;  // gone since it was listed
                err = host_error();
                break;
            }
            e.link = S_ISLNK(st.st_mode);
        }
        try {
            entries.push_back(std::move(e));
        } catch (...) {
            err = ENOMEM;
            break;
        }
    }
    ::closedir(dir);
    if (err != 0) entries.clear();
    return err;
}

int read_host_file(const std::string& host, std::string& bytes) {
    bytes.clear();
    const io::FileHandle f = io::FileHandle::open_existing(host, O_RDONLY);
    if (!f) return host_error();
    const auto size = f.size();
    if (!size) return host_error();
    try {
        bytes.resize(static_cast<std::size_t>(*size));
    } catch (...) {
        return ENOMEM;
    }
    // What the file holds up to the size it had when it was opened; an end met before it is a
    // read the host refused (errno 0 from a read cut short), never the end of the file.
    errno = 0;
    if (!bytes.empty() && !f.pread_all(bytes.data(), bytes.size(), 0)) {
        bytes.clear();
        return host_error();
    }
    return 0;
}

int lock_host(int fd, const std::string& host) {
    if (const int err = detail::enter(Op::Lock, host)) return err;
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return host_error();
    return 0;
}

}  // namespace qrv::fs
