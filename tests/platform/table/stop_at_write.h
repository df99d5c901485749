#pragma once
// Stopping a process at one of its file writes, as a crash or a power cut would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/fs/fs.h"

namespace qrv::table::testing {

// Runs `body` in a child process that is killed at its `stop`-th file write (the body may also kill
// itself). Returns whether the child got to its end; a child that failed any other way fails the test.
template <typename Body>
bool completes_when_killed_at(int stop, Body&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int seen = 0;
        fs::set_mutation_hook([&](const char*, const std::string&) {
            if (++seen == stop) ::raise(SIGKILL);
        });
        try {
            body();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return WEXITSTATUS(status) == 0;
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    return false;
}

}  // namespace qrv::table::testing
