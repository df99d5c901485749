#pragma once
// Programs that run for the length of a test, for the cases where the system must meet a file
// that a running process executes: a copy of a harmless host program started under a file name of
// the test's choosing, or a process that maps a file as code, as Wine maps a Windows program. Each
// is ended (killed and reaped) when its object goes; nothing here waits for time to pass.
#include <sys/types.h>

#include <filesystem>

namespace qrv::testkit::process {

class RunningProgram {
public:
    // Copies the host's "sleep" to file (executable) and starts it; returns once the process runs
    // that file. started() is false when the host has no such program or it could not be started.
    explicit RunningProgram(const std::filesystem::path& file);
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // Kills the process and reaps it; nothing when it has ended already.
    void stop();

private:
    pid_t pid_ = -1;
};

class MappedCode {
public:
    // Starts a process that maps file (which must exist) readable and executable and keeps it so;
    // returns once the mapping is made.
    explicit MappedCode(const std::filesystem::path& file);
    ~MappedCode() { stop(); }
    MappedCode(const MappedCode&) = delete;
    MappedCode& operator=(const MappedCode&) = delete;

    bool started() const { return pid_ > 0; }
    void stop();

private:
    pid_t pid_ = -1;
};

}  // namespace qrv::testkit::process
