// An exclusive opener's rewrites of records that follow one another wait in memory and go out as
// one write. Reads meanwhile see the new values and the files end as they would with every rewrite
// written at once; a stop at any write leaves a state that a stop could leave without the wait; a
// refused write is reported with the table's name wherever it surfaces.
#include <gtest/gtest.h>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "stop_at_write.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

namespace stdfs = std::filesystem;
using testkit::tables::make_table;
using testkit::tables::Row;
using testkit::tables::schema;
using testkit::tables::TempDir;
using testing::completes_when_killed_at;

std::string bytes_of(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of every file of the folder, by name.
std::string state_of(const stdfs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
    std::string out;
    for (const auto& n : names) out += n + '\n' + std::to_string(stdfs::file_size(dir / n)) + '\n' + bytes_of(dir / n);
    return out;
}

void copy_folder(const stdfs::path& from, const stdfs::path& to) {
    stdfs::remove_all(to);
    stdfs::create_directories(to);
    for (const auto& e : stdfs::directory_iterator(from)) stdfs::copy_file(e.path(), to / e.path().filename());
}

std::string name_of(int i) { return "N" + std::to_string(1000 + i); }

// a: NAME, ILE with the tag NAME; b: KOD, ILE, OPIS (memo), no index.
void make_tables(const stdfs::path& dir, int rows) {
    std::vector<Row> a, b;
    for (int i = 1; i <= rows; ++i) {
        a.push_back({rt::Value(name_of(i)), rt::Value(static_cast<double>(i))});
        b.push_back({rt::Value(std::to_string(i)), rt::Value(static_cast<double>(i)), rt::Value(i % 3 ? "" : "memo")});
    }
    make_table(dir, "a.dbf", schema("NAME C 8; ILE N 6"), a);
    make_table(dir, "b.dbf", schema("KOD C 4; ILE N 6; OPIS M"), b);
    rt::Settings settings;
    Workspace ws(settings);
    ws.use(dir / "a.dbf", "a").ord_create(dir / "a.cdx", "NAME", "NAME");
}

void add(WorkArea& t, double n) { t.put("ILE", rt::Value(t.value("ILE").num() + n)); }

// Rewrites as the upgrade steps make them: a walk over a that changes some keys, a walk over b that
// passes over some records, then the two in turn with a memo between, and the close.
void rewrite_both(const stdfs::path& dir) {
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(dir / "a.dbf", "a");
    a.ord_list_add(dir / "a.cdx");
    a.ord_set_focus("");
    WorkArea& b = ws.use(dir / "b.dbf", "b");
    for (a.go_top(); !a.eof(); a.skip()) {
        add(a, 100);
        if (a.recno() % 4 == 0) a.put("NAME", rt::Value("Z" + std::to_string(a.recno())));
    }
    for (b.go_top(); !b.eof(); b.skip())
        if (b.recno() % 3 != 0) add(b, 200);
    for (std::uint32_t r = 1; r <= 6; ++r) {
        a.go_to(r);
        add(a, 1000);
        b.go_to(r);
        add(b, 1000);
        if (r == 3) b.put("OPIS", rt::Value("nowy opis"));
    }
    ws.close_all();
}

TEST(GatheredRewrites, EveryStopLeavesAStateOfTheWritesMadeOneByOne) {
    TempDir dir;
    const stdfs::path start = dir / "start", work = dir / "work";
    stdfs::create_directories(start);
    make_tables(start, 24);

    // Every state the run passes through with each rewrite written at once.
    std::set<std::string> states;
    int one_by_one = 0;
    copy_folder(start, work);
    {
        fs::FaultScope faults;
        fs::refuse_held_writes(true);
        fs::set_mutation_hook([&](const char*, const std::string&) {
            states.insert(state_of(work));
            ++one_by_one;
        });
        rewrite_both(work);
    }
    states.insert(state_of(work));

    int stop = 1;
    for (;; ++stop) {
        SCOPED_TRACE("stopped at write " + std::to_string(stop));
        copy_folder(start, work);
        const bool completed = completes_when_killed_at(stop, [&] { rewrite_both(work); });
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(states.count(state_of(work)), 1u);
        if (completed) break;
    }
    // The run must have merged writes, or the sweep proved nothing about merging.
    EXPECT_LT(stop, one_by_one);
}

struct Walk {
    const char* label;
    std::function<void(WorkArea&, std::vector<std::string>&)> run;  // notes what it reads
};

TEST(GatheredRewrites, ReadsSeeTheNewValuesAndTheFileEndsAsWrittenAtOnce) {
    // Records of 207 bytes, 1500 of them: a walk outruns the read-ahead and a merged write its limit.
    auto grow = [](WorkArea& t, std::vector<std::string>& seen) {
        add(t, 1);
        seen.push_back(t.value("ILE").to_text());
    };
    const Walk walks[] = {
        {"every record, forward",
         [&](WorkArea& t, std::vector<std::string>& seen) {
             for (t.go_top(); !t.eof(); t.skip()) grow(t, seen);
             for (t.go_top(); !t.eof(); t.skip(7)) seen.push_back(t.value("ILE").to_text());
         }},
        {"every third record, then back over them",
         [&](WorkArea& t, std::vector<std::string>& seen) {
             for (t.go_top(); !t.eof(); t.skip(3)) grow(t, seen);
             for (t.go_bottom(); !t.bof(); t.skip(-1)) seen.push_back(t.value("ILE").to_text());
         }},
        {"backward",
         [&](WorkArea& t, std::vector<std::string>& seen) {
             for (t.go_bottom(); !t.bof(); t.skip(-1)) grow(t, seen);
         }},
        {"a record changed again, a far one read between",
         [&](WorkArea& t, std::vector<std::string>& seen) {
             for (std::uint32_t r = 1; r <= 40; ++r) {
                 t.go_to(r);
                 grow(t, seen);
                 t.go_to(r / 2 + 1);
                 grow(t, seen);
                 t.go_to(1400 - r);
                 seen.push_back(t.value("ILE").to_text());
             }
         }},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.label);
        std::vector<std::string> seen[2];
        std::string ends[2];
        for (const bool at_once : {true, false}) {
            TempDir dir;
            std::vector<Row> rows;
            for (int i = 1; i <= 1500; ++i) rows.push_back({rt::Value(std::string(200, 'a' + i % 26)), rt::Value(i * 1.0)});
            make_table(dir.path(), "t.dbf", schema("NAME C 200; ILE N 6"), rows);
            fs::FaultScope faults;
            fs::refuse_held_writes(at_once);
            {
                rt::Settings settings;
                Workspace ws(settings);
                w.run(ws.use(dir / "t.dbf", "t"), seen[at_once]);
            }
            ends[at_once] = bytes_of(dir / "t.dbf");
        }
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_TRUE(ends[0] == ends[1]);
    }
}

struct Refusal {
    const char* label;
    // What sends the waiting rewrites of a out.
    std::function<void(Workspace&, const stdfs::path& dir)> send_out;
    bool raised_by_close;  // else by send_out
};

TEST(GatheredRewrites, ARefusedMergedWriteNamesTheTableAndLeavesItsRecords) {
    const Refusal cases[] = {
        {"the table's own commit", [](Workspace& ws, const stdfs::path&) { ws.select("a").commit(); }, false},
        {"another table's write",
         [](Workspace& ws, const stdfs::path&) {
             WorkArea& b = ws.select("b");
             b.go_to(1);
             add(b, 5);
             b.commit();
         },
         false},
        {"a folder made through the file layer",
         [](Workspace&, const stdfs::path& dir) {
             fs::FileSystem files({{'C', dir.string()}}, dir.string());
             EXPECT_FALSE(files.make_folder("C:\\nowy"));
             EXPECT_EQ(files.last_error(), ENOSPC);
             EXPECT_FALSE(stdfs::exists(dir / "nowy"));
         },
         true},
        {"a change noted by a layer that reports by its result",
         [](Workspace&, const stdfs::path& dir) {
             bool noted = true;
             errno = 0;
             EXPECT_NO_THROW(noted = fs::note_mutation("create", (dir / "w.tmp").string()));
             EXPECT_FALSE(noted);
             EXPECT_EQ(errno, ENOSPC);
         },
         true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_tables(dir.path(), 20);
        const std::string b_before = bytes_of(dir / "b.dbf");
        {
            rt::Settings settings;
            Workspace ws(settings);
            WorkArea& a = ws.use(dir / "a.dbf", "a");
            ws.use(dir / "b.dbf", "b");
            for (a.go_top(); a.recno() <= 5; a.skip()) add(a, 100);
            fs::FaultScope faults;
            fs::fail_nth(fs::Op::Noted, 1, ENOSPC);
            try {
                c.send_out(ws, dir.path());
                if (c.raised_by_close) ws.close("a");
                ADD_FAILURE() << "the refused write went unreported";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.genCode, rt::kGenWrite);
                EXPECT_EQ(e.osCode, ENOSPC);
                EXPECT_EQ(stdfs::path(e.filename).filename(), "a.dbf");
            }
            // Reads after the failure give what the file holds, not the values that did not reach it.
            if (!c.raised_by_close) {
                for (std::uint32_t r = 1; r <= 6; ++r) {
                    a.go_to(r);
                    EXPECT_EQ(a.value("ILE"), rt::Value(r * 1.0)) << "record " << r;
                }
            }
        }
        EXPECT_EQ(bytes_of(dir / "b.dbf"), b_before);
        const std::vector<Row> rows = testkit::tables::read_rows(dir / "a.dbf");
        ASSERT_EQ(rows.size(), 20u);
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][1], rt::Value(i + 1.0)) << "record " << i + 1;
    }
}

}  // namespace
}  // namespace qrv::table
