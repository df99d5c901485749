#pragma once
// The list of running processes as the Windows process snapshot gives it: one PROCESSENTRY32
// record per process. On Linux the list is read from /proc; the record's executable name is the
// kernel's name of the process (comm), and the base name of the process's first argument comes
// with it, because a Windows program run under a compatibility layer shows its own name only there
// ("C:\Qrv\qrv.exe").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::sys {

// The ANSI process-entry record of a 32-bit process, member for member.
struct PROCESSENTRY32 {
    std::uint32_t dwSize = 0;
    std::uint32_t cntUsage = 0;
    std::uint32_t th32ProcessID = 0;
    std::uint32_t th32DefaultHeapID = 0;  // handle-sized: 32 bits in a 32-bit process
    std::uint32_t th32ModuleID = 0;
    std::uint32_t cntThreads = 0;
    std::uint32_t th32ParentProcessID = 0;
    std::int32_t pcPriClassBase = 0;
    std::uint32_t dwFlags = 0;
    char szExeFile[260] = {};  // zero-terminated
};
static_assert(sizeof(PROCESSENTRY32) == 296, "the record must keep the Windows layout");

struct ProcessEntry {
    PROCESSENTRY32 entry;
    std::string first_argument;  // base name of argv[0], after the last "/" or "\"; "" when none
};

// One record per process found under the proc folder; nullopt when the folder cannot be read.
// A process that ends while it is read is left out: it is not running.
std::optional<std::vector<ProcessEntry>> process_list(const std::filesystem::path& proc = "/proc");

// The text after the last "/" or "\".
std::string_view base_name(std::string_view path);

}  // namespace qrv::sys
