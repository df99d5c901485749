#pragma once
// Windows shortcut files (.lnk, the Shell Link binary format): written and read by our own code.
// A link names its target by a local path (LinkInfo, in the ANSI code page and in UTF-16) and keeps
// its description, working folder, arguments and icon location as UTF-16 strings. Texts given and
// returned here are in code page 852, as everywhere in the system; paths are Windows-form paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"

namespace qrv::shell {

// The window state a link opens its program in.
enum class ShowCommand : std::uint32_t { Normal = 1, Maximized = 3, MinNoActive = 7 };

struct ShellLink {
    std::string target;         // "C:\Varnisko\Qrv\2026\qrv.exe"
    std::string working_dir;    // "" for none
    std::string arguments;      // "" for none
    std::string description;    // "" for none
    std::string icon_location;  // "" for none
    int icon_index = 0;
    ShowCommand show = ShowCommand::Normal;
};

// The bytes of a link file; "" when a text is longer than the format's 65535 characters. The ANSI
// copy of the target puts "?" for a character code page 1250 lacks; the UTF-16 copy keeps it.
std::string encode_link(const ShellLink& link);
// The link held by these bytes; nullopt for anything that is not a well-formed link (every size
// and offset is checked against the data). Links written by Windows are read too: a target given
// only by an item-ID list has an empty target here.
std::optional<ShellLink> decode_link(std::string_view bytes);

// Writes the link file (replacing one that is there); false when it cannot be written, the file
// system's last_error() telling why. made, when given, tells whether the file was made (or emptied)
// before the failure (FileSystem::write_whole).
bool write_link(fs::FileSystem& files, std::string_view link_path, const ShellLink& link, bool* made = nullptr);
// The link of a file; nullopt when the file is missing, unreadable or not a link.
std::optional<ShellLink> read_link(fs::FileSystem& files, std::string_view link_path);

}  // namespace qrv::shell
