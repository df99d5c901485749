// Windows keeps a file that a program holds open from being deleted or renamed, and the retry paths
// of the library rely on it. The file layer refuses the same for a table, memo or index file whose
// table another open holds, in this process or another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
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

// Runs the check while a child process holds the table open, or with it open here.
void while_held(const std::filesystem::path& dbf, const Held& h, const std::function<void()>& check) {
    rt::Settings settings;
    if (!h.other_process) {
        Workspace ws(settings);
        ws.use(dbf, "t", h.mode).ord_list_add(dbf.parent_path() / "t.cdx");
        check();
        return;
    }
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        Workspace ws(settings);
        ws.use(dbf, "t", h.mode).ord_list_add(dbf.parent_path() / "t.cdx");
        char c = 'y';
        (void)!::write(up[1], &c, 1);
        (void)!::read(down[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    check();
    (void)!::write(down[1], &c, 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
}

TEST(HeldFiles, EraseAndRenameAreRefusedWhileTheTableIsOpen) {
    const Held cases[] = {
        {"exclusive here", OpenMode{}, false},
        {"shared here", OpenMode{.shared = true}, false},
        {"read only here", OpenMode{.shared = true, .readonly = true}, false},
        {"exclusive in another process", OpenMode{}, true},
        {"shared in another process", OpenMode{.shared = true}, true},
    };
    for (const Held& h : cases) {
        SCOPED_TRACE(h.label);
        TempDir dir;
        const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; OPIS M"), {{"a", "x"}});
        {
            rt::Settings settings;
            Workspace ws(settings);
            ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
        }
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

}  // namespace
}  // namespace qrv::table
