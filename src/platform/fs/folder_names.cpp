// The names of listed folders, kept while the host reports no change in them (see folder_names.h).
#include "platform/fs/folder_names.h"

#include <dirent.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/fs/fs.h"
#include "platform/text/codepage.h"

namespace qrv::fs {

FolderNames::~FolderNames() {
    if (notify >= 0) ::close(notify);
}

using namespace detail;

namespace {
constexpr std::uint32_t kNameChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A forked child shares the parent's watch descriptor, so reading its reports there would take
// them from the parent: each process generation starts afresh.
std::atomic<unsigned> process_generation{1};

void forked_child() { process_generation.fetch_add(1); }

unsigned current_generation() {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, forked_child) == 0;
    (void)registered;
    return process_generation.load();
}

// File systems whose every change passes through this host, so that its watch reports them all.
bool local_file_system(int fd) {
    struct statfs sf {};
    if (::fstatfs(fd, &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC: return true;
        default: return false;
    }
}

void forget_all(FolderNames& k) {
    for (auto& [dir, f] : k.folders)
        if (f.watch >= 0) ::inotify_rm_watch(k.notify, f.watch);
    k.folders.clear();
}

// Forgets one folder's names, and its watch unless another kept path leads to the same folder.
void forget(FolderNames& k, std::unordered_map<std::string, FolderNames::Folder>::iterator it) {
    const int watch = it->second.watch;
    k.folders.erase(it);
    for (const auto& [dir, f] : k.folders)
        if (f.watch == watch) return;
    ::inotify_rm_watch(k.notify, watch);
}

// Takes the host's reports so far and drops the names of every folder they concern.
void take_reports(FolderNames& k) {
    if (k.generation != current_generation()) {
        if (k.notify >= 0) ::close(k.notify);
        k.notify = -1;
        k.folders.clear();
        k.generation = current_generation();
        return;
    }
    if (k.notify < 0 || k.folders.empty()) return;
    alignas(struct inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(k.notify, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            // Reports that cannot be read any more: nothing kept can be trusted.
            forget_all(k);
            ::close(k.notify);
            k.notify = -1;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            // A folder removed or moved away goes with its watch; a name made or removed in it
            // is made or removed among its kept names.
            const bool gone = e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
            const bool made = e->mask & (IN_CREATE | IN_MOVED_TO);
            const bool removed = e->mask & (IN_DELETE | IN_MOVED_FROM);
            const std::string name = e->len > 0 ? std::string(e->name) : std::string();
            if (e->mask & IN_Q_OVERFLOW) {
                forget_all(k);
            } else {
                for (auto it = k.folders.begin(); it != k.folders.end();) {
                    FolderNames::Folder& f = it->second;
                    if (f.watch != e->wd) {
                        ++it;
                    } else if (gone) {
                        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(k.notify, e->wd);
                        it = k.folders.erase(it);
                    } else {
                        if (f.listed && (name.empty() || !(made || removed))) {
                            f.listed = false;  // a report this does not understand
                            f.by_upper.clear();
                            f.subfolders.clear();
                        } else if (f.listed && made) {
                            f.by_upper[folded(name)].insert(name);
                            if (e->mask & IN_ISDIR)
                                f.subfolders.insert(name);
                            else
                                f.subfolders.erase(name);
                        } else if (f.listed) {
                            auto slot = f.by_upper.find(folded(name));
                            if (slot != f.by_upper.end() && slot->second.erase(name) && slot->second.empty())
                                f.by_upper.erase(slot);
                            f.subfolders.erase(name);
                        }
                        ++it;
                    }
                }
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
        // The host hands out every waiting report that fits: with room left for the largest one,
        // none was waiting, and asking again would only be told so.
        if (static_cast<std::size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
    }
}

// Starts the watch of the open folder d; -1 when its names cannot be kept.
int watch_folder(FolderNames& k, DIR* d) {
    const int fd = ::dirfd(d);
    if (!local_file_system(fd)) return -1;
    if (k.generation != current_generation()) take_reports(k);
    if (k.notify < 0) k.notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (k.notify < 0) return -1;
    // Through the descriptor, so that the watch is on the very folder being listed.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::inotify_add_watch(k.notify, self.c_str(), kNameChanges);
}

// Whether stat st is of the very folder whose names f keeps.
bool same_folder(const FolderNames::Folder& f, const struct stat& st) { return st.st_dev == f.dev && st.st_ino == f.ino; }

}  // namespace

namespace detail {

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A host name in 852 upper case; plain ASCII names (most of them) without converting them.
std::string folded(const std::string& host_name) {
    if (!ascii(host_name)) return text::upper852(text::utf8_to_cp852(host_name));
    std::string up = host_name;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return up;
}

// The kept names of dir, when they are kept and the path still leads to the very folder they were
// taken from (after the host's reports so far); null otherwise. dir_st: what stat said of dir a
// moment ago, when the caller knows it.
const FolderNames::Folder* kept_folder(FolderNames& k, const std::string& dir, const struct stat* dir_st) {
    take_reports(k);
    auto it = k.folders.find(dir);
    if (it == k.folders.end() || !it->second.listed) return nullptr;
    struct stat now {};
    if (!dir_st) dir_st = ::stat(dir.c_str(), &now) == 0 ? &now : nullptr;
    if (!dir_st || !same_folder(it->second, *dir_st)) return nullptr;
    it->second.used = ++k.clock;
    return &it->second;
}

// Whether the kept names are of folders only (or none at all): a listing of plain files is empty.
bool only_subfolders(const FolderNames::Folder& f) {
    // Every upper-case form stands for one name at least.
    if (f.by_upper.size() > f.subfolders.size()) return false;
    for (const auto& [upper, names] : f.by_upper)
        for (const auto& n : names)
            if (f.subfolders.count(n) == 0) return false;
    return true;
}

// Starts keeping the names of the folder dir, open as d, which the caller then reads whole: the
// watch stands before the first name is read, so that no change made meanwhile goes unseen. The
// watch, or -1 when the names cannot be kept; st: the folder's identity.
int begin_keeping(FolderNames& k, const std::string& dir, DIR* d, struct stat& st) {
    if (::fstat(::dirfd(d), &st) != 0) return -1;
    auto it = k.folders.find(dir);
    // A watch of this very folder that has stood since before this listing serves on.
    if (it != k.folders.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) return it->second.watch;
    if (it != k.folders.end()) {
        forget(k, it);
    } else if (k.folders.size() >= kKeptFolders) {
        // The folder looked at longest ago makes way: a run works in a few folders at a time.
        forget(k, std::min_element(k.folders.begin(), k.folders.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    }
    return watch_folder(k, d);
}

// Keeps the names read whole from the folder begin_keeping watches.
void end_keeping(FolderNames& k, const std::string& dir, const struct stat& st, int watch, KeptNames names,
                 std::unordered_set<std::string> subfolders) {
    FolderNames::Folder& f = k.folders[dir];
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.watch = watch;
    f.used = ++k.clock;
    f.listed = names.size() <= kKeptNames;
    f.by_upper.clear();
    f.subfolders.clear();
    if (f.listed) {
        f.by_upper = std::move(names);
        f.subfolders = std::move(subfolders);
    }
    // A change made while the folder was being read is reported by now and applied: reports of
    // changes the listing already saw leave the names as they are.
    take_reports(k);
}

// The entry of dir equal to name852 without regard to case; empty when none. dir_st: what stat
// said of dir a moment ago, when the caller knows it.
std::string find_ci(FolderNames* kept, const std::string& dir, const std::string& name852,
                    const struct stat* dir_st, int* refused) {
    if (refused) *refused = 0;
    const std::string want = text::upper852(name852);
    if (kept) {
        if (const FolderNames::Folder* f = kept_folder(*kept, dir, dir_st)) {
            auto hit = f->by_upper.find(want);
            return hit == f->by_upper.end() ? std::string() : *hit->second.begin();
        }
    }
    std::string best;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // A folder the host will not let be listed tells nothing of another spelling.
        if (refused && !is_absence(errno)) *refused = errno != 0 ? errno : EIO;
        return best;
    }
    struct stat st {};
    const int watch = kept ? begin_keeping(*kept, dir, d, st) : -1;
    const bool keep = watch >= 0;
    KeptNames names;
    std::unordered_set<std::string> subfolders;
    // Most names in a folder are plain ASCII: those are told apart without converting them.
    const bool want_ascii = ascii(want);
    int cut = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            cut = errno;
            break;
        }
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (keep) {
            std::string key = folded(n);
            if (key == want && (best.empty() || n < best)) best = n;
            if (e->d_type == DT_DIR) subfolders.insert(n);
            names[std::move(key)].insert(std::move(n));
            continue;
        }
        if (ascii(n)) {
            if (!want_ascii || n.size() != want.size() ||
                !std::equal(n.begin(), n.end(), want.begin(),
                            [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; }))
                continue;
        } else if (text::upper852(text::utf8_to_cp852(n)) != want) {
            continue;
        }
        if (best.empty() || n < best) best = n;
    }
    ::closedir(d);
    if (keep) {
        end_keeping(*kept, dir, st, watch, std::move(names), std::move(subfolders));
        // A listing cut short keeps nothing: a name it did not reach would be taken for none.
        if (cut != 0) {
            FolderNames::Folder& f = kept->folders[dir];
            f.listed = false;
            f.by_upper.clear();
            f.subfolders.clear();
        }
    }
    if (cut != 0 && best.empty() && refused) *refused = cut;
    return best;
}

// Whether the kept names of dir, still the very folder at that path, hold name852; nullopt when
// that folder's names are not kept.
std::optional<bool> kept_has(FolderNames& k, const std::string& dir, const std::string& name852) {
    const FolderNames::Folder* f = kept_folder(k, dir);
    if (!f) return std::nullopt;
    return f->by_upper.count(text::upper852(name852)) > 0;
}

}  // namespace detail

}  // namespace qrv::fs
