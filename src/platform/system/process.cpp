#include "platform/system/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/fs/file_handle.h"

namespace qrv::sys {

namespace {

// A file of one process: its bytes, or nothing and whether the process has ended. A process that
// ends after its file was opened makes the read fail with ESRCH; one already gone leaves no file.
// Neither is an error of the list: such a process is simply not running.
struct ProcessFile {
    std::optional<std::string> text;
    bool ended = false;
};

ProcessFile read_small(const std::filesystem::path& file) {
    ProcessFile r;
    const io::FileHandle f = io::FileHandle::open(file, O_RDONLY);
    if (!f) {
        r.ended = errno == ENOENT || errno == ESRCH;
        return r;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(f.get(), buf, sizeof buf);
        if (got > 0) {
            text.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            r.ended = errno == ESRCH;
            return r;
        }
    }
    r.text = std::move(text);
    return r;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t to_u32(std::string_view s) {
    std::uint32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

// "PPid:" and "Threads:" of /proc/<pid>/status; false when the process has ended.
bool read_status(const std::filesystem::path& dir, PROCESSENTRY32& e) {
    auto status = read_small(dir / "status");
    if (!status.text) return !status.ended;
    std::istringstream lines(*status.text);
    for (std::string line; std::getline(lines, line);) {
        auto value = [&](std::string_view key) -> std::optional<std::string_view> {
            if (line.rfind(key, 0) != 0) return std::nullopt;
            std::string_view v(line);
            v.remove_prefix(key.size());
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            return v;
        };
        if (auto v = value("PPid:")) e.th32ParentProcessID = to_u32(*v);
        if (auto v = value("Threads:")) e.cntThreads = to_u32(*v);
    }
    return true;
}

}  // namespace

std::string_view base_name(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::vector<ProcessEntry>> process_list(const std::filesystem::path& proc) {
    std::error_code ec;
    std::filesystem::directory_iterator it(proc, ec);
    if (ec) return std::nullopt;
    std::vector<ProcessEntry> out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string pid = it->path().filename().string();
        if (!all_digits(pid)) continue;
        auto name = read_small(it->path() / "comm");
        if (!name.text) continue;  // ended meanwhile, or not ours to see
        std::string comm = std::move(*name.text);
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        ProcessEntry p;
        p.entry.dwSize = sizeof(PROCESSENTRY32);
        p.entry.th32ProcessID = to_u32(pid);
        p.entry.cntUsage = 1;
        std::strncpy(p.entry.szExeFile, comm.c_str(), sizeof p.entry.szExeFile - 1);
        if (!read_status(it->path(), p.entry)) continue;
        auto cmdline = read_small(it->path() / "cmdline");
        if (cmdline.ended) continue;
        if (cmdline.text) {
            std::string_view argv0(cmdline.text->c_str());  // up to the first NUL
            p.first_argument = std::string(base_name(argv0));
        }
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.entry.th32ProcessID < b.entry.th32ProcessID; });
    return out;
}

}  // namespace qrv::sys
