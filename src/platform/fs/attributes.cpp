// The attributes R H S D A of files and folders (see fs.h).
#include "platform/fs/attributes.h"

#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/fs/fault_seam.h"
#include "platform/fs/host_paths.h"

namespace qrv::fs {

namespace detail {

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

}  // namespace detail

using namespace detail;

std::string attr_text(unsigned a) {
    std::string s;
    if (a & kAttrReadOnly) s += 'R';
    if (a & kAttrHidden) s += 'H';
    if (a & kAttrSystem) s += 'S';
    if (a & kAttrFolder) s += 'D';
    if (a & kAttrArchive) s += 'A';
    return s;
}

std::optional<unsigned> FileSystem::attributes(std::string_view path) const {
    struct stat st {};
    std::string host;
    if (!look(path, st, &host)) return std::nullopt;
    return attrs_from(st, host);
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

}  // namespace qrv::fs
