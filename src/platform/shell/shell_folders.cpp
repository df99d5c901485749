#include "platform/shell/shell_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace qrv::shell {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The value of one entry of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Pulpit" (a path relative to
// the home folder, or an absolute one).
std::filesystem::path user_dir(const std::filesystem::path& file, const std::string& key, const std::string& home) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(start + key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) return home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

std::filesystem::path xdg_desktop_dir() {
    const std::string home = env("HOME");
    if (home.empty()) return {};
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    auto dir = user_dir(std::filesystem::path(config) / "user-dirs.dirs", "XDG_DESKTOP_DIR", home);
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
