/*
 * Lowers the soft RLIMIT_FSIZE so writes fail as on a full disk, and runs work in a forked child
 * whose text comes back through a pipe, so a limit set inside the child stays there.
 */
#include "testkit/process/full_disk.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace qrv::testkit::process {

void limit_file_size(rlim_t bytes) {
    // The write that crosses the limit fails with EFBIG, instead of the signal ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit l{};
    ::getrlimit(RLIMIT_FSIZE, &l);
    // Only the soft limit moves; the hard limit stays, so unlimit_file_size can raise it back.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
}

void unlimit_file_size() {
    rlimit l{};
    ::getrlimit(RLIMIT_FSIZE, &l);
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &l);
}

std::string in_child(const std::function<std::string()>& work) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    if (pid == 0) {
        ::close(out[0]);
        const std::string text = work();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // Reads until end of file, which comes once the child exits and its write end closes.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // Any text read is dropped unless the child exited with status 0.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text;
}

}  // namespace qrv::testkit::process
