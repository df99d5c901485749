// A table with its tags open, stopped at each of its writes or refused space on a full disk: it
// opens afterwards, every tag walk gives only existing records, a reindex restores every tag, and
// the records written before stay readable. Damaged headers are reported with the table's name.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "stop_at_write.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

namespace stdfs = std::filesystem;
using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;
using testing::completes_when_killed_at;

std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

std::string name_of(int i) { return "N" + std::to_string(1000 + i); }

// What the child does to the table: exclusive appends and replaces with both tags open, then the
// same in shared use.
void work(const stdfs::path& dir, rt::Settings& settings) {
    Workspace ws(settings);
    {
        WorkArea& t = ws.use(dir / "t.dbf", "t");
        t.ord_list_add(dir / "t.cdx");
        for (int i = 0; i < 12; ++i) {
            t.append_blank();
            t.put("NAME", rt::Value(name_of(i)));
            t.put("ILE", rt::Value(static_cast<double>(i)));
        }
        t.go_to(3);
        t.put("ILE", rt::Value(100.0));
        t.commit();
        ws.close("t");
    }
    WorkArea& t = ws.use(dir / "t.dbf", "t", OpenMode{.shared = true});
    t.ord_list_add(dir / "t.cdx");
    for (int i = 12; i < 16; ++i) {
        t.append_blank();
        t.put("NAME", rt::Value(name_of(i)));
        t.put("ILE", rt::Value(static_cast<double>(i)));
        t.unlock();
    }
    t.go_to(5);
    t.rlock();
    t.put("NAME", rt::Value(std::string("ZZZ")));
    t.unlock();
}

// Every tag of the CDX walked directly: the record numbers, each of which must exist.
void expect_tags_name_existing_records(const stdfs::path& dir, std::uint32_t count) {
    const Structure s = DbfFile::open(dir / "t.dbf", DbfFile::Access::Unlocked)->structure();
    auto cdx = CdxFile::open(dir / "t.cdx", false, text::polish_collation(), &s);
    for (const TagInfo& tag : cdx->tags()) {
        auto c = cdx->cursor(tag.name);
        for (bool ok = c.first(); ok; ok = c.next()) EXPECT_LE(c.recno(), count) << tag.name;
    }
}

TEST(TableCrash, EveryStopLeavesATableThatOpensAndReindexes) {
    TempDir dir;
    rt::Settings settings;
    int completed_at = 0;
    for (int stop = 1; stop < 400 && completed_at == 0; ++stop) {
        SCOPED_TRACE("stopped at write " + std::to_string(stop));
        for (const auto& e : stdfs::directory_iterator(dir.path())) stdfs::remove(e.path());
        make_table(dir.path(), "t.dbf", schema("NAME C 8; ILE N 5"), {{name_of(-1), -1.0}});
        {
            Workspace ws(settings);
            WorkArea& t = ws.use(dir / "t.dbf", "t");
            t.ord_create(dir / "t.cdx", "NAME", "NAME");
            t.ord_create(dir / "t.cdx", "ILE", "STR(ILE,5)+NAME");
        }
        if (completes_when_killed_at(stop, [&] { work(dir.path(), settings); })) completed_at = stop;
        ASSERT_FALSE(HasFailure());
        Workspace ws(settings);
        WorkArea& t = ws.use(dir / "t.dbf", "t");
        const std::uint32_t count = t.reccount();
        ASSERT_GE(count, 1u);
        expect_tags_name_existing_records(dir.path(), count);
        t.ord_list_add(dir / "t.cdx");
        for (const char* tag : {"NAME", "ILE"}) {
            t.ord_set_focus(tag);
            for (t.go_top(); !t.eof(); t.skip()) {
            }
        }
        // Every record is one the child wrote, with its values: an append stopped before them is not
        // there at all.
        std::vector<std::pair<std::string, std::uint32_t>> names;
        for (std::uint32_t r = 1; r <= count; ++r) {
            t.go_to(r);
            const std::string name = t.value("NAME").str();
            if (r > 1 && name != padded("ZZZ", 8)) {
                EXPECT_EQ(name, padded(name_of(static_cast<int>(r) - 2), 8));
            }
            names.emplace_back(name, r);
        }
        t.reindex();
        std::sort(names.begin(), names.end());
        t.ord_set_focus("NAME");
        std::vector<std::uint32_t> walked, sorted;
        for (t.go_top(); !t.eof(); t.skip()) walked.push_back(t.recno());
        for (const auto& n : names) sorted.push_back(n.second);
        EXPECT_EQ(walked, sorted);
    }
    EXPECT_GT(completed_at, 20);
}

// A process stopped right after appending a blank record, before its first value, or at any write
// after its values: the table holds the record whole or not at all, never blank, and its tag names
// only records that exist.
TEST(TableCrash, AnAppendStoppedBeforeItsValuesLeavesNoBlankRecord) {
    struct Case {
        const char* label;
        bool shared;
        bool tags;
    };
    const Case cases[] = {
        {"exclusive with a tag", false, true},
        {"exclusive without an index", false, false},
        {"shared with a tag", true, true},
        {"shared without an index", true, false},
    };
    rt::Settings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool completed = false;
        // Stop 0 is the stop between the append and the values; stop n is the n-th write.
        for (int stop = 0; stop < 40 && !completed; ++stop) {
            SCOPED_TRACE("stop " + std::to_string(stop));
            TempDir dir;
            const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; ILE N 5"), {{name_of(-1), -1.0}});
            if (c.tags) {
                Workspace ws(settings);
                ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
            }
            completed = completes_when_killed_at(stop, [&] {
                Workspace ws(settings);
                WorkArea& t = ws.use(dbf, "t", OpenMode{.shared = c.shared});
                if (c.tags) t.ord_list_add(dir / "t.cdx");
                if (!t.append_blank()) ::_exit(3);
                if (stop == 0) ::raise(SIGKILL);
                t.put("NAME", rt::Value(name_of(0)));
                t.put("ILE", rt::Value(7.0));
                t.go_top();
                ws.close_all();
            });
            ASSERT_FALSE(HasFailure());
            const auto rows = testkit::tables::read_rows(dbf);
            ASSERT_TRUE(rows.size() == 1 || rows.size() == 2) << rows.size();
            if (completed) {
                EXPECT_EQ(rows.size(), 2u);
            }
            if (rows.size() == 2) {
                EXPECT_EQ(rows[1][0].str(), padded(name_of(0), 8));
                EXPECT_EQ(rows[1][1].num(), 7.0);
            }
            if (c.tags) expect_tags_name_existing_records(dir.path(), static_cast<std::uint32_t>(rows.size()));
        }
        EXPECT_TRUE(completed);
    }
}

TEST(TableCrash, KeysPastTheCountAreReportedWithTheIndexName) {
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8"), {{"e"}, {"d"}, {"c"}, {"b"}, {"a"}});
    rt::Settings settings;
    {
        Workspace ws(settings);
        ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
    }
    const auto sizes = DbfFile::open(dbf, DbfFile::Access::Unlocked);
    {
        // The table keeps three records; its tag still names all five.
        std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        const char three[4] = {3, 0, 0, 0};
        f.write(three, 4);
    }
    stdfs::resize_file(dbf, static_cast<std::uintmax_t>(sizes->header_length() + 3 * sizes->record_length()));
    Workspace ws(settings);
    WorkArea& t = ws.use(dbf, "t");
    try {
        t.ord_list_add(dir / "t.cdx");
        t.go_top();
        ADD_FAILURE() << "a key of record 5 walked as a blank record";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.genCode, rt::kGenCorruption);
        EXPECT_EQ(stdfs::path(e.filename).filename(), "t.cdx");
    }
}

// A child limited to a file size a little above what the table holds: the write that crosses the
// limit fails as on a full disk.
int run_with_file_limit(std::uint64_t limit, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        try {
            body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TableFullDisk, EarlierRecordsStayReadableAndTheErrorNamesTheFile) {
    struct Case {
        const char* label;
        bool shared;
        bool memo;  // the memo file fills up, not the table
        const char* file;
    };
    const Case cases[] = {
        {"exclusive appends wait in memory and fail at the commit", false, false, "t.dbf"},
        {"shared appends fail one by one", true, false, "t.dbf"},
        {"a memo text finds no room", false, true, "t.fpt"},
    };
    rt::Settings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<testkit::tables::Row> rows;
        for (int i = 0; i < 20; ++i) rows.push_back({name_of(i), std::string(c.memo ? 3000 : 10, 'm')});
        const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; OPIS M"), rows);
        const std::uint64_t limit = std::max(stdfs::file_size(dbf), stdfs::file_size(dir / "t.fpt")) + 200;
        const int code = run_with_file_limit(limit, [&]() {
            Workspace ws(settings);
            WorkArea& t = ws.use(dbf, "t", OpenMode{.shared = c.shared});
            try {
                for (int i = 20; i < 2000; ++i) {
                    t.append_blank();
                    t.put("NAME", rt::Value(name_of(i)));
                    if (c.memo) t.put("OPIS", rt::Value(std::string(3000, 'n')));
                }
                t.commit();
            } catch (const rt::RuntimeError& e) {
                if (e.genCode != rt::kGenWrite || stdfs::path(e.filename).filename() != c.file) ::_exit(4);
                ws.close_all();
                ::_exit(5);
            }
        });
        ASSERT_EQ(code, 5);
        Workspace ws(settings);
        WorkArea& t = ws.use(dbf, "t");
        EXPECT_GE(t.reccount(), 20u);
        EXPECT_EQ(stdfs::file_size(dbf), t.reccount() * static_cast<std::uint64_t>(DbfFile::open(dbf, DbfFile::Access::Unlocked)->record_length()) +
                                              static_cast<std::uint64_t>(DbfFile::open(dbf, DbfFile::Access::Unlocked)->header_length()) + 1);
        for (std::uint32_t r = 1; r <= 20; ++r) {
            t.go_to(r);
            EXPECT_EQ(t.value("NAME").str(), padded(name_of(static_cast<int>(r) - 1), 8));
            EXPECT_EQ(t.value("OPIS").str(), std::string(c.memo ? 3000 : 10, 'm'));
        }
        for (std::uint32_t r = 21; r <= t.reccount(); ++r) {
            t.go_to(r);
            EXPECT_EQ(t.value("NAME").str(), padded(name_of(static_cast<int>(r) - 1), 8));
        }
    }
}

// Damaged headers: each is reported as damage of the table file itself, also when the table has a
// memo file.
TEST(DamagedTable, HeaderFaultsNameTheTableFile) {
    struct Case {
        const char* label;
        std::function<void(std::string&)> damage;
    };
    auto set16 = [](std::string& b, std::size_t at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    const Case cases[] = {
        {"header shorter than its field descriptors", [&](std::string& b) { set16(b, 8, 32 + 32 + 1); }},
        {"header longer than its field descriptors", [&](std::string& b) { set16(b, 8, 32 + 3 * 32 + 1 + 64); }},
        {"record length beyond its fields", [&](std::string& b) { set16(b, 10, 1 + 8 + 10 + 4 + 5); }},
        {"count past the end of the file", [](std::string& b) { b[4] = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; OPIS M; ILE N 4"),
                                    {{"a", "x", 1.0}, {"b", "y", 2.0}, {"c", "z", 3.0}});
        std::string bytes;
        {
            std::ifstream in(dbf, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        c.damage(bytes);
        std::ofstream(dbf, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        for (auto access : {DbfFile::Access::Exclusive, DbfFile::Access::Shared}) {
            try {
                errno = ENOENT;  // what an earlier call could have left: damage is no host error
                DbfFile::open(dbf, access);
                ADD_FAILURE() << "opened";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.genCode, rt::kGenCorruption) << e.description;
                EXPECT_EQ(e.osCode, 0) << e.description;
                EXPECT_EQ(stdfs::path(e.filename), dbf) << e.description;
            }
        }
    }
}

}  // namespace
}  // namespace qrv::table
