#pragma once
// The user's desktop and applications-menu folders as the desktop environment names them (the XDG
// user directories), standing in for the Windows shell folders "Desktop" and "Programs".
#include <filesystem>

namespace qrv::shell {

// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs ($HOME/.config when unset), else $HOME/Desktop;
// empty when HOME is not set.
std::filesystem::path xdg_desktop_dir();
// $XDG_DATA_HOME/applications ($HOME/.local/share when unset); empty when neither is set.
std::filesystem::path xdg_applications_dir();

}  // namespace qrv::shell
