#include "testkit/process/running_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <system_error>

namespace qrv::testkit::process {
namespace {

void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// The host's sleep program, wherever the distribution keeps it.
std::filesystem::path host_sleep() {
    for (const char* p : {"/bin/sleep", "/usr/bin/sleep"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// Starts a child that runs `child` with the writing end of a pipe (closed by the child's exec, or
// written to by the child) and returns once the child has either exec'd or written its one byte:
// the child's number, and the byte it wrote, or nothing when the pipe closed without one.
struct Started {
    pid_t pid = -1;
    std::optional<char> byte;
};

template <class Child>
Started start(Child child) {
    Started out;
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return out;
    out.pid = ::fork();
    if (out.pid == 0) {
        ::close(gate[0]);
        child(gate[1]);
        ::_exit(127);
    }
    ::close(gate[1]);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(gate[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(gate[0]);
    if (n == 1) out.byte = byte;
    return out;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& file) {
    const auto sleep = host_sleep();
    std::error_code ec;
    if (sleep.empty() || !std::filesystem::copy_file(sleep, file, std::filesystem::copy_options::overwrite_existing, ec))
        return;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    const std::string path = file.string();
    // The pipe closes on its own when the exec succeeds: until then the file is not yet the
    // process's program.
    const Started s = start([&](int gate) {
        char arg0[] = "sleep", arg1[] = "100000";
        char* argv[] = {arg0, arg1, nullptr};
        ::execv(path.c_str(), argv);
        const char failed = 1;
        (void)!::write(gate, &failed, 1);
    });
    pid_ = s.pid;
    if (s.byte) end(pid_);
}

void RunningProgram::stop() { end(pid_); }

MappedCode::MappedCode(const std::filesystem::path& file) {
    const std::string path = file.string();
    const Started s = start([&](int gate) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* code = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        if (fd >= 0) ::close(fd);
        const char ok = code == MAP_FAILED ? 0 : 1;
        (void)!::write(gate, &ok, 1);
        ::close(gate);
        // Keeps the mapping until killed.
        for (;;) ::pause();
    });
    pid_ = s.pid;
    if (s.byte != std::optional<char>(1)) end(pid_);
}

void MappedCode::stop() { end(pid_); }

}  // namespace qrv::testkit::process
