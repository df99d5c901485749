// A table's blocks kept in memory after its close and taken again by its next open: whatever
// changed the file in between, by whatever route, the reopened table reads the file's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/table/blocks.h"
#include "platform/table/dbf.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

namespace stdfs = std::filesystem;
using testkit::tables::make_table;
using testkit::tables::Row;
using testkit::tables::schema;
using testkit::tables::TempDir;

std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const stdfs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Ten blocks of records, each naming its table's generation so that a stale block shows.
stdfs::path make(const stdfs::path& dir, const std::string& name, const std::string& generation) {
    std::vector<Row> rows;
    for (int r = 1; r <= 2400; ++r)
        rows.push_back({rt::Value(static_cast<double>(r)), rt::Value(generation + " " + std::to_string(r))});
    return make_table(dir, name, schema("ID N 6; T C 60"), rows);
}

// Every record read through an exclusive open (a walk, then views from the end back) is the file's.
void expect_file_bytes(const stdfs::path& path) {
    const std::string bytes = slurp(path);
    auto f = DbfFile::open(path, DbfFile::Access::Exclusive);
    const auto len = static_cast<std::size_t>(f->record_length());
    ASSERT_EQ(bytes.size(), f->header_length() + f->record_count() * len + 1);
    std::string rec, scratch;
    for (std::uint32_t r = 1; r <= f->record_count(); ++r) {
        f->read_record(r, rec);
        ASSERT_EQ(rec, bytes.substr(f->header_length() + (r - 1) * len, len)) << "record " << r;
    }
    for (std::uint32_t r = f->record_count(); r >= 1; --r)
        ASSERT_EQ(f->view_record(r, scratch), bytes.substr(f->header_length() + (r - 1) * len, len)) << "view " << r;
}

// Reads the whole table held exclusively and closes it; true when its blocks were kept.
bool walk_and_close(const stdfs::path& path) {
    {
        auto f = DbfFile::open(path, DbfFile::Access::Exclusive);
        std::string rec;
        for (std::uint32_t r = 1; r <= f->record_count(); ++r) f->read_record(r, rec);
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && FileBlocks::keeps(st);
}

// Runs the body in a child process; true when it ended well.
bool in_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A second process opens the table and rewrites one record's text, the file's size unchanged.
void rewrite_in_child(const stdfs::path& path, DbfFile::Access access, std::uint32_t recno) {
    ASSERT_TRUE(in_child([&] {
        auto f = DbfFile::open(path, access);
        std::string rec;
        f->read_record(recno, rec);
        f->encode(1, rt::Value("changed elsewhere"), rec);
        f->write_record(recno, rec, false);
    }));
}

// One record's text changed in place, the file's size and (most likely) its time unchanged.
void change_in_place(const stdfs::path& path, std::uint32_t recno) {
    std::string bytes = slurp(path);
    const std::size_t len = 67, header = bytes.size() - 1 - 2400 * len;
    bytes[header + (recno - 1) * len + 8] = '#';
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(header + (recno - 1) * len + 8));
    out.put('#');
}

// Each change is followed by setting the file's time back to what it was, so that nothing but
// the kept file's watch can tell of it.
TEST(KeptBlocks, AReopenReadsWhatTheFileHoldsWhateverChangedIt) {
    using Step = std::function<void(const stdfs::path& dir, const stdfs::path& table)>;
    struct Case {
        const char* what;
        Step change;
    };
    const Case cases[] = {
        {"nothing", [](const stdfs::path&, const stdfs::path&) {}},
        {"renamed away and back", [](const stdfs::path& dir, const stdfs::path& t) {
             stdfs::rename(t, dir / "moved.dbf");
             stdfs::rename(dir / "moved.dbf", t);
         }},
        {"one byte written through another descriptor",
         [](const stdfs::path&, const stdfs::path& t) { change_in_place(t, 1200); }},
        {"a record rewritten by a second process holding the table",
         [](const stdfs::path&, const stdfs::path& t) { rewrite_in_child(t, DbfFile::Access::Exclusive, 7); }},
        {"a record rewritten by a second process sharing the table",
         [](const stdfs::path&, const stdfs::path& t) { rewrite_in_child(t, DbfFile::Access::Shared, 2000); }},
        {"cut short and grown back to its size", [](const stdfs::path&, const stdfs::path& t) {
             const auto size = stdfs::file_size(t);
             stdfs::resize_file(t, size / 2);
             stdfs::resize_file(t, size);
         }},
        {"erased and made again with the same size", [](const stdfs::path& dir, const stdfs::path& t) {
             stdfs::remove(t);
             stdfs::rename(make(dir, "again.dbf", "again"), t);
         }},
        {"another table renamed over it", [](const stdfs::path& dir, const stdfs::path& t) {
             stdfs::rename(make(dir, "over.dbf", "other"), t);
         }},
        {"written anew in place with the same bytes but one", [](const stdfs::path& dir, const stdfs::path& t) {
             std::string bytes = slurp(make(dir, "copy.dbf", "first"));
             bytes[bytes.size() - 10] = '#';
             spit(t, bytes);
         }},
        {"the file layer's copy of another table with the same time",
         [](const stdfs::path& dir, const stdfs::path& t) {
             const stdfs::path other = make(dir, "source.dbf", "source");
             stdfs::last_write_time(other, stdfs::last_write_time(t));
             fs::FileSystem files(fs::DriveMap{{'C', dir.string()}}, dir.string());
             ASSERT_TRUE(files.copy_file("C:\\source.dbf", "C:\\t.dbf"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const stdfs::path table = make(dir.path(), "t.dbf", "first");
        ASSERT_TRUE(walk_and_close(table));
        const auto time = stdfs::last_write_time(table);
        c.change(dir.path(), table);
        stdfs::last_write_time(table, time);
        expect_file_bytes(table);
        // The reopen kept them again at its close: a second change is seen as well.
        change_in_place(table, 3);
        expect_file_bytes(table);
    }
}

// A child process shares its parent's queue of events: a child reading it would take away the
// events of files its parent kept after the fork.
TEST(KeptBlocks, AChildProcessLeavesItsParentsEventsAlone) {
    TempDir dir;
    const stdfs::path kept_before = make(dir.path(), "b.dbf", "b");
    ASSERT_TRUE(walk_and_close(kept_before));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char c;
        int code = ::read(go[0], &c, 1) == 1 ? 0 : 1;
        try {
            expect_file_bytes(kept_before);
        } catch (const std::exception&) {
            code = 1;
        }
        ::_exit(code);
    }
    const stdfs::path table = make(dir.path(), "t.dbf", "first");
    ASSERT_TRUE(walk_and_close(table));
    const auto time = stdfs::last_write_time(table);
    change_in_place(table, 600);
    stdfs::last_write_time(table, time);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_file_bytes(table);
}

// With no watch to tell of a change the blocks go at the close, and the next open reads the file.
TEST(KeptBlocks, AFileWhoseWatchIsRefusedKeepsNothing) {
    TempDir dir;
    const stdfs::path table = make(dir.path(), "t.dbf", "first");
    FileBlocks::refuse_watches(true);
    struct Allow {
        ~Allow() { FileBlocks::refuse_watches(false); }
    } allow;
    EXPECT_FALSE(walk_and_close(table));
    change_in_place(table, 5);
    expect_file_bytes(table);
}

}  // namespace
}  // namespace qrv::table
