#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs/file_handle.h"
#include "platform/fs/held_writes.h"
#include "platform/text/codepage.h"

// ---------------------------------------------------------------------------------------------
// Held writes (see held_writes.h): the other piece of process-wide mutable state of this layer.
// ---------------------------------------------------------------------------------------------
namespace qrv::io {
namespace {
HeldWrites* holder = nullptr;
bool holding_refused = false;  // the test seam fs::refuse_held_writes
}  // namespace

bool hold_writes(HeldWrites* h) {
    if (holding_refused) return false;
    if (holder != h) write_out_held();
    holder = h;
    return true;
}

void write_out_held() {
    if (!holder) return;
    HeldWrites* h = holder;
    holder = nullptr;  // its own write passes the seam too, and must not come back here
    h->write_held(true);
}

int write_out_held_quietly() {
    if (!holder) return 0;
    HeldWrites* h = holder;
    holder = nullptr;
    return h->write_held(false);
}

void let_go(const HeldWrites* h) {
    if (holder == h) holder = nullptr;
}

}  // namespace qrv::io

namespace qrv::fs {

// ---------------------------------------------------------------------------------------------
// Fault injection
// ---------------------------------------------------------------------------------------------
namespace {

constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Noted) + 1;

const char* op_name(Op op) {
    switch (op) {
        case Op::Any: return "any";
        case Op::Mutation: return "mutation";
        case Op::Open: return "open";
        case Op::Create: return "create";
        case Op::Read: return "read";
        case Op::Write: return "write";
        case Op::Seek: return "seek";
        case Op::Close: return "close";
        case Op::Erase: return "erase";
        case Op::Rename: return "rename";
        case Op::Copy: return "copy";
        case Op::Attr: return "attr";
        case Op::MakeFolder: return "mkdir";
        case Op::RemoveFolder: return "rmdir";
        case Op::List: return "list";
        case Op::Noted: return "noted";
    }
    return "?";
}

bool is_mutation(Op op) {
    switch (op) {
        case Op::Create:
        case Op::Write:
        case Op::Erase:
        case Op::Rename:
        case Op::Copy:
        case Op::Attr:
        case Op::MakeFolder:
        case Op::RemoveFolder:
        case Op::Noted: return true;
        default: return false;
    }
}

struct Arm {
    Op kind;
    long from, to;  // fires while the count of its kind lies in [from, to]
    int error;
};

struct FaultState {
    std::array<long, kOpCount> seen{};
    std::vector<Arm> arms;
    MutationHook hook;
};

// The one mutable process-wide state of this layer (see the header).
FaultState& faults() {
    static FaultState state;
    return state;
}

// Counts one operation, calls the hook for a mutation; the error number an armed fault gives it,
// 0 when it may go on.
int enter(Op op, const std::string& host, const char* label = nullptr) {
    bool mutation = is_mutation(op);
    // Held writes go out before any other change, and before a read that might meet their file.
    // A failed one fails this operation with its error number: these operations report failure
    // by their result, and some run in destructors.
    if (op != Op::Noted && (mutation || op == Op::Open || op == Op::Read))
        if (int err = io::write_out_held_quietly()) return err;
    auto& f = faults();
    if (mutation && f.hook) f.hook(label ? label : op_name(op), host);
    ++f.seen[static_cast<std::size_t>(Op::Any)];
    ++f.seen[static_cast<std::size_t>(op)];
    if (mutation) ++f.seen[static_cast<std::size_t>(Op::Mutation)];
    for (auto it = f.arms.begin(); it != f.arms.end(); ++it) {
        bool counts = it->kind == Op::Any || it->kind == op || (it->kind == Op::Mutation && mutation);
        long n = f.seen[static_cast<std::size_t>(it->kind)];
        if (counts && n >= it->from && n <= it->to) {
            int err = it->error;
            if (n == it->to) f.arms.erase(it);
            return err;
        }
    }
    return 0;
}

}  // namespace

void fail_nth(Op kind, long n, int os_error, long times) {
    auto& f = faults();
    long at = f.seen[static_cast<std::size_t>(kind)] + n;
    f.arms.push_back({kind, at, at + std::max(times, 1L) - 1, os_error});
}

void set_mutation_hook(MutationHook hook) { faults().hook = std::move(hook); }

void refuse_held_writes(bool on) { io::holding_refused = on; }

void reset_faults() {
    io::holding_refused = false;
    auto& f = faults();
    f.arms.clear();
    f.hook = nullptr;
    f.seen.fill(0);
}

long operations_seen(Op kind) { return faults().seen[static_cast<std::size_t>(kind)]; }

bool note_mutation(const char* op, const std::string& host_path) {
    io::write_out_held();
    int err = enter(Op::Noted, host_path, op);
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// A character Windows refuses inside a name.
bool bad_name_char(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '*' || c == '?' || c == ':';
}

// A name a listing must not hand out.
bool refused_listing_name(std::string_view name852) {
    if (name852.empty()) return true;
    for (unsigned char c : name852)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == '*' || c == '?') return true;
    return false;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string trim_host(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string base_name(const std::string& host) {
    auto pos = host.find_last_of('/');
    return pos == std::string::npos ? host : host.substr(pos + 1);
}

std::string parent_of(const std::string& host) {
    auto pos = host.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return host.substr(0, pos);
}

// Wildcard match in 852 upper case: * any run, ? one character. "*.*" and "*" match every name,
// "*." the names without a dot.
bool glob(std::string_view mask, std::string_view name) {
    std::size_t m = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || text::upper852(static_cast<unsigned char>(mask[m])) ==
                                                      text::upper852(static_cast<unsigned char>(name[n])))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = n;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

bool mask_matches(std::string_view mask, std::string_view name) {
    if (mask == "*.*" || mask == "*") return true;
    if (mask == "*.") return name.find('.') == std::string_view::npos || name == "." || name == "..";
    return glob(mask, name);
}

// NTFS order: the character codes of the upper-case names; names equal so by their bytes.
bool listing_less(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char32_t ca = text::cp852_to_unicode(text::upper852(static_cast<unsigned char>(a[i])));
        char32_t cb = text::cp852_to_unicode(text::upper852(static_cast<unsigned char>(b[i])));
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

constexpr const char* kDosAttrib = "user.DOSATTRIB";
constexpr unsigned kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;

// The bits kept in "user.DOSATTRIB"; nullopt when it is absent or unreadable.
std::optional<unsigned> read_dos_xattr(const std::string& host) {
    char buf[256];
    ssize_t n = ::getxattr(host.c_str(), kDosAttrib, buf, sizeof buf - 1);
    if (n < 3) return std::nullopt;
    buf[n] = '\0';
    if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(buf + 2, &end, 16);
    if (end == buf + 2) return std::nullopt;
    return static_cast<unsigned>(v);
}

unsigned attrs_from(const struct stat& st, const std::string& host) {
    unsigned a = 0;
    bool folder = S_ISDIR(st.st_mode);
    if (folder) a |= kAttrFolder;
    if (!folder && (st.st_mode & 0222) == 0) a |= kAttrReadOnly;
    if (auto x = read_dos_xattr(host))
        a |= *x & kXattrBits;
    else if (!folder)
        a |= kAttrArchive;
    std::string base = base_name(host);
    if (!base.empty() && base[0] == '.' && base != "." && base != "..") a |= kAttrHidden;
    return a;
}

bool is_read_only(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0; }

void split_time(std::time_t t, rt::Date& date, std::string& time) {
    std::tm tm{};
    localtime_r(&t, &tm);
    date = rt::Date::from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    time = buf;
}

// Windows-form path cut into its parts.
struct Parsed {
    bool ok = false;
    char drive = 0;  // 0: relative to the kit
    std::vector<std::string> parts;  // 852, "." dropped, ".." kept for the walk
};

Parsed parse(std::string_view s) {
    Parsed p;
    if (s.empty()) return p;
    if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) return p;  // UNC
    std::string_view rest = s;
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
        p.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        rest = s.substr(2);
    } else if (is_sep(s[0])) {
        p.drive = 'C';
    }
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !is_sep(rest[j])) ++j;
        std::string_view part = rest.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (part != "..")
                for (unsigned char c : part)
                    if (bad_name_char(c)) return p;
            p.parts.emplace_back(part);
        }
        i = j + 1;
    }
    p.ok = true;
    return p;
}

}  // namespace

// Names of listed folders by their 852 upper case. A folder's names are kept only on a local
// file system, with the host watching the folder: every entry made, removed or renamed in it (by
// this process or any other) is reported with its name and applied to the kept names, in order; a
// folder removed or moved away, a path that leads to another folder, or lost reports drop them.
struct FolderNames {
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        int watch = -1;
        bool listed = false;  // by_upper holds the folder's names as they are now
        std::unordered_map<std::string, std::set<std::string>> by_upper;  // host names by bytes
        std::unordered_set<std::string> subfolders;  // the host names among them that are folders
        std::uint64_t used = 0;                      // when last looked at (FolderNames::clock)
    };
    int notify = -1;
    unsigned generation = 0;  // the process generation the descriptor belongs to
    std::unordered_map<std::string, Folder> folders;
    std::uint64_t clock = 0;
    // Folders a listing of plain files found without one: listed again, their names are kept, so
    // that the work folders emptied before and after many steps are told empty without being read.
    std::unordered_set<std::string> seen_empty;

    FolderNames() = default;
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;
    ~FolderNames() {
        if (notify >= 0) ::close(notify);
    }
};

namespace {
// Enough for the folders one routine works in at a time; a folder fuller than the limit is
// listed every time instead of held in memory.
constexpr std::size_t kKeptFolders = 16;
constexpr std::size_t kKeptNames = 8192;
constexpr std::uint32_t kNameChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and mapping
// ---------------------------------------------------------------------------------------------
DriveMap parse_drive_map(std::string_view spec) {
    DriveMap map;
    std::size_t i = 0;
    while (i <= spec.size()) {
        std::size_t j = spec.find(';', i);
        if (j == std::string_view::npos) j = spec.size();
        std::string_view e = spec.substr(i, j - i);
        if (e.size() >= 3 && e[1] == '=' && std::isalpha(static_cast<unsigned char>(e[0])))
            map[static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])))] = trim_host(std::string(e.substr(2)));
        i = j + 1;
    }
    return map;
}

std::string attr_text(unsigned a) {
    std::string s;
    if (a & kAttrReadOnly) s += 'R';
    if (a & kAttrHidden) s += 'H';
    if (a & kAttrSystem) s += 'S';
    if (a & kAttrFolder) s += 'D';
    if (a & kAttrArchive) s += 'A';
    return s;
}

FileSystem::FileSystem() {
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
        drives_['C'] = trim_host(data + "/qrv/drive_c");
        drives_['Z'] = "/";
    }
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    kit_ = cwd ? trim_host(cwd.get()) : ".";
    names_ = std::make_unique<FolderNames>();
}

FileSystem::FileSystem(DriveMap drives, std::string kit_folder)
    : kit_(trim_host(std::move(kit_folder))), names_(std::make_unique<FolderNames>()) {
    for (auto& [letter, root] : drives)
        drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = trim_host(root);
}

FileSystem::~FileSystem() {
    for (auto& [h, hd] : handles_) ::close(hd.fd);
}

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

namespace {
struct Mapped {
    std::string host;          // the whole path
    std::string written_last;  // the last component as written (UTF-8), empty when none
    // What lstat said of host while mapping it: st holds the entry when Found; Missing means
    // that nothing is there under that name (nor could stat find it).
    enum class Seen { NotLooked, Found, Missing } seen = Seen::NotLooked;
    struct stat st {};
};

// stat of the mapped path, taken from what the mapping saw when that answers it (errno set when
// nothing is there).
bool stat_mapped(const Mapped& m, struct stat& st) {
    if (m.seen == Mapped::Seen::Missing) {
        errno = ENOENT;
        return false;
    }
    if (m.seen == Mapped::Seen::Found && !S_ISLNK(m.st.st_mode)) {
        st = m.st;
        return true;
    }
    return ::stat(m.host.c_str(), &st) == 0;
}

// lstat of the mapped path, taken from what the mapping saw when that answers it (errno set when
// nothing is there).
bool lstat_mapped(const Mapped& m, struct stat& st) {
    if (m.seen == Mapped::Seen::Found) {
        st = m.st;
        return true;
    }
    if (m.seen == Mapped::Seen::Missing) {
        errno = ENOENT;
        return false;
    }
    return ::lstat(m.host.c_str(), &st) == 0;
}

// Whether stat st is of the very folder whose names f keeps.
bool same_folder(const FolderNames::Folder& f, const struct stat& st) { return st.st_dev == f.dev && st.st_ino == f.ino; }

// The kept names of dir, when they are kept and the path still leads to the very folder they were
// taken from (after the host's reports so far); null otherwise. dir_st: what stat said of dir a
// moment ago, when the caller knows it.
const FolderNames::Folder* kept_folder(FolderNames& k, const std::string& dir, const struct stat* dir_st = nullptr) {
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

using KeptNames = std::unordered_map<std::string, std::set<std::string>>;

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
                    const struct stat* dir_st = nullptr) {
    const std::string want = text::upper852(name852);
    if (kept) {
        if (const FolderNames::Folder* f = kept_folder(*kept, dir, dir_st)) {
            auto hit = f->by_upper.find(want);
            return hit == f->by_upper.end() ? std::string() : *hit->second.begin();
        }
    }
    std::string best;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return best;
    struct stat st {};
    const int watch = kept ? begin_keeping(*kept, dir, d, st) : -1;
    const bool keep = watch >= 0;
    KeptNames names;
    std::unordered_set<std::string> subfolders;
    // Most names in a folder are plain ASCII: those are told apart without converting them.
    const bool want_ascii = ascii(want);
    while (dirent* e = ::readdir(d)) {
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
    if (keep) end_keeping(*kept, dir, st, watch, std::move(names), std::move(subfolders));
    return best;
}

// Whether the kept names of dir, still the very folder at that path, hold name852; nullopt when
// that folder's names are not kept.
std::optional<bool> kept_has(FolderNames& k, const std::string& dir, const std::string& name852) {
    const FolderNames::Folder* f = kept_folder(k, dir);
    if (!f) return std::nullopt;
    return f->by_upper.count(text::upper852(name852)) > 0;
}

// rare: the name is seldom there (a marker file), so a folder whose names are kept is asked first,
// which settles a missing name without a look at it.
std::optional<Mapped> map_path(const DriveMap& drives, const std::string& kit, std::string_view path,
                               FolderNames* kept, bool rare = false) {
    Parsed p = parse(path);
    if (!p.ok) return std::nullopt;
    std::string root;
    std::vector<std::string> host_parts;
    if (p.drive) {
        auto it = drives.find(p.drive);
        if (it == drives.end()) return std::nullopt;
        root = it->second;
    } else {
        // Relative to the kit, whose own parents ".." may reach.
        root = kit.empty() || kit[0] != '/' ? kit : "/";
        std::size_t i = root == "/" ? 1 : kit.size();
        while (i < kit.size()) {
            std::size_t j = kit.find('/', i);
            if (j == std::string::npos) j = kit.size();
            if (j > i) host_parts.push_back(kit.substr(i, j - i));
            i = j + 1;
        }
    }
    Mapped m;
    // Nearly every path names something that exists as written: one look settles it. Most of the
    // rest name a missing or differently spelled entry of a folder that exists as written: a
    // second look at that folder leaves only the last component to look up.
    if (!p.parts.empty() && std::find(p.parts.begin(), p.parts.end(), "..") == p.parts.end()) {
        std::string folder = root;
        for (const auto& h : host_parts) folder = join(folder, h);
        for (std::size_t i = 0; i + 1 < p.parts.size(); ++i) folder = join(folder, text::cp852_to_utf8(p.parts[i]));
        m.written_last = text::cp852_to_utf8(p.parts.back());
        std::string whole = join(folder, m.written_last);
        if (rare && kept) {
            if (const auto has = kept_has(*kept, folder, p.parts.back()); has && !*has) {
                m.host = std::move(whole);
                m.seen = Mapped::Seen::Missing;
                return m;
            }
        }
        if (::lstat(whole.c_str(), &m.st) == 0) {
            m.host = std::move(whole);
            m.seen = Mapped::Seen::Found;
            return m;
        }
        struct stat folder_st {};
        if (::lstat(folder.c_str(), &folder_st) == 0) {
            std::string found = find_ci(kept, folder, p.parts.back(), S_ISLNK(folder_st.st_mode) ? nullptr : &folder_st);
            if (found.empty()) {
                m.host = std::move(whole);
                m.seen = Mapped::Seen::Missing;
            } else {
                m.host = join(folder, found);
            }
            return m;
        }
        m.written_last.clear();
    }
    std::size_t missing_from = std::string::npos;  // index in host_parts of the first missing part
    for (const auto& part : p.parts) {
        if (part == "..") {
            if (!host_parts.empty()) host_parts.pop_back();
            if (missing_from != std::string::npos && host_parts.size() <= missing_from) missing_from = std::string::npos;
            m.written_last.clear();
            continue;
        }
        std::string utf = text::cp852_to_utf8(part);
        m.written_last = utf;
        if (missing_from != std::string::npos) {
            host_parts.push_back(utf);
            continue;
        }
        std::string dir = root;
        for (const auto& h : host_parts) dir = join(dir, h);
        struct stat st {};
        if (::lstat(join(dir, utf).c_str(), &st) == 0) {
            host_parts.push_back(utf);
            continue;
        }
        std::string found = find_ci(kept, dir, part);
        if (!found.empty()) {
            host_parts.push_back(found);
        } else {
            missing_from = host_parts.size();
            host_parts.push_back(utf);
        }
    }
    m.host = root;
    for (const auto& h : host_parts) m.host = join(m.host, h);
    return m;
}
}  // namespace

std::optional<std::string> FileSystem::host_path(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return std::nullopt;
    return m->host;
}

std::optional<std::string> FileSystem::windows_path(std::string_view host_in, bool folder) const {
    std::string host = trim_host(std::string(host_in));
    if (host.empty() || host[0] != '/') return std::nullopt;
    char best = 0;
    std::size_t best_len = 0;
    for (const auto& [letter, root] : drives_) {
        bool under = root == "/" || host == root ||
                     (host.size() > root.size() && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/');
        std::size_t len = root == "/" ? 0 : root.size();
        if (under && (best == 0 || len > best_len)) {
            best = letter;
            best_len = len;
        }
    }
    if (!best) return std::nullopt;
    std::string rest = host.substr(best_len);
    std::string out = std::string(1, best) + ":";
    for (char c : text::utf8_to_cp852(rest)) out += c == '/' ? '\\' : c;
    if (out.size() <= 3) return std::string(1, best) + ":\\";
    if (folder) out += '\\';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------------------
namespace {
std::pair<std::string_view, std::string_view> split_mask(std::string_view s) {
    auto pos = s.find_last_of("\\/");
    if (pos != std::string_view::npos) return {s.substr(0, pos + 1), s.substr(pos + 1)};
    if (s.size() >= 2 && s[1] == ':') return {s.substr(0, 2), s.substr(2)};
    return {std::string_view{}, s};
}
bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }
}  // namespace

bool FileSystem::file_exists(std::string_view path) const {
    if (has_wildcard(split_mask(path).second)) {
        int err = 0;
        return !scan(path, "HS", err).empty();
    }
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    return m && stat_mapped(*m, st) && S_ISREG(st.st_mode);
}

bool FileSystem::rare_file_exists(std::string_view path) const {
    if (has_wildcard(split_mask(path).second)) return file_exists(path);
    auto m = map_path(drives_, kit_, path, names_.get(), true);
    struct stat st {};
    return m && stat_mapped(*m, st) && S_ISREG(st.st_mode);
}

bool FileSystem::folder_exists(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    return m && stat_mapped(*m, st) && S_ISDIR(st.st_mode);
}

bool FileSystem::exists(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    return m && stat_mapped(*m, st) && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

std::int64_t FileSystem::file_size(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    if (!m || !stat_mapped(*m, st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<FileSystem::FoundFile> FileSystem::find_file(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    if (!m || !stat_mapped(*m, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return FoundFile{std::move(m->host), static_cast<std::int64_t>(st.st_size)};
}

std::optional<unsigned> FileSystem::attributes(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    if (!m || !stat_mapped(*m, st)) return std::nullopt;
    return attrs_from(st, m->host);
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------
bool FileSystem::fail(int err) {
    last_error_ = err ? err : EIO;
    return false;
}

bool FileSystem::ok() {
    last_error_ = 0;
    return true;
}

namespace {
// FERASE of a mapped path: 0, or the error number it fails with.
int erase_mapped(const Mapped& m) {
    struct stat st {};
    if (!lstat_mapped(m, st)) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode) && is_read_only(st)) return EACCES;
    if (S_ISREG(st.st_mode) && io::held_by_table_open(m.host)) return EBUSY;
    if (int err = enter(Op::Erase, m.host)) return err;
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

std::optional<bool> FileSystem::erase_file(std::string_view path) {
    if (has_wildcard(split_mask(path).second)) {
        if (!file_exists(path)) return std::nullopt;
        return erase(path);
    }
    auto m = map_path(drives_, kit_, path, names_.get());
    struct stat st {};
    if (!m || !stat_mapped(*m, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    if (int err = erase_mapped(*m)) return fail(err);
    return ok();
}

bool FileSystem::rename(std::string_view from, std::string_view to) {
    auto src_m = map_path(drives_, kit_, from, names_.get());
    auto dst = map_path(drives_, kit_, to, names_.get());
    if (!src_m || !dst) return fail(ENOENT);
    const std::string* src = &src_m->host;
    struct stat st {};
    if (!lstat_mapped(*src_m, st)) return fail(errno);
    if (S_ISREG(st.st_mode) && io::held_by_table_open(*src)) return fail(EBUSY);
    std::string target = dst->host;
    if (target == *src) {
        // The new name differs from the old in case only: the entry takes the new spelling.
        if (dst->written_last.empty()) return fail(EINVAL);
        target = join(parent_of(*src), dst->written_last);
        if (target == *src) return ok();
    } else if (::lstat(target.c_str(), &st) == 0) {
        return fail(EEXIST);
    }
    if (int err = enter(Op::Rename, *src)) return fail(err);
    if (::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err != EINVAL && err != ENOSYS) return fail(err);
        // A host file system without the no-replace flag; the test above stands in for it.
        if (::rename(src->c_str(), target.c_str()) != 0) return fail(errno);
    }
    return ok();
}

namespace {
// Copies every byte from one descriptor to another; false on a short write or an error.
bool pump(int in, int out) {
    char buf[65536];
    io::SpaceRetry retry;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR || retry.again(errno)) continue;
                return false;
            }
            off += w;
        }
    }
}
}  // namespace

bool FileSystem::copy_file(std::string_view from, std::string_view to) {
    auto src_m = map_path(drives_, kit_, from, names_.get());
    auto dst_m = map_path(drives_, kit_, to, names_.get());
    if (!src_m || !dst_m) return fail(ENOENT);
    const std::string* src = &src_m->host;
    const std::string* dst = &dst_m->host;
    struct stat sst {};
    if (!stat_mapped(*src_m, sst)) return fail(errno);
    if (!S_ISREG(sst.st_mode)) return fail(S_ISDIR(sst.st_mode) ? EISDIR : EACCES);
    struct stat dst_st {};
    if (stat_mapped(*dst_m, dst_st)) {
        if (S_ISDIR(dst_st.st_mode)) return fail(EISDIR);
        if (!S_ISREG(dst_st.st_mode) || is_read_only(dst_st)) return fail(EACCES);
        // Copying a file onto itself would empty it.
        if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return fail(EINVAL);
    }
    if (int err = enter(Op::Copy, *dst)) return fail(err);
    int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno);
    int out = ::open(dst->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(err);
    }
    bool good = pump(in, out);
    int err = errno;
    if (good) {
        char xa[256];
        ssize_t n = ::fgetxattr(in, kDosAttrib, xa, sizeof xa);
        if (n > 0)
            ::fsetxattr(out, kDosAttrib, xa, static_cast<std::size_t>(n), 0);
        else
            ::fremovexattr(out, kDosAttrib);
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, sst.st_mode & 07777);
    }
    ::close(in);
    if (::close(out) != 0 && good) {
        good = false;
        err = errno;
    }
    if (!good) {
        // Windows leaves no half copy behind either.
        ::unlink(dst->c_str());
        return fail(err);
    }
    return ok();
}

bool FileSystem::change_attributes(std::string_view path, std::string_view change) {
    auto h = host_path(path);
    if (!h) return fail(ENOENT);
    struct stat st {};
    if (::stat(h->c_str(), &st) != 0) return fail(errno);
    unsigned set = 0, clear = 0;
    for (std::size_t i = 0; i < change.size(); ++i) {
        char sign = change[i];
        if (sign != '+' && sign != '-') return fail(EINVAL);
        if (++i >= change.size()) return fail(EINVAL);
        unsigned bit = 0;
        switch (std::toupper(static_cast<unsigned char>(change[i]))) {
            case 'R': bit = kAttrReadOnly; break;
            case 'H': bit = kAttrHidden; break;
            case 'S': bit = kAttrSystem; break;
            case 'A': bit = kAttrArchive; break;
            default: return fail(EINVAL);
        }
        (sign == '+' ? set : clear) |= bit;
        (sign == '+' ? clear : set) &= ~bit;
    }
    if (int err = enter(Op::Attr, *h)) return fail(err);
    bool folder = S_ISDIR(st.st_mode);
    auto chmod_ro = [&](bool ro) -> bool {
        if (folder) return true;
        mode_t mode = st.st_mode & 07777;
        mode_t want = ro ? (mode & ~mode_t(0222)) : ((mode & 0222) ? mode : (mode | S_IWUSR));
        return want == mode || ::chmod(h->c_str(), want) == 0;
    };
    // A user extended attribute needs write access: lift R first, put it on last.
    if ((clear & kAttrReadOnly) && !chmod_ro(false)) return fail(errno);
    auto current = read_dos_xattr(*h);
    unsigned before = current ? (*current & kXattrBits) : (folder ? 0u : unsigned(kAttrArchive));
    unsigned after = (before | (set & kXattrBits)) & ~(clear & kXattrBits);
    if (after != before) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", after);
        if (::setxattr(h->c_str(), kDosAttrib, buf, std::char_traits<char>::length(buf), 0) != 0) {
            int err = errno;
            bool unsupported = err == ENOTSUP || err == EOPNOTSUPP;
            // Without extended attributes nothing is hidden or system, so clearing them is done.
            if (!unsupported || (after & (kAttrHidden | kAttrSystem))) return fail(err);
        }
    }
    if ((set & kAttrReadOnly) && !chmod_ro(true)) return fail(errno);
    return ok();
}

std::optional<std::string> FileSystem::read_whole(std::string_view path) {
    int h = open(path, OpenMode::Read);
    if (h <= 0) return std::nullopt;
    long long n = size(h);
    std::string data;
    if (n > 0) {
        data.resize(static_cast<std::size_t>(n));
        long got = read(h, data.data(), static_cast<long>(n));
        if (got < 0) {
            int err = last_error_;
            close(h);
            fail(err);
            return std::nullopt;
        }
        data.resize(static_cast<std::size_t>(got));
    }
    close(h);
    ok();
    return data;
}

bool FileSystem::write_whole(std::string_view path, std::string_view bytes) {
    int h = create(path);
    if (h <= 0) return false;
    long n = write(h, bytes);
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
    if (::mkdir(h->c_str(), 0777) != 0) return fail(errno);
    if (host) *host = std::move(*h);
    return ok();
}

bool FileSystem::remove_folder(std::string_view path) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT);
    const std::string* h = &m->host;
    struct stat st {};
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
        if (::lstat(p.c_str(), &st) != 0) continue;
        int err = 0;
        if (S_ISDIR(st.st_mode)) {
            err = remove_under(p);
            if (!err) err = enter(Op::RemoveFolder, p);
            if (!err) {
                io::ReleasedAfter release(p);
                if (::rmdir(p.c_str()) != 0) err = errno;
            }
        } else {
            err = enter(Op::Erase, p);
            if (!err) {
                io::ReleasedAfter release(p);
                if (::unlink(p.c_str()) != 0) err = errno;
            }
        }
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

std::optional<std::string> FileSystem::scan_folder(std::string_view folder) const {
    if (folder.empty()) return kit_;
    if (folder.size() == 2 && folder[1] == ':') return host_path(std::string(folder) + "\\");
    return host_path(folder);
}

std::vector<DirEntry> FileSystem::scan(std::string_view folder_and_mask, std::string_view kinds, int& err) const {
    return scan_in(scan_folder(split_mask(folder_and_mask).first), folder_and_mask, kinds, err);
}

std::vector<DirEntry> FileSystem::scan_in(const std::optional<std::string>& dir, std::string_view folder_and_mask,
                                          std::string_view kinds, int& err) const {
    std::vector<DirEntry> out;
    err = 0;
    const std::string_view mask_in = split_mask(folder_and_mask).second;
    std::string mask = mask_in.empty() ? std::string("*.*") : std::string(mask_in);
    for (unsigned char c : mask)
        if (bad_name_char(c) && c != '*' && c != '?') {
            err = EINVAL;
            return out;
        }
    if (!dir) {
        err = ENOENT;
        return out;
    }
    auto has = [&](char k) {
        for (char c : kinds)
            if (std::toupper(static_cast<unsigned char>(c)) == k) return true;
        return false;
    };
    bool want_folders = has('D'), want_hidden = has('H'), want_system = has('S');
    FolderNames* kept = names_.get();
    // A folder whose kept names are of folders only has no plain file to list.
    if (kept && !want_folders) {
        const auto it = kept->folders.find(*dir);
        if (it != kept->folders.end() && it->second.listed && only_subfolders(it->second))
            if (const FolderNames::Folder* f = kept_folder(*kept, *dir); f && only_subfolders(*f)) return out;
    }
    DIR* d = ::opendir(dir->c_str());
    if (!d) {
        err = errno;
        return out;
    }
    // A folder found without plain files before is likely to be found so again: its names are
    // kept from now.
    struct stat dir_st {};
    const int watch = kept && kept->seen_empty.count(*dir) ? begin_keeping(*kept, *dir, d, dir_st) : -1;
    KeptNames names;
    std::unordered_set<std::string> subfolders;
    bool plain = false;  // an entry the host does not name a folder
    std::vector<DirEntry> found;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        plain = plain || e->d_type != DT_DIR;
        if (watch >= 0) {
            if (e->d_type == DT_DIR) subfolders.insert(n);
            names[folded(n)].insert(n);
        }
        std::string name852 = text::utf8_to_cp852(n);
        if (refused_listing_name(name852) || !mask_matches(mask, name852)) continue;
        // A folder the host names as one needs no look when folders are not wanted.
        if (!want_folders && e->d_type == DT_DIR) continue;
        std::string p = join(*dir, n);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode) && (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        unsigned a = attrs_from(st, p);
        if ((a & kAttrFolder) && !want_folders) continue;
        if ((a & kAttrHidden) && !want_hidden) continue;
        if ((a & kAttrSystem) && !want_system) continue;
        DirEntry entry;
        entry.name = std::move(name852);
        entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
        split_time(st.st_mtime, entry.date, entry.time);
        entry.attr = attr_text(a);
        found.push_back(std::move(entry));
    }
    ::closedir(d);
    if (watch >= 0) {
        end_keeping(*kept, *dir, dir_st, watch, std::move(names), std::move(subfolders));
    } else if (kept && !plain) {
        if (kept->seen_empty.size() >= kKeptFolders * 16) kept->seen_empty.clear();
        kept->seen_empty.insert(*dir);
    }
    std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) { return listing_less(a.name, b.name); });
    bool at_root = false;
    for (const auto& [letter, root] : drives_)
        if (trim_host(*dir) == root) at_root = true;
    if (want_folders && !at_root) {
        struct stat st {};
        for (const char* dots : {".", ".."}) {
            if (!mask_matches(mask, dots) || ::stat(join(*dir, dots).c_str(), &st) != 0) continue;
            DirEntry entry;
            entry.name = dots;
            split_time(st.st_mtime, entry.date, entry.time);
            entry.attr = "D";
            out.push_back(std::move(entry));
        }
    }
    for (auto& e : found) out.push_back(std::move(e));
    return out;
}

std::vector<DirEntry> FileSystem::list(std::string_view folder_and_mask, std::string_view kinds) {
    // The folder is mapped once, for the fault seam and the listing both.
    const auto dir = scan_folder(split_mask(folder_and_mask).first);
    if (int err = enter(Op::List, dir.value_or(std::string(folder_and_mask)))) {
        fail(err);
        return {};
    }
    int err = 0;
    auto out = scan_in(dir, folder_and_mask, kinds, err);
    if (err) fail(err); else ok();
    return out;
}

// ---------------------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------------------
int FileSystem::add_handle(int fd, std::string host) {
    int h = next_handle_++;
    handles_[h] = Handle{fd, std::move(host)};
    ok();
    return h;
}

FileSystem::Handle* FileSystem::handle_of(int handle) {
    auto it = handles_.find(handle);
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
    if (mode != OpenMode::Read && is_read_only(st)) return fail(EACCES), -1;
    if (int err = enter(Op::Open, *h)) return fail(err), -1;
    int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
    int fd = ::open(h->c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(errno), -1;
    return add_handle(fd, *h);
}

int FileSystem::create(std::string_view path) {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return fail(ENOENT), -1;
    const std::string* h = &m->host;
    struct stat st {};
    if (stat_mapped(*m, st)) {
        if (S_ISDIR(st.st_mode)) return fail(EISDIR), -1;
        if (!S_ISREG(st.st_mode) || is_read_only(st)) return fail(EACCES), -1;
    }
    if (int err = enter(Op::Create, *h)) return fail(err), -1;
    int fd = ::open(h->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno), -1;
    return add_handle(fd, *h);
}

long FileSystem::read(int handle, char* buffer, long count) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    if (count < 0) return fail(EINVAL), -1;
    if (int err = enter(Op::Read, hd->host)) return fail(err), -1;
    long total = 0;
    while (total < count) {
        ssize_t n = ::read(hd->fd, buffer + total, static_cast<std::size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno), -1;
        }
        if (n == 0) break;
        total += n;
    }
    ok();
    return total;
}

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
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

long FileSystem::write(int handle, std::string_view bytes) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    if (int err = enter(Op::Write, hd->host)) return fail(err), -1;
    long total = 0;
    io::SpaceRetry retry;
    while (total < static_cast<long>(bytes.size())) {
        ssize_t n = ::write(hd->fd, bytes.data() + total, bytes.size() - static_cast<std::size_t>(total));
        if (n < 0) {
            if (errno == EINTR || retry.again(errno)) continue;
            // What went before this error is written; the count says how much.
            fail(errno);
            return total;
        }
        total += n;
    }
    ok();
    return total;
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

long long FileSystem::size(int handle) {
    Handle* hd = handle_of(handle);
    if (!hd) return -1;
    struct stat st {};
    if (::fstat(hd->fd, &st) != 0) return fail(errno), -1;
    ok();
    return static_cast<long long>(st.st_size);
}

bool FileSystem::close(int handle) {
    Handle* hd = handle_of(handle);
    if (!hd) return false;
    int err = enter(Op::Close, hd->host);
    // The descriptor goes in every case, as a failed close releases it on the host too.
    int rc = ::close(hd->fd);
    int close_err = errno;
    handles_.erase(handle);
    if (err) return fail(err);
    if (rc != 0) return fail(close_err);
    return ok();
}

FileSystem& host_file_system() {
    static FileSystem fs;
    return fs;
}

}  // namespace qrv::fs
