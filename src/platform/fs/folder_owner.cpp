#include "platform/fs/folder_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>

#include "platform/fs/fs.h"

namespace qrv::io {
namespace {

// The byte every owner locks; any one does, since nothing else locks this file.
constexpr std::uint64_t kOwnerByte = 0;
// How long a folder without an owner's mark must have stood unchanged to be taken for a dead one's:
// far beyond any run, and beyond any difference between a workstation's clock and its server's.
constexpr std::time_t kUnmarkedAge = 24 * 3600;

std::string owner_file(const std::string& host) {
    std::string f = host;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f + "/" + kOwnerFile;
}

// The marks this process holds, by folder. The lock lives with its descriptor, and the process is
// the owner, so the table is the process's: the engine is used from one thread.
std::map<std::string, FileHandle>& owned() {
    static std::map<std::string, FileHandle> marks;
    return marks;
}

}  // namespace

bool own_folder(const std::string& host) {
    const std::string file = owner_file(host);
    if (!fs::note_mutation("create", file)) return false;
    FileHandle h = FileHandle::open(file, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (!h) return false;
    // Between the creation and the lock another process may have taken the empty folder for a
    // dead one's: then it holds the lock, or has removed the file.
    struct stat st {};
    if (!h.lock(kOwnerByte, 1, LockKind::Exclusive) || ::fstat(h.get(), &st) != 0 || st.st_nlink == 0) {
        ::unlink(file.c_str());
        return false;
    }
    owned()[file] = std::move(h);
    return true;
}

void let_go_of_folder(const std::string& host) { owned().erase(owner_file(host)); }

std::optional<FileHandle> take_over_folder(const std::string& host) {
    const std::string file = owner_file(host);
    // Our own folder is alive while we hold it, which a lock of a second descriptor in this
    // process would not show.
    if (owned().count(file)) return std::nullopt;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        // Made before folders had owners, or its maker stopped between making it and marking it:
        // a folder that has not changed for a day is nobody's any more.
        struct stat dir {};
        if (::lstat(host.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return std::nullopt;
        if (std::time(nullptr) - dir.st_mtime < kUnmarkedAge) return std::nullopt;
        return FileHandle();
    }
    // Read-write, for a lock that excludes the owner's; a file that cannot be so opened leaves
    // the question open.
    FileHandle h = FileHandle::open(file, O_RDWR);
    if (!h || !h.lock(kOwnerByte, 1, LockKind::Exclusive)) return std::nullopt;
    return h;
}

}  // namespace qrv::io
