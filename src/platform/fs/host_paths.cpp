// Windows-form paths turned into host paths and back (see fs.h).
#include "platform/fs/host_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/fs/folder_names.h"
#include "platform/text/codepage.h"

namespace qrv::fs {

namespace detail {

// A character Windows refuses inside a name.
bool bad_name_char(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '*' || c == '?' || c == ':';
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

// stat of the mapped path, taken from what the mapping saw when that answers it (errno set when
// nothing is there).
bool stat_mapped(const Mapped& m, struct stat& st) {
    if (m.seen == Mapped::Seen::Refused) {
        errno = m.refused;
        return false;
    }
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
    if (m.seen == Mapped::Seen::Refused) {
        errno = m.refused;
        return false;
    }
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

std::pair<std::string_view, std::string_view> split_mask(std::string_view s) {
    auto pos = s.find_last_of("\\/");
    if (pos != std::string_view::npos) return {s.substr(0, pos + 1), s.substr(pos + 1)};
    if (s.size() >= 2 && s[1] == ':') return {s.substr(0, 2), s.substr(2)};
    return {std::string_view{}, s};
}
bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

}  // namespace detail

using namespace detail;

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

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

namespace detail {

// rare: the name is seldom there (a marker file), so a folder whose names are kept is asked first,
// which settles a missing name without a look at it.
std::optional<Mapped> map_path(const DriveMap& drives, const std::string& kit, std::string_view path,
                               FolderNames* kept, bool rare) {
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
        if (!is_absence(errno)) {
            // The host would not say whether the name is there: not looked at, so that the
            // caller's own look meets the refusal and tells it, rather than a search by another
            // spelling taking it for a missing name.
            m.host = std::move(whole);
            return m;
        }
        struct stat folder_st {};
        if (::lstat(folder.c_str(), &folder_st) == 0) {
            int refused = 0;
            std::string found = find_ci(kept, folder, p.parts.back(), S_ISLNK(folder_st.st_mode) ? nullptr : &folder_st,
                                        &refused);
            if (found.empty()) {
                m.host = std::move(whole);
                m.seen = refused ? Mapped::Seen::Refused : Mapped::Seen::Missing;
                m.refused = refused;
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
        int refused = 0;
        std::string found = find_ci(kept, dir, part, nullptr, &refused);
        if (!found.empty()) {
            host_parts.push_back(found);
        } else {
            missing_from = host_parts.size();
            host_parts.push_back(utf);
            if (refused && m.seen != Mapped::Seen::Refused) {
                m.seen = Mapped::Seen::Refused;
                m.refused = refused;
            }
        }
    }
    m.host = root;
    for (const auto& h : host_parts) m.host = join(m.host, h);
    return m;
}

}  // namespace detail

std::optional<std::string> FileSystem::host_path(std::string_view path) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (!m) return std::nullopt;
    return m->host;
}

std::optional<std::string> FileSystem::host_path(std::string_view path, int* unlisted) const {
    auto m = map_path(drives_, kit_, path, names_.get());
    if (unlisted) *unlisted = m && m->seen == Mapped::Seen::Refused ? m->refused : 0;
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

}  // namespace qrv::fs
