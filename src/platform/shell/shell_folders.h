#pragma once
// The user's desktop and applications-menu folders as the desktop environment names them (the XDG
// user directories), standing in for the Windows shell folders "Desktop" and "Programs".
#include <filesystem>
#include <optional>

namespace qrv::shell {

// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs ($HOME/.config when unset), else $HOME/Desktop;
// empty when HOME is not set. nullopt when user-dirs.dirs is there but the host would not let it
// be read whole (its open or a read refused, or cut short): where the desktop is cannot be told
// then, and the default is no answer. The file is read through the file layer
// (fs::read_host_file), so the fault seam sees its open and its reads.
std::optional<std::filesystem::path> xdg_desktop_dir();
// $XDG_DATA_HOME/applications ($HOME/.local/share when unset); empty when neither is set.
std::filesystem::path xdg_applications_dir();

}  // namespace qrv::shell
