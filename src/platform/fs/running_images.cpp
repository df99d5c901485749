#include "platform/fs/running_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qrv::io {
namespace {

bool ends_with_ci(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// A name Windows gives programs and the libraries they load.
bool windows_image_name(std::string_view name) {
    for (std::string_view ext : {".exe", ".dll", ".com", ".ocx", ".cpl", ".scr", ".drv", ".sys"})
        if (ends_with_ci(name, ext)) return true;
    return false;
}

// The file begins as a program or library does: ELF on this host, MZ for Windows.
bool starts_as_image(const std::string& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[4] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
    return n >= 2 && head[0] == 'M' && head[1] == 'Z';
}

bool is_pid(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// One line of /proc/<pid>/maps maps code of the file (device and inode) into the process.
bool maps_code_of(const char* line, const struct stat& st) {
    // address perms offset dev inode path
    char perms[8] = {};
    unsigned long major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %7s %*s %lx:%lx %llu", perms, &major_no, &minor_no, &inode) != 4) return false;
    return perms[2] == 'x' && inode == static_cast<unsigned long long>(st.st_ino) &&
           major_no == major(st.st_dev) && minor_no == minor(st.st_dev);
}

bool mapped_by(const std::string& pid, const struct stat& st) {
    const std::string path = "/proc/" + pid + "/maps";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    char* line = nullptr;
    std::size_t cap = 0;
    bool found = false;
    while (!found && ::getline(&line, &cap, f) > 0) found = maps_code_of(line, st);
    std::free(line);
    std::fclose(f);
    return found;
}

bool running(const struct stat& st) {
    DIR* d = ::opendir("/proc");
    if (!d) return false;
    bool found = false;
    // The programs of the processes first: one look each.
    std::string pids;
    while (dirent* e = ::readdir(d)) {
        if (!is_pid(e->d_name)) continue;
        const std::string path = std::string("/proc/") + e->d_name + "/exe";
        struct stat ex {};
        if (::stat(path.c_str(), &ex) == 0 && ex.st_dev == st.st_dev && ex.st_ino == st.st_ino) {
            found = true;
            break;
        }
        pids += e->d_name;
        pids += ' ';
    }
    ::closedir(d);
    // Then the code each has mapped: a Windows program under Wine, a library.
    for (std::size_t at = 0; !found && at < pids.size();) {
        const std::size_t end = pids.find(' ', at);
        found = mapped_by(pids.substr(at, end - at), st);
        at = end + 1;
    }
    return found;
}

}  // namespace

bool executed_by_running_process(const std::string& host, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    const std::string_view name = std::string_view(host).substr(host.rfind('/') + 1);
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 && !windows_image_name(name)) return false;
    return starts_as_image(host) && running(st);
}

bool executed_by_running_process(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && executed_by_running_process(host, st);
}

}  // namespace qrv::io
