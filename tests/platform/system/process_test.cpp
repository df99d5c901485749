#include "platform/system/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
