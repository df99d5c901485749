#include "platform/system/process.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace qrv::sys {

namespace {

std::optional<std::string> read_small(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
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

// "PPid:" and "Threads:" of /proc/<pid>/status.
void read_status(const std::filesystem::path& dir, PROCESSENTRY32& e) {
    auto status = read_small(dir / "status");
    if (!status) return;
    std::istringstream lines(*status);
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
        auto comm = read_small(it->path() / "comm");
        if (!comm) continue;  // ended meanwhile
        while (!comm->empty() && comm->back() == '\n') comm->pop_back();
        ProcessEntry p;
        p.entry.dwSize = sizeof(PROCESSENTRY32);
        p.entry.th32ProcessID = to_u32(pid);
        p.entry.cntUsage = 1;
        std::strncpy(p.entry.szExeFile, comm->c_str(), sizeof p.entry.szExeFile - 1);
        read_status(it->path(), p.entry);
        if (auto cmdline = read_small(it->path() / "cmdline")) {
            std::string_view argv0(cmdline->c_str());  // up to the first NUL
            p.first_argument = std::string(base_name(argv0));
        }
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.entry.th32ProcessID < b.entry.th32ProcessID; });
    return out;
}

}  // namespace qrv::sys
