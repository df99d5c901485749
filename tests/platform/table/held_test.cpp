// Windows keeps a file that a program holds open from being deleted or renamed, and the retry paths
// of the library rely on it. The file layer refuses the same for a table, memo or index file whose
// table another open holds, in this process or another.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;

struct Held {
    const char* label;
    OpenMode mode;
    bool other_process;
};

// Runs the check while a child process holds the table open, or with it open here; then the
// holder runs `after` on its work area (a failure there in the child fails the test).
void while_held(const std::filesystem::path& dbf, const Held& h, const std::function<void()>& check,
                const std::function<void(WorkArea&)>& after = {}) {
    rt::Settings settings;
    if (!h.other_process) {
        Workspace ws(settings);
        WorkArea& a = ws.use(dbf, "t", h.mode);
        a.ord_list_add(dbf.parent_path() / "t.cdx");
        check();
        if (after) after(a);
        return;
    }
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            Workspace ws(settings);
            WorkArea& a = ws.use(dbf, "t", h.mode);
            a.ord_list_add(dbf.parent_path() / "t.cdx");
            char c = 'y';
            (void)!::write(up[1], &c, 1);
            (void)!::read(down[0], &c, 1);
            if (after) after(a);
        } catch (const rt::RuntimeError& e) {
            std::fprintf(stderr, "holder: %s (%s)\n", e.description.c_str(), e.filename.c_str());
            code = 2;
        }
        ::_exit(::testing::Test::HasFailure() ? 1 : code);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    check();
    (void)!::write(down[1], &c, 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder's own reads failed";
    for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
}

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every way a table can be held, here or by another process.
const Held kHoldings[] = {
    {"exclusive here", OpenMode{}, false},
    {"shared here", OpenMode{.shared = true}, false},
    {"read only here", OpenMode{.shared = true, .readonly = true}, false},
    {"exclusive in another process", OpenMode{}, true},
    {"shared in another process", OpenMode{.shared = true}, true},
    {"read only in another process", OpenMode{.shared = true, .readonly = true}, true},
};

// A table of two records with a memo field and a tag on NAME.
std::filesystem::path held_table(const TempDir& dir) {
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; OPIS M"), {{"b", "memo b"}, {"a", "memo a"}});
    rt::Settings settings;
    Workspace ws(settings);
    ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
    return dbf;
}

TEST(HeldFiles, EraseAndRenameAreRefusedWhileTheTableIsOpen) {
    for (const Held& h : kHoldings) {
        SCOPED_TRACE(h.label);
        TempDir dir;
        const auto dbf = held_table(dir);
        fs::FileSystem files({{'C', dir.path().string()}}, dir.path().string());
        while_held(dbf, h, [&]() {
            for (const char* name : {"C:\\t.dbf", "C:\\T.FPT", "C:\\t.cdx"}) {
                SCOPED_TRACE(name);
                EXPECT_FALSE(files.erase(name));
                EXPECT_EQ(files.last_error(), EBUSY);
                EXPECT_FALSE(files.rename(name, "C:\\moved"));
                EXPECT_EQ(files.last_error(), EBUSY);
                EXPECT_TRUE(files.file_exists(name));
            }
        });
        // Once nobody holds the table its files go as any other.
        EXPECT_TRUE(files.rename("C:\\t.cdx", "C:\\u.cdx"));
        EXPECT_TRUE(files.erase("C:\\t.fpt"));
        EXPECT_TRUE(files.erase("C:\\t.dbf"));
    }
}

// Creating a table or an index anew over a file that an open holds cut the holder's file from
// under it, and the holder then read damage. Refused as erasing it is: the error names the file,
// no byte of the table's files changes, and the holder goes on reading its records, memos and tag.
TEST(HeldFiles, CreatingOverAHeldFileIsRefusedAndLeavesIt) {
    struct Target {
        const char* file;
        std::function<void(const std::filesystem::path& dir)> create;
        const char* description;
    };
    const Target targets[] = {
        {"t.dbf", [](const std::filesystem::path& dir) { DbfFile::create(dir / "t.dbf", schema("KOD C 2")); },
         "Create error: file in use"},
        {"t.cdx", [](const std::filesystem::path& dir) { CdxFile::create(dir / "t.cdx", text::polish_collation()); },
         "Cannot create index file: file in use"},
    };
    for (const Target& t : targets) {
        for (const Held& h : kHoldings) {
            SCOPED_TRACE(std::string(t.file) + ", " + h.label);
            TempDir dir;
            const auto dbf = held_table(dir);
            std::map<std::string, std::string> before;
            for (const char* name : {"t.dbf", "t.fpt", "t.cdx"}) before[name] = bytes_of(dir / name);
            const auto refused = [&] {
                try {
                    t.create(dir.path());
                    ADD_FAILURE() << "created over a held file";
                } catch (const rt::RuntimeError& e) {
                    EXPECT_EQ(e.description, t.description);
                    EXPECT_EQ(e.genCode, rt::kGenCreate);
                    EXPECT_EQ(e.osCode, EBUSY);
                    EXPECT_EQ(e.filename, (dir / t.file).string());
                }
                for (const auto& [name, bytes] : before) EXPECT_EQ(bytes_of(dir / name), bytes) << name;
            };
            const auto reads_on = [](WorkArea& a) {
                a.ord_set_focus("NAME");
                a.go_top();
                EXPECT_EQ(a.value("NAME"), rt::Value("a       "));
                EXPECT_EQ(a.value("OPIS"), rt::Value("memo a"));
                EXPECT_TRUE(a.seek(rt::Value("b")));
                EXPECT_EQ(a.recno(), 1u);
            };
            while_held(dbf, h, refused, reads_on);
            for (const auto& [name, bytes] : before) EXPECT_EQ(bytes_of(dir / name), bytes) << name;
        }
    }
}

// Whether an open holds the file is asked of the host, through an open of the file and a lock
// query. A question the host will not answer says nothing of it: the erase, rename or replacement
// that rested on it fails with the host's number instead of going ahead over a table that may be
// held. Here the host refuses the question's open, as it does once a process has used up its
// descriptors (EMFILE): a forked child lowers its limit to the descriptors it holds.
TEST(HeldFiles, AQuestionTheHostWillNotAnswerLeavesTheFileAsItWas) {
    TempDir dir;
    held_table(dir);
    fs::FileSystem files({{'C', dir.path().string()}}, dir.path().string());
    std::map<std::string, std::string> before;
    for (const char* name : {"t.dbf", "t.fpt", "t.cdx"}) before[name] = bytes_of(dir / name);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string told;
        auto tell = [&](const std::string& what) { told += what + "\n"; };
        // The lowest free descriptor is where the next open lands: with the limit there, every
        // open fails.
        const int next = ::dup(0);
        ::close(next);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(next);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) tell("setrlimit failed");
        // Named as they are spelt on the disk: another spelling would need a listing of the folder,
        // which the limit refuses as well.
        for (const char* name : {"C:\\t.dbf", "C:\\t.fpt", "C:\\t.cdx"}) {
            const auto failed_so = [&](bool done, const char* what) {
                if (done)
                    tell(std::string(name) + ": " + what + " all the same");
                else if (files.last_error() != EMFILE)
                    tell(std::string(name) + ": " + what + " failed with " + std::to_string(files.last_error()));
            };
            failed_so(files.erase(name), "erased");
            failed_so(files.rename(name, "C:\\moved"), "renamed");
        }
        (void)!::write(out[1], told.data(), told.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string told;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) told.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(told, "");
    for (const auto& [name, bytes] : before) EXPECT_EQ(bytes_of(dir / name), bytes) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "moved"));
    // Answered, the question lets the files go.
    EXPECT_TRUE(files.rename("C:\\t.cdx", "C:\\u.cdx"));
    EXPECT_TRUE(files.erase("C:\\t.fpt"));
    EXPECT_TRUE(files.erase("C:\\t.dbf"));
}

}  // namespace
}  // namespace qrv::table
