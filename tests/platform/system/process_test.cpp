#include "platform/system/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qrv::sys {
namespace {

namespace stdfs = std::filesystem;

// A folder laid out as /proc is, with only the files the list reads.
class FakeProc {
public:
    FakeProc() {
        std::string tmpl = (stdfs::temp_directory_path() / "qrv-proc-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    ~FakeProc() {
        std::error_code ec;
        stdfs::remove_all(root_, ec);
    }
    void process(int pid, const std::string& comm, const std::string& cmdline, int ppid = 1, int threads = 1) {
        auto dir = root_ / std::to_string(pid);
        stdfs::create_directories(dir);
        write(dir / "comm", comm + "\n");
        write(dir / "cmdline", cmdline);
        write(dir / "status", "Name:\t" + comm + "\nPPid:\t" + std::to_string(ppid) + "\nThreads:\t" +
                                  std::to_string(threads) + "\n");
    }
    // A file of process `pid` that opens but whose read fails as /proc's files fail once their
    // process has ended: a link to a descriptor this process keeps of such a file.
    void link(int pid, const std::string& name, const stdfs::path& to) {
        stdfs::remove(root_ / std::to_string(pid) / name);
        stdfs::create_symlink(to, root_ / std::to_string(pid) / name);
    }
    void write(const stdfs::path& p, const std::string& bytes) {
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    const stdfs::path& root() const { return root_; }

private:
    stdfs::path root_;
};

TEST(ProcessList, OneRecordPerProcessWithKernelNameAndFirstArgument) {
    FakeProc proc;
    using namespace std::string_literals;
    proc.process(1, "systemd", "/sbin/init\0splash\0"s);
    proc.process(4242, "qrv.exe", "C:\\Varnisko\\Qrv\\2026\\qrv.exe\0/N\0PC1\0"s, 900, 7);
    proc.process(77, "kworker/0:1", "");  // a kernel thread: no arguments
    proc.write(proc.root() / "self" / "comm", "bash\n");          // not a process number
    proc.write(proc.root() / "4243" / "cmdline", "gone\0"s);       // ended while the list was read

    auto list = process_list(proc.root());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    const auto& wine = (*list)[2];
    EXPECT_EQ(wine.entry.th32ProcessID, 4242u);
    EXPECT_EQ(wine.entry.th32ParentProcessID, 900u);
    EXPECT_EQ(wine.entry.cntThreads, 7u);
    EXPECT_EQ(wine.entry.dwSize, 296u);
    EXPECT_STREQ(wine.entry.szExeFile, "qrv.exe");
    EXPECT_EQ(wine.first_argument, "qrv.exe");
    EXPECT_EQ((*list)[0].first_argument, "init");
    EXPECT_EQ((*list)[1].first_argument, "");
    EXPECT_STREQ((*list)[1].entry.szExeFile, "kworker/0:1");
}

// The files of a process opened while it ran, and the process then ended and reaped: each read of
// them fails with ESRCH, as a read of /proc/<pid>/<file> fails after its open when the process ends
// in between. Each is reachable again through /proc/<this process>/fd/<n>, which opens the same file
// of the ended process.
class EndedProcess {
public:
    EndedProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) ::pause();
        }
        for (const char* name : {"comm", "status", "cmdline"}) {
            const int fd = ::open(("/proc/" + std::to_string(pid_) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            fds_.push_back(fd);
            paths_.emplace_back("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ~EndedProcess() {
        for (int fd : fds_) ::close(fd);
    }
    // The file `name` of the ended process ("comm", "status" or "cmdline").
    stdfs::path file(const std::string& name) const {
        return paths_[name == "comm" ? 0 : name == "status" ? 1 : 2];
    }
    bool ready() const {
        for (int fd : fds_)
            if (fd < 0) return false;
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
    std::vector<int> fds_;
    std::vector<stdfs::path> paths_;
};

TEST(ProcessList, ProcessThatEndsWhileItIsReadIsPassedOver) {
    EndedProcess ended;
    ASSERT_TRUE(ended.ready());
    {
        std::ifstream in(ended.file("comm"), std::ios::binary);
        ASSERT_TRUE(in) << "the file opens";
        const int fd = ::open(ended.file("status").c_str(), O_RDONLY | O_CLOEXEC);
        char c;
        errno = 0;
        EXPECT_EQ(::read(fd, &c, 1), -1);
        EXPECT_EQ(errno, ESRCH) << "and its read fails as /proc's does";
        ::close(fd);
    }
    using namespace std::string_literals;
    for (const char* failing : {"comm", "status", "cmdline"}) {
        FakeProc proc;
        proc.process(10, "bash", "/bin/bash\0"s);
        proc.process(4242, "qrv.exe", "C:\\Qrv\\qrv.exe\0"s);
        proc.process(4250, "cron", "/usr/sbin/cron\0"s);
        proc.link(4242, failing, ended.file(failing));
        std::optional<std::vector<ProcessEntry>> list;
        ASSERT_NO_THROW(list = process_list(proc.root())) << failing;
        ASSERT_TRUE(list) << failing;
        ASSERT_EQ(list->size(), 2u) << failing;
        EXPECT_STREQ((*list)[0].entry.szExeFile, "bash") << failing;
        EXPECT_STREQ((*list)[1].entry.szExeFile, "cron") << failing;
    }
}

TEST(ProcessList, UnreadableListIsNoList) {
    EXPECT_FALSE(process_list("/nonexistent-proc-folder"));
}

TEST(ProcessList, SeesThisProcessInTheRealList) {
    auto list = process_list();
    ASSERT_TRUE(list);
    bool self = false;
    for (const auto& p : *list) self = self || p.entry.th32ProcessID == static_cast<std::uint32_t>(::getpid());
    EXPECT_TRUE(self);
}

TEST(ProcessList, RecordKeepsTheWindowsLayout) {
    EXPECT_EQ(offsetof(PROCESSENTRY32, th32DefaultHeapID), 12u);
    EXPECT_EQ(offsetof(PROCESSENTRY32, pcPriClassBase), 28u);
    EXPECT_EQ(offsetof(PROCESSENTRY32, szExeFile), 36u);
}

}  // namespace
}  // namespace qrv::sys
