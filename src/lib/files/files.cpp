#include "lib/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "lib/engine/retry.h"
#include "lib/files/table_swap.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/folder_owner.h"
#include "platform/fs/host_files.h"
#include "platform/fs/running_images.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::lib {
namespace {

// The name of the work file a copy or a write goes through before it is renamed over its
// destination. It lies beside the destination, so the rename stays on one file system.
constexpr std::string_view kWorkSuffix = ".~qrv";

void pause(Session& s, int hundredths) { s.pauser->sleep_hundredths(hundredths); }

// Fails as a host call fails: false, with the host's error number in errno.
bool refuse(int error) {
    errno = error ? error : EIO;
    return false;
}

// Removes a work file left by an earlier attempt, whatever its attributes.
void drop_work_file(Session& s, const std::string& name) {
    auto& fs = *s.files;
    if (!fs.exists(name)) return;
    fs.change_attributes(name, "-R-S-H");
    fs.erase(name);
}

bool contains_upper(const std::string& upper_name, const std::vector<std::string>& texts) {
    for (const auto& t : texts)
        if (!t.empty() && upper_name.find(text::upper852(t)) != std::string::npos) return true;
    return false;
}

// The host path without a final "/" ("/" itself stays).
std::string trimmed(std::string host) {
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    return host;
}

// The host path as far as it can be resolved (links and "..").
std::string resolved(const std::string& host) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(host, ec);
    return trimmed(ec ? host : p.string());
}

// The folder is no folder at all, or the root of a drive or of the host, also when reached
// through a link. An existing folder is told by its identity, which no link or ".." changes and
// which costs one look per root instead of resolving every level of every path.
bool is_root_or_nothing(Session& s, std::string_view folder) {
    if (folder.empty()) return true;
    auto host = s.files->host_path(folder);
    if (!host) return true;
    struct stat st {};
    const bool there = ::stat(host->c_str(), &st) == 0;
    // A folder the host would not let be looked at may be a root reached through a link: what
    // rests on this answer (a deletion of its files) is not done.
    if (!there && !fs::is_absence(errno)) return true;
    if (there) {
        auto same = [&](const std::string& root) {
            struct stat rst {};
            return ::stat(root.c_str(), &rst) == 0 && rst.st_dev == st.st_dev && rst.st_ino == st.st_ino;
        };
        if (same("/")) return true;
        for (const auto& [letter, root] : s.files->drives())
            if (root != "/" && same(root)) return true;
        return false;
    }
    const std::string h = resolved(*host);
    if (h == "/") return true;
    for (const auto& [letter, root] : s.files->drives())
        if (resolved(root) == h) return true;
    return false;
}

// Where a host path leads: the identity of its deepest part that exists (links followed) and the
// names below it that do not exist yet, in upper case. A part the host would not let be looked at
// is no part that is not there: refused_read naming `name_asked`, the folder string asked about.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> missing;
    bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(const std::string& host, std::string_view name_asked) {
    Place p;
    std::filesystem::path at = std::filesystem::path(trimmed(host)).lexically_normal();
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            p.dev = st.st_dev;
            p.ino = st.st_ino;
            std::reverse(p.missing.begin(), p.missing.end());
            return p;
        }
        if (const int err = errno; !fs::is_absence(err)) throw refused_read(name_asked, err, true);
        const std::string name = at.filename().string();
        if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
        if (!name.empty()) p.missing.push_back(text::upper852(text::utf8_to_cp852(name)));
        at = at.parent_path();
    }
}

bool inside(const std::string& child, const std::string& parent) {
    if (child == parent) return true;
    std::string prefix = parent == "/" ? parent : parent + "/";
    return child.compare(0, prefix.size(), prefix) == 0;
}

// Makes the work file, empty, under the very name the copy then writes to. The file layer finds a
// name that is not there by looking through the whole folder for another spelling of it; made
// first, the work file is found at once.
bool make_work_file(Session& s, const std::string& work) {
    auto& fs = *s.files;
    const std::string_view folder = folder_of(work);
    auto host_dir = fs.host_path(folder.empty() ? std::string_view(".\\") : folder);
    if (!host_dir) return refuse(ENOENT);
    const std::string host = trimmed(*host_dir) + "/" + text::cp852_to_utf8(file_name_of(work));
    struct stat st {};
    if (::lstat(host.c_str(), &st) == 0) drop_work_file(s, work);
    if (!fs::note_mutation("create", host)) return false;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool replace_spelled(Session& s, std::string_view from, std::string_view to, bool other_spelling_possible,
                     bool* moved = nullptr);

// other_spelling_possible: false when the caller knows that no entry of the destination's name in
// another letter case exists (a folder copy that listed the destination folder once). A copy into
// a full folder then costs what it costs into an empty one. source_failed, when given, tells on
// failure whether the source was what failed.
bool copy_once(Session& s, const std::string& source, const std::string& destination,
               bool other_spelling_possible = true, bool* source_failed = nullptr) {
    auto& fs = *s.files;
    if (source_failed) *source_failed = false;
    const std::string work = destination + std::string(kWorkSuffix);
    if (!make_work_file(s, work)) return false;
    int error = 0;
    if (!fs.copy_file(source, work)) {
        error = fs.last_error();
        if (source_failed) *source_failed = fs.copy_source_failed();
    } else if (!replace_spelled(s, work, destination, other_spelling_possible)) {
        error = errno;
    }
    if (error == 0) return true;
    // The clean-up's own calls must not take the place of the host's answer to the copy.
    drop_work_file(s, work);
    return refuse(error);
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
    auto pos = path.rfind('\\');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view folder_of(std::string_view path) {
    auto pos = path.rfind('\\');
    return pos == std::string_view::npos ? std::string_view{} : path.substr(0, pos + 1);
}

namespace {

// The upper-case names of a folder's entries, for a loop of copies into it.
std::set<std::string> upper_names(Session& s, std::string_view folder) {
    std::set<std::string> out;
    for (const auto& e : s.files->list(std::string(folder) + "*.*", "DHS")) out.insert(text::upper852(e.name));
    return out;
}

bool fcopy(Session& s, std::string_view source, std::string_view destination, bool other_spelling_possible,
           std::string* failed_file = nullptr) {
    std::string dst(destination);
    if (!dst.empty() && dst.back() == '\\') dst += file_name_of(source);
    const std::string src(source);
    int error = 0;
    bool source_failed = false;
    const bool copied = retry(s, {.attempts = 10, .pause_hundredths = 5}, [&] {
        if (copy_once(s, src, dst, other_spelling_possible, &source_failed)) return true;
        error = errno;
        return false;
    });
    if (!copied && failed_file) *failed_file = source_failed ? src : dst;
    return copied || refuse(error);
}

bool move_across(Session& s, const std::string& host_from, std::string_view to, bool other_spelling_possible,
                 bool* moved);

// from_private: host_from lies in a work folder of the caller's own, which no other open looks
// in, and the caller has closed it.
bool replace_host(Session& s, const std::string& host_from, bool from_private, std::string_view to,
                  bool other_spelling_possible, bool* moved = nullptr) {
    auto& fs = *s.files;
    if (moved) *moved = false;
    const std::string_view folder = folder_of(to);
    const std::string_view name = file_name_of(to);
    auto host_dir = fs.host_path(folder.empty() ? std::string_view(".\\") : folder);
    if (!host_dir || name.empty()) return refuse(ENOENT);
    const std::string target = trimmed(*host_dir) + "/" + text::cp852_to_utf8(name);
    // As on Windows, neither side may be a table file that an open holds, nor a program that runs.
    // A file the host would not let be asked about may be held: the replacement fails with its answer.
    if (!from_private)
        if (const int held = io::held_by_table_open(host_from)) return refuse(held);
    if (const int held = io::held_by_table_open(target)) return refuse(held);
    if ((!from_private && io::executed_by_running_process(host_from)) || io::executed_by_running_process(target))
        return refuse(ETXTBSY);
    // On Windows the name is one entry whatever its case. Here the name maps to an entry of another
    // spelling only while none is written exactly so (one look at the folder): the new file then
    // takes that entry's place by the rename, and only then gets the spelling asked for. So no
    // moment leaves both spellings side by side: a name written exactly is found first, and the
    // older entry would never be looked for again, while a listing shows both. A folder the host
    // will not let be listed for another spelling, or another spelling it will not let be looked
    // at, says nothing of it: the replacement fails with the host's answer, nothing moved.
    std::string older = target;
    if (other_spelling_possible) {
        int unlisted = 0;
        const auto mapped = fs.host_path(to, &unlisted);
        if (unlisted) return refuse(unlisted);
        if (mapped && *mapped != target) {
            struct stat st {};
            if (const int err = fs::look_host(*mapped, st, false); err == 0) {
                if (S_ISREG(st.st_mode)) older = *mapped;
            } else if (!fs::is_absence(err)) {
                return refuse(err);
            }
        }
    }
    if (older != target)
        if (const int held = io::held_by_table_open(older)) return refuse(held);
    // The file is in place from the rename on: from its source, or already there when the source is
    // that other spelling itself.
    if (older != host_from) {
        if (!fs::note_mutation("replace", older)) return false;
        int error = 0;
        {
            io::ReleasedAfter release(older);  // the file replaced
            if (std::rename(host_from.c_str(), older.c_str()) != 0) error = errno;
        }
        // A file staged on another file system (the program folder's "temp\" for a table of the
        // database) reaches its place by a copy beside it, which is then renamed there.
        if (error == EXDEV) return move_across(s, host_from, to, other_spelling_possible, moved);
        if (error) return refuse(error);
    }
    if (moved) *moved = true;
    // The spelling asked for. One the host refuses leaves the new file in place under the older
    // spelling, alone; the replacement fails with the host's answer, and the next one of the name
    // spells it anew.
    if (older != target) {
        if (!fs::note_mutation("rename", older)) return false;
        if (std::rename(older.c_str(), target.c_str()) != 0) return refuse(errno);
    }
    return true;
}

bool replace_spelled(Session& s, std::string_view from, std::string_view to, bool other_spelling_possible,
                     bool* moved) {
    auto host_from = s.files->host_path(from);
    if (!host_from) return refuse(ENOENT);
    return replace_host(s, *host_from, false, to, other_spelling_possible, moved);
}

// The copy goes through the work file a copy to `to` uses, so the rename that ends it stays on the
// destination's file system, and the destination is either the old file or the whole new one.
bool move_across(Session& s, const std::string& host_from, std::string_view to, bool other_spelling_possible,
                 bool* moved) {
    auto& fs = *s.files;
    const auto from = fs.windows_path(host_from);
    if (!from) return refuse(ENOENT);
    const std::string work = std::string(to) + std::string(kWorkSuffix);
    if (!make_work_file(s, work)) return false;
    const bool copied = fs.copy_file(*from, work);
    if (!copied || !replace_spelled(s, work, to, other_spelling_possible, moved)) {
        const int error = copied ? errno : fs.last_error();
        drop_work_file(s, work);
        return refuse(error);
    }
    // As a rename would, the move leaves nothing behind at its source.
    drop_work_file(s, *from);
    return true;
}
}  // namespace

namespace {

constexpr std::string_view kWorkPrefix = "~qrv";

// "~qrv" followed by one to six digits: the names make_work_folder gives.
bool is_work_folder_name(std::string_view name) {
    if (!name.starts_with(kWorkPrefix)) return false;
    const std::string_view digits = name.substr(kWorkPrefix.size());
    return !digits.empty() && digits.size() <= 6 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host path of a folder string, without its final "\".
std::optional<std::string> folder_host(Session& s, std::string_view folder) {
    std::string path(folder);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.empty()) return std::nullopt;
    return s.files->host_path(path);
}

std::string with_backslash(std::string_view folder) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out;
}

// The hidden file that tells a work folder of files set aside; nothing else in it is ever named so.
constexpr const char* kAsideNote = ".qrv-aside";

// Puts the files a work folder holds set aside back into the folder it lies in, each where that
// folder has none of its name (a file that took its place since is newer). False when one that
// is missing there could not go back: the work folder then keeps it. Raises refused_read when the
// host would not tell whether the folder holds files set aside, or which.
bool put_back_set_aside(Session& s, std::string_view work_in) {
    auto& fs = *s.files;
    const std::string work = with_backslash(work_in);
    if (!file_there(s, work + kAsideNote)) return true;
    const std::string folder(folder_of(std::string_view(work).substr(0, work.size() - 1)));
    bool all = true;
    // A rename refuses a destination that exists, so an existing file is never overwritten. A copy
    // the run was still writing is not a file it set aside.
    for (const auto& e : listing(s, work + "*.*")) {
        if (e.name.ends_with(kWorkSuffix)) continue;
        if (!fs.rename(work + e.name, folder + e.name) && !fs.exists(folder + e.name)) all = false;
    }
    return all;
}

// Raises refused_read when the host would not tell.
bool folder_holds_nothing(Session& s, std::string_view folder) {
    for (const auto& e : listing(s, with_backslash(folder) + "*", "DHS"))
        if (e.name != "." && e.name != "..") return false;
    return folder_there(s, folder);
}

// Removes a marked work folder with everything in it, its owner's mark last: a stop part way
// leaves a folder still marked, which the next run clears, never one that is nobody's. A folder
// the host will not let be listed raises refused_read and keeps its mark: what it holds is not known.
bool remove_marked_folder(Session& s, std::string_view work_in) {
    auto& fs = *s.files;
    const std::string work = with_backslash(work_in);
    for (const auto& e : listing(s, work + "*", "DHS")) {
        if (e.name == "." || e.name == ".." || e.name == io::kOwnerFile) continue;
        if (e.is_folder())
            fs.remove_tree(work + e.name);
        else
            fs.erase(work + e.name);
    }
    // The mark goes last, and only from a folder that holds nothing else: one that keeps a file the
    // host would not let go keeps its mark, for the next run to clear.
    for (const auto& e : listing(s, work + "*", "DHS"))
        if (e.name != "." && e.name != ".." && e.name != io::kOwnerFile) return false;
    return fs.remove_tree(work);
}

// The folder (a folder string ending with "\", host its host path) taken over from an owner that
// is gone, with its mark's note; nothing when its owner may still run or it bears no mark. A mark
// the host will not let be told raises refused_read naming it: the folder is neither a dead run's
// nor unmarked, and stays as it is.
std::optional<io::TakenOver> dead_owner(const std::string& folder, const std::string& host) {
    int refused = 0;
    auto taken = io::take_over_folder(host, &refused);
    if (refused != 0) throw refused_read(folder + io::kOwnerFile, refused);
    return taken;
}

}  // namespace

bool drop_if_dead(Session& s, std::string_view work) {
    auto host = folder_host(s, work);
    if (!host) return false;
    // Held while the folder goes, so that nobody takes it for a live one's meanwhile.
    auto hold = dead_owner(with_backslash(work), *host);
    // A folder whose mark lists what a run put into it is cleared by that list alone.
    return hold && hold->note.empty() && put_back_set_aside(s, work) && remove_marked_folder(s, work);
}

bool drop_own_named_if_dead(Session& s, std::string_view work) {
    // One that holds nothing, not even its mark, is one a run made and was stopped before it marked
    // it, or whose removal the host refused after its mark went: left, it would stand in the way of
    // every run that needs its folder empty. Removing an empty folder loses nothing, and the host
    // refuses it once anything is in it.
    if (folder_holds_nothing(s, work)) return s.files->remove_folder(work);
    return drop_if_dead(s, work);
}

std::optional<rt::RuntimeError> drop_dead_own_named(Session& s, std::string_view folder_in, std::string_view mask,
                                                    const std::function<bool(std::string_view)>& own_name) {
    const std::string folder = with_backslash(folder_in);
    if (folder.empty()) return std::nullopt;
    std::optional<rt::RuntimeError> untold;
    try {
        for (const auto& e : listing(s, folder + std::string(mask), "D")) {
            if (!e.is_folder() || !own_name(e.name)) continue;
            try {
                drop_own_named_if_dead(s, folder + e.name);
            } catch (const rt::RuntimeError& refused) {
                if (!untold) untold = refused;
            }
        }
    } catch (const rt::RuntimeError& refused) {
        untold = refused;
    }
    return untold;
}

std::optional<rt::RuntimeError> drop_dead_work_folders(Session& s, std::string_view folder) {
    return drop_dead_own_named(s, folder, std::string(kWorkPrefix) + "*", is_work_folder_name);
}

bool mark_work_folder(Session& s, std::string_view folder) {
    auto host = folder_host(s, folder);
    return host && io::own_folder(*host);
}

void let_go_of_work_folder(Session& s, std::string_view folder) {
    if (auto host = folder_host(s, folder)) io::let_go_of_folder(*host);
}

void unmark_work_folder(Session& s, std::string_view folder) {
    if (auto host = folder_host(s, folder)) io::unmark_folder(*host);
}

std::string make_work_folder(Session& s, std::string_view folder_in) {
    auto& fs = *s.files;
    std::string folder(folder_in);
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    if (!fs.folder_exists(folder)) {
        errno = fs.look_error();
        return {};
    }
    // What runs that were stopped left here goes first.
    drop_dead_work_folders(s, folder);
    // Another process may pick the same name at the same moment: only the one whose creation
    // succeeded on a name that was free owns it. The folder bears its owner's mark, so that a run
    // stopped before it removes the folder leaves it for the next run to clear. A name is tried
    // anew only when another process was first to it; any other refusal is the host's answer for
    // every name, and the caller is told it.
    static unsigned serial = 0;
    const unsigned start = static_cast<unsigned>(::getpid()) * 7919u;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = folder + std::string(kWorkPrefix) + std::to_string((start + ++serial) % 1000000u);
        if (fs.exists(name)) continue;
        if (const int err = fs.look_error()) {
            refused = err;
            break;
        }
        std::string host;
        if (!fs.make_folder(name, &host)) {
            if (fs.last_error() == EEXIST) continue;
            refused = fs.last_error();
            break;
        }
        if (io::own_folder(host)) return name + "\\";
        const int err = errno;
        fs.remove_folder(name);
        if (!io::held_by_another_open(err) && err != ENOENT) {
            refused = err;
            break;
        }
    }
    errno = refused;
    return {};
}

std::string make_aside_folder(Session& s, std::string_view folder) {
    std::string work = make_work_folder(s, folder);
    if (work.empty()) return work;
    if (s.files->write_whole(work + kAsideNote, "")) return work;
    const int error = s.files->last_error();
    drop_work_folder(s, work);
    errno = error;
    return {};
}

void drop_work_folder(Session& s, std::string_view work) {
    if (work.empty()) return;
    auto host = folder_host(s, work);
    try {
        remove_marked_folder(s, work);
    } catch (const rt::RuntimeError&) {
        // Its listing refused: it stays marked, as one that keeps a file does.
    }
    // What could not be removed is left for the next run to clear.
    if (host) io::let_go_of_folder(*host);
}

namespace {

// A filling's mark holds, a line each: the run's name after kRunLine (when it has one), every
// listed entry, kListEnd, then what the run said since: later contents of entries (will_hold),
// kSealed and kUndone. A mark its run left before the whole list was written lists nothing, and
// the run had made nothing yet; a line cut short by a stop says nothing.
constexpr std::string_view kListEnd = "|";
constexpr char kRunLine = ':';
constexpr std::string_view kSealed = "sealed";
// Written as the run begins to take its filling back: whatever it sealed, nobody relies on it now.
constexpr std::string_view kUndone = "undone";
// What a listed entry holds when its bytes are nobody's to know before it is made (a folder, an
// archive): any content is the run's.
constexpr std::string_view kAnyContent = "*";
// Between an entry's name and each content it may hold as the run's.
constexpr char kField = '\t';

// name, and every content it may hold as the run's (kField between them)
using Listed = std::vector<std::pair<std::string, std::string>>;

struct Mark {
    std::string run;
    Listed entries;
    bool sealed = false;
};

// Adds a content an entry may hold, or the entry; names are one whatever their case, as the
// folder keeps them.
void add_content(Listed& entries, std::string_view name, std::string_view made) {
    const std::string upper = text::upper852(name);
    for (auto& [e, contents] : entries)
        if (text::upper852(e) == upper) {
            if (contents != kAnyContent) contents += kField + std::string(made);
            return;
        }
    entries.emplace_back(name, made);
}

std::string entry_line(std::string_view name, std::string_view made) {
    return std::string(name) + kField + std::string(made) + "\n";
}

std::string list_note(std::string_view run, const Listed& entries) {
    std::string note = run.empty() ? std::string() : kRunLine + std::string(run) + "\n";
    for (const auto& [name, made] : entries) note += entry_line(name, made);
    return note + std::string(kListEnd) + "\n";
}

Mark read_mark(std::string_view note) {
    Mark mark;
    bool listed = false;
    Listed entries;
    std::size_t at = 0;
    for (std::size_t end; (end = note.find('\n', at)) != std::string_view::npos; at = end + 1) {
        const std::string_view line = note.substr(at, end - at);
        if (!listed && line == kListEnd) {
            listed = true;
            continue;
        }
        if (!listed && !line.empty() && line.front() == kRunLine) {
            mark.run = line.substr(1);
            continue;
        }
        if (listed && line == kSealed) {
            mark.sealed = true;
            continue;
        }
        if (listed && line == kUndone) {
            mark.sealed = false;
            continue;
        }
        // A line without what its file held when made tells nothing a file could be checked against.
        const std::size_t tab = line.find(kField);
        if (!listed) entries.emplace_back(line.substr(0, tab), tab == std::string_view::npos ? "" : line.substr(tab + 1));
        else if (tab != std::string_view::npos) add_content(entries, line.substr(0, tab), line.substr(tab + 1));
    }
    if (listed) mark.entries = std::move(entries);
    return mark;
}

bool is_pattern(std::string_view name) { return name.find_first_of("?*") != std::string_view::npos; }

// Whether a file holds one of the contents the run gave it. Raises refused_read when the host would
// not let it be read.
bool holds_made(Session& s, const std::string& file, std::string_view made) {
    if (made == kAnyContent) return true;
    const auto now = file_state(s, file);
    if (!now) {
        if (const int err = s.files->last_error(); !fs::is_absence(err)) throw refused_read(file, err);
        return false;
    }
    for (std::size_t at = 0;;) {
        const std::size_t end = made.find(kField, at);
        const std::string_view one = made.substr(at, end == std::string_view::npos ? end : end - at);
        if (!one.empty() && one == *now) return true;
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
}

// Whether a found entry is one the filling made, as it made it: a folder by its name, a file also
// by its bytes, a copy's work file whatever it holds (only the copy writes it).
bool as_made(Session& s, const std::string& folder, const Listed& entries, const std::string& name, bool is_folder) {
    for (const auto& [e, made] : entries) {
        if (!is_folder && !e.ends_with('\\') && fs::mask_matches(e + std::string(kWorkSuffix), name)) return true;
        if (!fs::mask_matches(e, name)) continue;
        return is_folder || holds_made(s, folder + name, made);
    }
    return false;
}

// Whether everything under folder + rel is as the filling made it; the files and folders found are
// added to found, each folder after what it holds. A folder that cannot be listed holds what nobody
// knows: it raises refused_read, as a file that cannot be read does.
bool holds_only_made(Session& s, const std::string& folder, const std::string& rel, const Listed& entries,
                     std::vector<std::string>& found) {
    for (const auto& e : listing(s, folder + rel + "*.*", "DHS")) {
        if (e.name == "." || e.name == "..") continue;
        if (rel.empty() && e.name == io::kOwnerFile) continue;
        const std::string name = rel + e.name + (e.is_folder() ? "\\" : "");
        if (!as_made(s, folder, entries, name, e.is_folder())) return false;
        if (e.is_folder() && !holds_only_made(s, folder, name, entries, found)) return false;
        found.push_back(name);
    }
    return true;
}

// Every entry the list names exactly is there, and one of its files holds what the run did not
// write: the filling got to its end and is whoever's works with it now. Raises refused_read when
// the host would not tell.
bool in_use(Session& s, const std::string& folder, const Listed& entries) {
    if (entries.empty()) return false;
    bool written = false;
    for (const auto& [name, made] : entries) {
        if (is_pattern(name)) continue;
        if (name.ends_with('\\')) {
            if (!folder_there(s, folder + name.substr(0, name.size() - 1))) return false;
        } else {
            if (!file_there(s, folder + name)) return false;
            written = written || !holds_made(s, folder + name, made);
        }
    }
    return written;
}

// Removes the listed entries of a filling when the folder holds nothing else and each is as it was
// made; true when the folder then holds only the mark.
bool clear_filling(Session& s, const std::string& folder, const Listed& entries) {
    std::vector<std::string> found;
    if (!holds_only_made(s, folder, "", entries, found)) return false;
    for (const auto& name : found) {
        if (name.ends_with('\\')) s.files->remove_folder(folder + name.substr(0, name.size() - 1));
        else DEL_FILE(s, folder + name);
    }
    found.clear();
    return holds_only_made(s, folder, "", {}, found);
}

}  // namespace

bool Filling::begin(std::string_view folder, const std::vector<FilledEntry>& entries, std::string_view run) {
    folder_ = with_backslash(folder);
    auto host = folder_host(s_, folder_);
    if (!host) return false;
    // What each copy will hold is what its source holds now; a source that cannot be read gives a
    // copy that cannot be made, and a file of that name there is then nobody's to clear. A name
    // copied to twice holds either copy.
    Listed listed;
    std::map<std::string, std::size_t> place;  // an upper-case name's place in listed
    for (const auto& e : entries) {
        std::string made = e.copy_of.empty() ? std::string(kAnyContent) : file_state(s_, e.copy_of).value_or("");
        const auto [at, fresh] = place.emplace(text::upper852(e.name), listed.size());
        if (fresh) listed.emplace_back(e.name, std::move(made));
        else if (listed[at->second].second != kAnyContent) listed[at->second].second += kField + made;
    }
    if (!io::own_folder(*host, list_note(run, listed))) return false;
    // Another run may have filled the folder since it was found empty: its entries are not ours.
    // Nor is a folder the host will not let be listed known to be empty.
    std::vector<std::string> found;
    bool empty = false;
    try {
        empty = holds_only_made(s_, folder_, "", {}, found);
    } catch (const rt::RuntimeError&) {
        if (!io::unmark_folder(*host)) io::let_go_of_folder(*host);
        throw;
    }
    if (!empty) {
        if (!io::unmark_folder(*host)) io::let_go_of_folder(*host);
        return false;
    }
    entries_ = std::move(listed);
    marked_ = true;
    return true;
}

bool Filling::will_hold(std::string_view name, std::string_view file) {
    if (!marked_) return true;
    auto host = folder_host(s_, folder_);
    if (!host) return refuse(ENOENT);
    // A file that is not there holds nothing to say ("-").
    int os = 0;
    const auto made = file_state(s_, std::string(file), &os);
    if (!made || *made == "-") return refuse(made ? ENOENT : os);
    if (!io::add_to_mark(*host, entry_line(name, *made))) return false;
    add_content(entries_, name, *made);
    return true;
}

bool Filling::seal() {
    if (!marked_) return true;
    auto host = folder_host(s_, folder_);
    if (!host) return refuse(ENOENT);
    return io::add_to_mark(*host, std::string(kSealed) + "\n");
}

bool Filling::complete() {
    if (!marked_) return true;
    auto host = folder_host(s_, folder_);
    if (!host) return refuse(ENOENT);
    if (!io::unmark_folder(*host)) return false;
    marked_ = false;
    return true;
}

void Filling::undo() {
    if (!marked_) return;
    marked_ = false;
    auto host = folder_host(s_, folder_);
    // Should the host keep part of it, the next run clears it as a filling nobody relies on.
    if (host) io::add_to_mark(*host, std::string(kUndone) + "\n");
    bool cleared = false;
    try {
        cleared = clear_filling(s_, folder_, entries_);
    } catch (const rt::RuntimeError&) {
        // What the host would not let be read is not known to be the run's: left for a later run.
    }
    if (cleared && host && io::unmark_folder(*host)) return;
    if (host) io::let_go_of_folder(*host);
}

void Filling::leave() {
    if (!marked_) return;
    marked_ = false;
    if (auto host = folder_host(s_, folder_)) io::let_go_of_folder(*host);
}

std::optional<std::string> drop_dead_filling(Session& s, std::string_view folder_in, std::string_view cleared_run) {
    const std::string folder = with_backslash(folder_in);
    auto host = folder_host(s, folder);
    if (!host) return std::nullopt;
    // Held until the mark is gone, so that nobody takes the folder for a live run's meanwhile.
    auto hold = dead_owner(folder, *host);
    if (!hold) return std::nullopt;
    const Mark mark = read_mark(hold->note);
    // A sealed filling is relied on, unless its run's other filling was left unsealed: the run
    // never got to its end, and nobody relies on either. Nor does anybody rely on a folder its run
    // has emptied again.
    std::vector<std::string> found;
    const bool relied_on = mark.sealed && (mark.run.empty() || mark.run != cleared_run) &&
                           !holds_only_made(s, folder, "", {}, found);
    if (!relied_on && clear_filling(s, folder, mark.entries) && s.files->erase(folder + io::kOwnerFile))
        return mark.run;
    // Another program works with it: it stays as it is, without the mark of a run long gone.
    if (in_use(s, folder, mark.entries)) s.files->erase(folder + io::kOwnerFile);
    return std::nullopt;
}

std::optional<DeadFilling> dead_filling(Session& s, std::string_view folder_in) {
    const std::string folder = with_backslash(folder_in);
    auto host = folder_host(s, folder);
    if (!host) return std::nullopt;
    auto hold = dead_owner(folder, *host);
    if (!hold) return std::nullopt;
    Mark mark = read_mark(hold->note);
    std::vector<std::string> found;
    return DeadFilling{std::move(mark.run), mark.sealed, holds_only_made(s, folder, "", mark.entries, found)};
}

bool finish_dead_filling(Session& s, std::string_view folder_in, std::string_view run) {
    const std::string folder = with_backslash(folder_in);
    auto host = folder_host(s, folder);
    if (!host) return true;
    auto hold = dead_owner(folder, *host);
    if (!hold) return true;
    const Mark mark = read_mark(hold->note);
    if (!mark.sealed || (!run.empty() && mark.run != run)) return true;
    return s.files->erase(folder + io::kOwnerFile);
}

std::string host_code(int os_code) {
    return os_code == 0 ? std::string() : " (osCode: " + std::to_string(os_code) + ")";
}

bool DEL_FILE(Session& s, std::string_view name) {
    auto& fs = *s.files;
    if (!fs.erase_file(name)) return true;
    // Once erased the name is seldom there any more. Only a look the host answers tells that it
    // is gone: a refused one leaves the deletion unknown, which is no success.
    for (int i = 1; i <= 10; ++i) {
        if (!fs.rare_file_exists(name) && fs.look_error() == 0) return true;
        if (i == 1) {
            pause(s, 2);
            if (fs.file_exists(name)) fs.change_attributes(name, "-R-S-H");
        }
        pause(s, 2);
        fs.erase(name);
    }
    return !fs.file_exists(name) && fs.look_error() == 0;
}

bool replace_file(Session& s, std::string_view from, std::string_view to, bool other_spelling_possible, bool* moved) {
    return replace_spelled(s, from, to, other_spelling_possible, moved);
}

bool replace_staged_file(Session& s, const std::string& host_from, std::string_view to, bool other_spelling_possible,
                         bool* moved) {
    return replace_host(s, host_from, true, to, other_spelling_possible, moved);
}

namespace {

// A folder string without its trailing "\" and in upper case, for when it maps to no host place.
std::string bare_folder(std::string_view f) {
    while (f.size() > 1 && f.back() == '\\') f.remove_suffix(1);
    return text::upper852(f);
}

}  // namespace

bool same_folder(Session& s, std::string_view a, std::string_view b) {
    const auto host_a = s.files->host_path(a), host_b = s.files->host_path(b);
    if (!host_a || !host_b) return bare_folder(a) == bare_folder(b);
    const auto place_a = place_of(*host_a, a), place_b = place_of(*host_b, b);
    if (!place_a || !place_b) return bare_folder(a) == bare_folder(b);
    return *place_a == *place_b;
}

bool folder_within(Session& s, std::string_view inner, std::string_view outer) {
    const auto host_in = s.files->host_path(inner), host_out = s.files->host_path(outer);
    if (host_in && host_out) {
        if (const auto place_out = place_of(*host_out, outer)) {
            // The inner folder's links are followed first, so that the walk up goes through the
            // folders it really lies in.
            std::filesystem::path at(resolved(*host_in));
            for (;;) {
                if (place_of(at.string(), inner) == place_out) return true;
                if (!at.has_parent_path() || at.parent_path() == at) return false;
                at = at.parent_path();
            }
        }
    }
    const std::string in = bare_folder(inner), out = bare_folder(outer);
    return in == out || (in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '\\');
}

bool FCOPY(Session& s, std::string_view source, std::string_view destination, std::string* failed_file) {
    return fcopy(s, source, destination, true, failed_file);
}

void DEL_KAT(Session& s, std::string_view folder, std::string_view mask, std::string_view exclusion,
             const std::vector<std::string>& skip) {
    std::string dir(folder);
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    if (dir.empty()) return;
    if (mask.empty()) mask = "*.*";
    // Table swaps recorded in the folder are finished first; what an unfinished one still needs
    // stays. A listing of every plain file shows whether there is a note at all: only then does
    // the folder need a second look once the swaps are done.
    std::vector<std::string> spare = skip;
    const std::string pattern = dir + std::string(mask);
    std::vector<fs::DirEntry> listing;
    const bool every_file = mask == "*.*" || mask == "*";
    if (every_file) {
        listing = s.files->list(pattern, "");
        // A folder with no plain file in it (most of the work folders every step empties) loses
        // nothing whatever folder it is, so only a folder with something to lose is looked at as a
        // root.
        if (listing.empty()) return;
    }
    // Nothing deletes the files of a whole drive by accident of an empty variable.
    if (is_root_or_nothing(s, dir)) return;
    if (!every_file || std::any_of(listing.begin(), listing.end(), [](const fs::DirEntry& e) { return is_swap_note(e.name); })) {
        for (auto& name : finish_table_swaps_in(s, dir)) spare.push_back(std::move(name));
        listing = s.files->list(pattern, "");
    }
    for (const auto& e : listing) {
        const std::string upper = text::upper852(e.name);
        if (exclusion.find(upper) != std::string_view::npos) continue;
        if (contains_upper(upper, spare)) continue;
        const std::string path = dir + e.name;
        retry(s, {.attempts = 4}, [&] { return DEL_FILE(s, path); });
    }
}

void COPY_KAT(Session& s, std::string_view source, std::optional<std::string_view> destination,
              std::string_view mask, std::string_view exclusion, const std::vector<std::string>& skip) {
    auto& fs = *s.files;
    if (!fs.folder_exists(source)) return;
    if (mask.empty()) mask = "*.*";
    const std::string excluded = text::upper852(exclusion);
    const std::string src(source);
    std::set<std::string> present;  // the destination's names, listed once for the whole loop
    if (destination) present = upper_names(s, *destination);
    for (const auto& e : fs.list(src + std::string(mask), "")) {
        const std::string upper = text::upper852(e.name);
        if (excluded.find("," + upper + ",") != std::string::npos) continue;
        if (e.is_folder()) continue;
        if (contains_upper(upper, skip)) continue;
        if (!destination) continue;
        const std::string lower = text::lower852(e.name);
        fcopy(s, src + e.name, std::string(*destination) + lower, present.count(text::upper852(lower)) > 0);
        present.insert(text::upper852(lower));
    }
}

bool COPY_ALES_KAT(Session& s, std::string_view source, std::string_view destination, std::string_view mask) {
    auto& fs = *s.files;
    const std::string src(source), dst(destination);
    auto host_src = fs.host_path(src);
    auto host_dst = fs.host_path(dst);
    // A destination inside the source would be copied into itself without end.
    if (!host_src || !host_dst || inside(resolved(*host_dst), resolved(*host_src))) return true;

    std::string bare = dst;
    if (!bare.empty() && bare.back() == '\\') bare.pop_back();
    if (!fs.folder_exists(bare)) {
        std::size_t from = dst.find(":\\") != std::string::npos ? 3 : 0;
        for (auto pos = dst.find('\\', from); pos != std::string::npos; pos = dst.find('\\', pos + 1)) {
            const std::string level = dst.substr(0, pos);
            if (!fs.folder_exists(level)) fs.make_folder(level);
        }
    }
    std::set<std::string> present = upper_names(s, dst);
    for (const auto& e : fs.list(src + std::string(mask), "D")) {
        if (e.attr == "D") {
            if (e.name == "." || e.name == "..") continue;
            if (!fs.folder_exists(dst + e.name)) fs.make_folder(dst + e.name);
            COPY_ALES_KAT(s, src + e.name + "\\", dst + e.name + "\\", mask);
        } else {
            const std::string upper = text::upper852(e.name);
            fcopy(s, src + e.name, dst + e.name, present.count(upper) > 0);
            present.insert(upper);
        }
    }
    return true;
}

bool MKDIR(Session& s, std::string_view folder) {
    if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
    return s.files->make_folder(folder);
}

bool WRITEFILE(Session& s, std::string_view name, std::string_view text) {
    auto& fs = *s.files;
    int h = fs.create(name);
    if (h <= 0) return false;
    long written = fs.write(h, text);
    fs.close(h);
    return written == static_cast<long>(text.size());
}

bool WRITE_FILE(Session& s, std::string_view name, std::string_view text, const std::vector<std::string>* remove) {
    auto& fs = *s.files;
    const std::string target(name);
    const std::string work = target + std::string(kWorkSuffix);
    drop_work_file(s, work);
    int h = fs.create(work);
    if (h <= 0) return refuse(fs.last_error());
    std::string body(text);
    if (remove) {
        for (const auto& r : *remove) {
            if (r.empty()) continue;
            for (auto pos = body.find(r); pos != std::string::npos; pos = body.find(r, pos)) body.erase(pos, r.size());
        }
    }
    const bool written = fs.write(h, body) == static_cast<long>(body.size());
    const int write_error = fs.last_error();
    const bool closed = fs.close(h);
    if (!written || !closed || !replace_file(s, work, target)) {
        const int error = !written ? write_error : !closed ? fs.last_error() : errno;
        drop_work_file(s, work);
        return refuse(error);
    }
    return true;
}

namespace {
// READ_FILE's work: the text; nullopt with err 0 when the file is not there, or with the host's
// error number when it is there and could not be read.
std::optional<std::string> read_whole_file(Session& s, std::string_view name, bool keep_eof, int& err) {
    auto& fs = *s.files;
    err = 0;
    if (!fs.file_exists(name)) {
        err = fs.look_error();
        return std::nullopt;
    }
    const int h = fs.open(name, fs::OpenMode::Read);
    if (h <= 0) {
        // Gone since the look: not there.
        err = fs::is_absence(fs.last_error()) ? 0 : fs.last_error();
        return std::nullopt;
    }
    const long long size = fs.size(h);
    std::string body(static_cast<std::size_t>(std::max(size, 0LL)), '\0');
    const long got = size > 0 ? fs.read(h, body.data(), static_cast<long>(size)) : 0;
    if (size < 0 || got < 0) err = fs.last_error() ? fs.last_error() : EIO;
    fs.close(h);
    if (err != 0) return std::nullopt;
    body.resize(static_cast<std::size_t>(got));
    if (!keep_eof) std::erase(body, '\x1a');
    return body;
}
}  // namespace

std::optional<std::string> READ_FILE(Session& s, std::string_view name, bool keep_eof) {
    int err = 0;
    return read_whole_file(s, name, keep_eof, err);
}

rt::RuntimeError refused_read(std::string_view name, int os_code, bool folder) {
    using namespace qrv::literals;
    return rt::RuntimeError(folder ? std::string("Nie można odczytać katalogu"_pl) : std::string("Nie można odczytać pliku"_pl),
                            rt::kGenRead, std::string(name), "read", os_code ? os_code : EIO);
}

bool file_there(Session& s, std::string_view name) {
    if (s.files->file_exists(name)) return true;
    if (const int err = s.files->look_error()) throw refused_read(name, err);
    return false;
}

bool folder_there(Session& s, std::string_view name) {
    if (s.files->folder_exists(name)) return true;
    if (const int err = s.files->look_error()) throw refused_read(name, err, true);
    return false;
}

std::vector<fs::DirEntry> listing(Session& s, std::string_view folder_and_mask, std::string_view kinds) {
    auto out = s.files->list(folder_and_mask, kinds);
    if (const int err = s.files->last_error(); err != 0 && !fs::is_absence(err))
        throw refused_read(folder_of(folder_and_mask), err, true);
    return out;
}

std::optional<std::string> read_file_there(Session& s, std::string_view name, bool keep_eof) {
    int err = 0;
    auto text = read_whole_file(s, name, keep_eof, err);
    if (err != 0) throw refused_read(name, err);
    return text;
}

}  // namespace qrv::lib
