// Listings of folders (ADIR, DIRECTORY; see fs.h).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/fs/attributes.h"
#include "platform/fs/fault_seam.h"
#include "platform/fs/folder_names.h"
#include "platform/fs/fs.h"
#include "platform/fs/host_paths.h"
#include "platform/text/codepage.h"

namespace qrv::fs {

using namespace detail;

namespace {

// A name a listing must not hand out.
bool refused_listing_name(std::string_view name852) {
    if (name852.empty()) return true;
    for (unsigned char c : name852)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == '*' || c == '?') return true;
    return false;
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

}  // namespace

bool mask_matches(std::string_view mask, std::string_view name) {
    if (mask == "*.*" || mask == "*") return true;
    if (mask == "*.") return name.find('.') == std::string_view::npos || name == "." || name == "..";
    return glob(mask, name);
}

std::optional<std::string> FileSystem::scan_folder(std::string_view folder, int* refused) const {
    if (refused) *refused = 0;
    if (folder.empty()) return kit_;
    auto m = map_path(drives_, kit_, folder.size() == 2 && folder[1] == ':' ? std::string(folder) + "\\" : std::string(folder),
                      names_.get());
    if (!m) return std::nullopt;
    if (refused && m->seen == Mapped::Seen::Refused) *refused = m->refused;
    return m->host;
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
    int refused = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0 && refused == 0) refused = errno;  // a folder read short is no whole listing
            break;
        }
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
        if (::lstat(p.c_str(), &st) != 0) {
            // Gone since it was listed; an entry the host will not let be looked at fails the
            // listing, which would otherwise leave it out as if it were not there (the names are
            // read on to the end all the same, for the kept names of the folder).
            if (!is_absence(errno) && refused == 0) refused = errno;
            continue;
        }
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
    if (refused != 0) {
        err = refused;
        return out;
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
    int unmapped = 0;  // a folder on the way the host would not list to tell its spelling
    const auto dir = scan_folder(split_mask(folder_and_mask).first, &unmapped);
    if (int err = enter(Op::List, dir.value_or(std::string(folder_and_mask)))) {
        fail(err);
        return {};
    }
    if (unmapped) {
        fail(unmapped);
        return {};
    }
    int err = 0;
    auto out = scan_in(dir, folder_and_mask, kinds, err);
    if (err) fail(err); else ok();
    return out;
}

}  // namespace qrv::fs
