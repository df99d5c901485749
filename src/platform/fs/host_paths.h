#pragma once
// Host paths of Windows-form paths, for the operations of this layer (the mapping is told in fs.h).
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/fs.h"

namespace qrv::fs::detail {

// A character Windows refuses inside a name.
bool bad_name_char(unsigned char c);
// Host path pieces: dir "/" name; a path without its final "/"; the last component; the folder
// that holds it.
std::string join(const std::string& dir, const std::string& name);
std::string trim_host(std::string p);
std::string base_name(const std::string& host);
std::string parent_of(const std::string& host);

// "folder\mask" cut before the mask; whether a mask holds * or ?.
std::pair<std::string_view, std::string_view> split_mask(std::string_view s);
bool has_wildcard(std::string_view s);

// A Windows-form path mapped to the host.
struct Mapped {
    std::string host;          // the whole path
    std::string written_last;  // the last component as written (UTF-8), empty when none
    // What lstat said of host while mapping it: st holds the entry when Found; Missing means
    // that nothing is there under that name (nor could stat find it); Refused that the host would
    // not list a folder on the way to tell another spelling (refused: its error number), so nothing
    // is known of the path.
    enum class Seen { NotLooked, Found, Missing, Refused } seen = Seen::NotLooked;
    struct stat st {};
    int refused = 0;
};

// Maps path, each component found without regard to case through kept (null: the folders are
// read). rare: the name is seldom there (a marker file), so a folder whose names are kept is asked
// first, which settles a missing name without a look at it. nullopt when it cannot be mapped.
std::optional<Mapped> map_path(const DriveMap& drives, const std::string& kit, std::string_view path,
                               FolderNames* kept, bool rare = false);
// stat and lstat of the mapped path, taken from what the mapping saw when that answers it (errno
// set when nothing is there).
bool stat_mapped(const Mapped& m, struct stat& st);
bool lstat_mapped(const Mapped& m, struct stat& st);

}  // namespace qrv::fs::detail
