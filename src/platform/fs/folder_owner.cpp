#include "platform/fs/folder_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/fs/fault_seam.h"
#include "platform/fs/fs.h"

namespace qrv::io {
namespace {

// The byte every owner locks; any one does, since nothing else locks this file.
constexpr std::uint64_t kOwnerByte = 0;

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

bool own_folder(const std::string& host) { return own_folder(host, {}); }

bool own_folder(const std::string& host, std::string_view note) {
    const std::string file = owner_file(host);
    if (!fs::note_mutation("create", file)) return false;
    FileHandle h = FileHandle::open(file, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (!h) return false;
    // Its lock is one of the run's, told to the fault seam under the mark's name.
    h.seen_as(file);
    // Between the creation and the lock another process may have taken the empty folder for a
    // dead one's: then it holds the lock, or has removed the file. The caller is told what the host
    // refused, not what the clean-up met.
    auto give_up = [&file] {
        const int refused = errno != 0 ? errno : EIO;
        ::unlink(file.c_str());
        errno = refused;
        return false;
    };
    struct stat st {};
    if (!h.lock(kOwnerByte, 1, LockKind::Exclusive)) return give_up();
    if (::fstat(h.get(), &st) != 0) return give_up();
    if (st.st_nlink == 0) {
        errno = EAGAIN;  // another process took it first
        return give_up();
    }
    if (!note.empty() && (!fs::note_mutation("write", file) || !h.pwrite_all(note.data(), note.size(), 0)))
        return give_up();
    owned()[file] = std::move(h);
    return true;
}

bool add_to_mark(const std::string& host, std::string_view text) {
    const std::string file = owner_file(host);
    auto it = owned().find(file);
    if (it == owned().end()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (::fstat(it->second.get(), &st) != 0) return false;
    if (!fs::note_mutation("write", file)) return false;
    return it->second.pwrite_all(text.data(), text.size(), static_cast<std::uint64_t>(st.st_size));
}

void let_go_of_folder(const std::string& host) { owned().erase(owner_file(host)); }

bool unmark_folder(const std::string& host) {
    const std::string file = owner_file(host);
    auto it = owned().find(file);
    if (it == owned().end()) return true;
    // Removed while still locked: whoever opened the file meanwhile finds it unlinked once it gets
    // the lock, and leaves the folder alone. A mark that stays keeps its lock, so that nobody takes
    // the folder for a dead run's while this one still decides what becomes of it.
    if (!fs::note_mutation("erase", file) || ::unlink(file.c_str()) != 0) return false;
    owned().erase(it);
    return true;
}

std::optional<TakenOver> take_over_folder(const std::string& host, int* refused) {
    int untold = 0;
    int& why = refused ? *refused : untold;
    why = 0;
    // What the host refused leaves the owner untold: never a dead one's, nor a folder without a mark.
    const auto refusal = [&why](int err) {
        why = err != 0 ? err : EIO;
        return std::nullopt;
    };
    const std::string file = owner_file(host);
    // Our own folder is alive while we hold it, which a lock of a second descriptor in this
    // process would not show.
    if (owned().count(file)) return std::nullopt;
    // A folder without the mark may be anybody's, the user's among them, whatever its name or
    // age: only a maker known to be gone gives its folder up.
    struct stat st {};
    if (const int err = fs::detail::enter(fs::Op::Look, file)) return refusal(err);
    if (::lstat(file.c_str(), &st) != 0) return fs::is_absence(errno) ? std::nullopt : refusal(errno);
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Read-write, for a lock that excludes the owner's. A mark gone since the look was taken away
    // by its owner.
    FileHandle h = FileHandle::open_existing(file, O_RDWR);
    if (!h) return fs::is_absence(errno) ? std::nullopt : refusal(errno);
    if (!h.lock(kOwnerByte, 1, LockKind::Exclusive)) return held_by_another_open(errno) ? std::nullopt : refusal(errno);
    // A mark its owner took away while this process waited names no folder to remove.
    if (::fstat(h.get(), &st) != 0) return refusal(errno);
    if (st.st_nlink == 0) return std::nullopt;
    // A note read in part could tell a filled folder for a plain work folder.
    std::string note;
    char buf[4096];
    long got = 0;
    while ((got = h.pread_some(buf, sizeof buf, note.size())) > 0) note.append(buf, static_cast<std::size_t>(got));
    if (got < 0) return refusal(errno);
    return TakenOver{std::move(h), std::move(note)};
}

}  // namespace qrv::io
