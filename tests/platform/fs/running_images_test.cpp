// A file that a running process executes cannot be deleted, renamed away, overwritten or removed
// with its folder, as on Windows; the same file is free again once the process ends, and files
// that are no running program are never held up.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/fs/fs.h"
#include "platform/fs/running_images.h"
#include "testkit/process/running_program.h"
#include "testkit/tables/tables.h"

namespace fs = qrv::fs;
namespace stdfs = std::filesystem;
using qrv::testkit::process::MappedCode;
using qrv::testkit::process::RunningProgram;

namespace {

struct RunningImages : ::testing::Test {
    qrv::testkit::tables::TempDir dir;
    std::unique_ptr<fs::FileSystem> files;
    void SetUp() override {
        stdfs::create_directories(dir / "c" / "prog");
        files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'C', (dir / "c").string()}}, (dir / "c").string());
    }
    stdfs::path host(const char* rel) const { return dir / "c" / rel; }
    void put(const char* rel, const std::string& bytes, bool executable = false) const {
        std::ofstream(host(rel), std::ios::binary) << bytes;
        if (executable) stdfs::permissions(host(rel), stdfs::perms::owner_exec, stdfs::perm_options::add);
    }
};

TEST_F(RunningImages, ARunningProgramStaysUntilItEnds) {
    RunningProgram sender(host("prog/qrv.ksef.exe"));
    ASSERT_TRUE(sender.started()) << "the host has no sleep program to run";
    put("prog/nowy.exe", "MZ the kit's sender");
    const std::string exe = "C:\\prog\\qrv.ksef.exe";

    EXPECT_FALSE(files->erase(exe));
    EXPECT_EQ(files->last_error(), ETXTBSY);
    EXPECT_FALSE(files->erase_file(exe).value_or(true));
    EXPECT_FALSE(files->rename(exe, "C:\\prog\\stary.exe"));
    EXPECT_FALSE(files->copy_file("C:\\prog\\nowy.exe", exe));
    EXPECT_LT(files->open(exe, fs::OpenMode::ReadWrite), 0);
    EXPECT_LT(files->create(exe), 0);
    EXPECT_FALSE(files->remove_tree("C:\\prog"));
    EXPECT_TRUE(stdfs::exists(host("prog/qrv.ksef.exe")));
    EXPECT_GT(stdfs::file_size(host("prog/qrv.ksef.exe")), 1000u) << "nothing was written into it";
    // Reading it is no change: the kit is packed from such files.
    const int h = files->open(exe, fs::OpenMode::Read);
    EXPECT_GT(h, 0);
    files->close(h);

    sender.stop();
    EXPECT_TRUE(files->rename(exe, "C:\\prog\\stary.exe"));
    EXPECT_TRUE(files->erase("C:\\prog\\stary.exe"));
    EXPECT_TRUE(files->remove_tree("C:\\prog"));
}

TEST_F(RunningImages, AWindowsProgramMappedAsCodeStaysToo) {
    put("prog/qrv.ksef.exe", std::string("MZ") + std::string(8190, '\x90'));
    MappedCode wine(host("prog/qrv.ksef.exe"));
    ASSERT_TRUE(wine.started());
    EXPECT_FALSE(files->erase("C:\\prog\\qrv.ksef.exe"));
    EXPECT_EQ(files->last_error(), ETXTBSY);
    wine.stop();
    EXPECT_TRUE(files->erase("C:\\prog\\qrv.ksef.exe"));
}

TEST_F(RunningImages, FilesThatNoProcessRunsGoAsBefore) {
    // The same program, not running; a script and a data file with execute bits (as a file server
    // may show every file); a Windows program nobody runs.
    RunningProgram other(host("prog/inny.exe"));
    ASSERT_TRUE(other.started());
    stdfs::copy_file(host("prog/inny.exe"), host("prog/kopia"));
    put("prog/skrypt.sh", "#!/bin/sh\nexit 0\n", true);
    put("prog/ks_dok.dbf", std::string("\x03\x7a\x01\x01", 4) + std::string(60, ' '), true);
    put("prog/qrv.exe", "MZ the program");
    for (const char* f : {"kopia", "skrypt.sh", "ks_dok.dbf", "qrv.exe"}) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(qrv::io::executed_by_running_process(host("prog").string() + "/" + f));
        EXPECT_TRUE(files->erase(std::string("C:\\prog\\") + f));
    }
}

}  // namespace
