#include "platform/shell/shell_folders.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/fs/host_files.h"

namespace qrv::shell {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The value of one entry of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Pulpit" (a path relative to
// the home folder, or an absolute one); empty when the text has none.
std::filesystem::path user_dir(std::string_view text, const std::string& key, const std::string& home) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line.substr(start, key.size() + 1) != key + "=") continue;
        std::string value(line.substr(start + key.size() + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) return home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> xdg_desktop_dir() {
    const std::string home = env("HOME");
    if (home.empty()) return std::filesystem::path();
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    std::string text;
    // Only a settings file that is not there names no desktop of its own; one the host would not
    // let be read leaves the desktop unknown, not the default.
    if (const int err = fs::read_host_file(config + "/user-dirs.dirs", text); err != 0 && !fs::is_absence(err))
        return std::nullopt;
    auto dir = user_dir(text, "XDG_DESKTOP_DIR", home);
    return dir.empty() ? std::filesystem::path(home) / "Desktop" : dir;
}

std::filesystem::path xdg_applications_dir() {
    std::string data = env("XDG_DATA_HOME");
    if (data.empty()) {
        const std::string home = env("HOME");
        if (home.empty()) return {};
        data = home + "/.local/share";
    }
    return std::filesystem::path(data) / "applications";
}

}  // namespace qrv::shell
