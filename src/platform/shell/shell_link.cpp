#include "platform/shell/shell_link.h"

#include <array>

#include "platform/fs/byte_order.h"
#include "platform/text/codepage.h"

namespace qrv::shell {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum LinkFlags : std::uint32_t {
    kHasTargetIdList = 0x01,
    kHasLinkInfo = 0x02,
    kHasName = 0x04,
    kHasRelativePath = 0x08,
    kHasWorkingDir = 0x10,
    kHasArguments = 0x20,
    kHasIconLocation = 0x40,
    kIsUnicode = 0x80,
};

constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr std::uint32_t kLinkInfoHeaderWithUnicode = 0x24;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kFileAttributeArchive = 0x20;

void le16(std::string& out, std::uint16_t v) {
    unsigned char b[2];
    bytes::put_le16(b, v);
    out.append(reinterpret_cast<const char*>(b), 2);
}

void le32(std::string& out, std::uint32_t v) {
    unsigned char b[4];
    bytes::put_le32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

std::string utf16(std::string_view cp852) {
    std::string out;
    for (unsigned char c : cp852) le16(out, static_cast<std::uint16_t>(text::cp852_to_unicode(c)));
    return out;
}

// The LinkInfo structure naming the target by its local path on a fixed drive, in ANSI and UTF-16.
std::string link_info(std::string_view target) {
    std::string volume;
    le32(volume, 0x11);  // size: the fixed part and an empty label
    le32(volume, kDriveFixed);
    le32(volume, 0);     // serial number unknown
    le32(volume, 0x10);  // label right after the fixed part
    volume.push_back('\0');

    std::string ansi = text::cp852_to_cp1250(target);
    ansi.push_back('\0');
    const std::string suffix(1, '\0');
    std::string wide = utf16(target);
    wide.append(2, '\0');
    const std::string wide_suffix(2, '\0');

    const std::uint32_t volume_at = kLinkInfoHeaderWithUnicode;
    const auto base_at = static_cast<std::uint32_t>(volume_at + volume.size());
    const auto suffix_at = static_cast<std::uint32_t>(base_at + ansi.size());
    const auto wide_at = static_cast<std::uint32_t>(suffix_at + suffix.size());
    const auto wide_suffix_at = static_cast<std::uint32_t>(wide_at + wide.size());
    const auto total = static_cast<std::uint32_t>(wide_suffix_at + wide_suffix.size());

    std::string out;
    le32(out, total);
    le32(out, kLinkInfoHeaderWithUnicode);
    le32(out, kVolumeIdAndLocalBasePath);
    le32(out, volume_at);
    le32(out, base_at);
    le32(out, 0);  // no network location
    le32(out, suffix_at);
    le32(out, wide_at);
    le32(out, wide_suffix_at);
    out += volume;
    out += ansi;
    out += suffix;
    out += wide;
    out += wide_suffix;
    return out;
}

// Reads little-endian fields from a checked window of the file.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool has(std::size_t at, std::size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
    std::uint16_t u16(std::size_t at) const { return bytes::get_le16(p(at)); }
    std::uint32_t u32(std::size_t at) const { return bytes::get_le32(p(at)); }
    std::string_view view(std::size_t at, std::size_t n) const { return data_.substr(at, n); }
    // A NUL-terminated ANSI string starting at, or nullopt when it runs past the end.
    std::optional<std::string> ansi_z(std::size_t at) const {
        if (at >= data_.size()) return std::nullopt;
        std::size_t end = data_.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        return text::cp1250_to_cp852(data_.substr(at, end - at));
    }
    // A NUL-terminated UTF-16 string starting at, in 852.
    std::optional<std::string> wide_z(std::size_t at) const {
        std::string out;
        for (; has(at, 2); at += 2) {
            std::uint16_t c = u16(at);
            if (c == 0) return out;
            out.push_back(narrow(c));
        }
        return std::nullopt;
    }
    static char narrow(std::uint16_t c) {
        int b = text::unicode_to_cp852(c);
        return b < 0 ? text::kUnmappable : static_cast<char>(b);
    }

private:
    const unsigned char* p(std::size_t at) const { return reinterpret_cast<const unsigned char*>(data_.data() + at); }
    std::string_view data_;
};

std::optional<std::string> read_target(const Reader& r, std::size_t at) {
    if (!r.has(at, 0x1C)) return std::nullopt;
    std::uint32_t size = r.u32(at), header = r.u32(at + 4), flags = r.u32(at + 8);
    if (size < header || header < 0x1C || !r.has(at, size)) return std::nullopt;
    if (!(flags & kVolumeIdAndLocalBasePath)) return std::string();
    const Reader info(r.view(at, size));
    std::optional<std::string> base, suffix;
    if (header >= kLinkInfoHeaderWithUnicode) {
        std::uint32_t wide_at = info.u32(28), wide_suffix_at = info.u32(32);
        if (wide_at != 0) base = info.wide_z(wide_at);
        if (wide_suffix_at != 0) suffix = info.wide_z(wide_suffix_at);
    }
    if (!base) base = info.ansi_z(info.u32(16));
    if (!suffix) suffix = info.ansi_z(info.u32(24));
    if (!base || !suffix) return std::nullopt;
    if (!suffix->empty() && !base->empty() && base->back() != '\\') *base += '\\';
    return *base + *suffix;
}

}  // namespace

std::string encode_link(const ShellLink& link) {
    constexpr std::size_t kMaxChars = 0xFFFF;
    const std::string_view texts[] = {link.description, link.working_dir, link.arguments, link.icon_location};
    for (auto t : texts)
        if (t.size() > kMaxChars) return {};

    std::uint32_t flags = kHasLinkInfo | kIsUnicode;
    if (!link.description.empty()) flags |= kHasName;
    if (!link.working_dir.empty()) flags |= kHasWorkingDir;
    if (!link.arguments.empty()) flags |= kHasArguments;
    if (!link.icon_location.empty()) flags |= kHasIconLocation;

    std::string out;
    le32(out, kHeaderSize);
    out.append(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size());
    le32(out, flags);
    le32(out, kFileAttributeArchive);
    out.append(24, '\0');  // creation, access and write times unknown
    le32(out, 0);          // target size unknown
    le32(out, static_cast<std::uint32_t>(link.icon_index));
    le32(out, static_cast<std::uint32_t>(link.show));
    le16(out, 0);          // no hot key
    out.append(10, '\0');  // reserved

    out += link_info(link.target);
    // The string data, in the order the format fixes.
    for (auto t : texts) {
        if (t.empty()) continue;
        le16(out, static_cast<std::uint16_t>(t.size()));
        out += utf16(t);
    }
    le32(out, 0);  // terminal block: no extra data
    return out;
}

std::optional<ShellLink> decode_link(std::string_view bytes) {
    const Reader r(bytes);
    if (!r.has(0, kHeaderSize) || r.u32(0) != kHeaderSize) return std::nullopt;
    if (r.view(4, 16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size()))
        return std::nullopt;
    const std::uint32_t flags = r.u32(20);
    ShellLink link;
    link.icon_index = static_cast<std::int32_t>(r.u32(56));
    link.show = static_cast<ShowCommand>(r.u32(60));
    std::size_t at = kHeaderSize;
    if (flags & kHasTargetIdList) {
        if (!r.has(at, 2)) return std::nullopt;
        at += 2 + std::size_t{r.u16(at)};
        if (at > bytes.size()) return std::nullopt;
    }
    if (flags & kHasLinkInfo) {
        auto target = read_target(r, at);
        if (!target) return std::nullopt;
        link.target = *target;
        at += r.u32(at);
    }
    std::string relative;
    const std::pair<std::uint32_t, std::string*> strings[] = {{kHasName, &link.description},
                                                              {kHasRelativePath, &relative},
                                                              {kHasWorkingDir, &link.working_dir},
                                                              {kHasArguments, &link.arguments},
                                                              {kHasIconLocation, &link.icon_location}};
    const bool unicode = flags & kIsUnicode;
    for (auto [flag, out] : strings) {
        if (!(flags & flag)) continue;
        if (!r.has(at, 2)) return std::nullopt;
        std::size_t count = r.u16(at);
        at += 2;
        std::size_t size = unicode ? count * 2 : count;
        if (!r.has(at, size)) return std::nullopt;
        if (unicode) {
            for (std::size_t i = 0; i < count; ++i) out->push_back(Reader::narrow(r.u16(at + 2 * i)));
        } else {
            *out = text::cp1250_to_cp852(r.view(at, count));
        }
        at += size;
    }
    return link;
}

bool write_link(fs::FileSystem& files, std::string_view link_path, const ShellLink& link, bool* made) {
    if (made) *made = false;
    std::string bytes = encode_link(link);
    return !bytes.empty() && files.write_whole(link_path, bytes, made);
}

std::optional<ShellLink> read_link(fs::FileSystem& files, std::string_view link_path) {
    auto bytes = files.read_whole(link_path);
    if (!bytes) return std::nullopt;
    return decode_link(*bytes);
}

}  // namespace qrv::shell
