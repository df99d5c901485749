#pragma once
// The names of listed folders, kept to look a name up without regard to case while the host
// reports no change in them.
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs/fs.h"

namespace qrv::fs {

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
    ~FolderNames();
};

namespace detail {

// Enough for the folders one routine works in at a time; a folder fuller than the limit is
// listed every time instead of held in memory.
inline constexpr std::size_t kKeptFolders = 16;
inline constexpr std::size_t kKeptNames = 8192;

using KeptNames = std::unordered_map<std::string, std::set<std::string>>;

bool ascii(std::string_view s);
// A host name in 852 upper case; plain ASCII names (most of them) without converting them.
std::string folded(const std::string& host_name);

// The kept names of dir, when they are kept and the path still leads to the very folder they were
// taken from (after the host's reports so far); null otherwise. dir_st: what stat said of dir a
// moment ago, when the caller knows it.
const FolderNames::Folder* kept_folder(FolderNames& k, const std::string& dir, const struct stat* dir_st = nullptr);
// Whether the kept names are of folders only (or none at all): a listing of plain files is empty.
bool only_subfolders(const FolderNames::Folder& f);
// Starts keeping the names of the folder dir, open as d, which the caller then reads whole: the
// watch stands before the first name is read, so that no change made meanwhile goes unseen. The
// watch, or -1 when the names cannot be kept; st: the folder's identity.
int begin_keeping(FolderNames& k, const std::string& dir, DIR* d, struct stat& st);
// Keeps the names read whole from the folder begin_keeping watches.
void end_keeping(FolderNames& k, const std::string& dir, const struct stat& st, int watch, KeptNames names,
                 std::unordered_set<std::string> subfolders);
// The entry of dir equal to name852 without regard to case; empty when none. kept null: the
// folder is read. dir_st: what stat said of dir a moment ago, when the caller knows it. refused,
// when given, receives the host's refusal of the folder's listing (0 when it was read whole or is
// not there): an empty answer then says nothing of whether such an entry is there.
std::string find_ci(FolderNames* kept, const std::string& dir, const std::string& name852,
                    const struct stat* dir_st = nullptr, int* refused = nullptr);
// Whether the kept names of dir, still the very folder at that path, hold name852; nullopt when
// that folder's names are not kept.
std::optional<bool> kept_has(FolderNames& k, const std::string& dir, const std::string& name852);

}  // namespace detail
}  // namespace qrv::fs
