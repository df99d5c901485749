// A table swap staged in a company's scratch folder and stopped at each of its writes. Before it is
// run again the scratch folder is emptied, as a company's upgrade does first: the table is then
// the old pair or the new pair of files, never a mix, and never gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "platform/fs/fs.h"
#include "testkit/company/sandbox.h"
#include "testkit/process/table_holder.h"

namespace qrv::lib {
namespace {

using testkit::company::Sandbox;
using testkit::company::snapshot;
namespace tk = testkit::tables;

const std::vector<tk::Row> kOld{{"stary", "stara notatka"}};
const std::vector<tk::Row> kNew{{"nowy1", "pierwsza"}, {"nowy2", std::string(300, 'n')}};

// The table "C:\\f\\t.dbf" with its memo file, holding kOld, and its rebuilt copy in "C:\\f\\bak\\",
// holding kNew; gives the table's host path.
std::filesystem::path table_and_copy(const Sandbox& b) {
    const auto schema = tk::schema("NAZWA C 5; OPIS M");
    std::filesystem::create_directories(b.host("f/bak"));
    tk::make_table(b.host("f/bak"), "t.dbf", schema, kNew);
    return tk::make_table(b.host("f"), "t.dbf", schema, kOld);
}

// The new table with a memo file of its own, whose move comes first, or without one, when the old
// memo file goes first; the swap going through, or its table file refused by the host, when the
// memo files it moved go back. The next finish runs where the refusal has ended.
TEST(TableSwap, AStopAtAnyWriteAndAnEmptiedScratchFolderLeaveOneWholeTable) {
    const auto old_schema = tk::schema("NAZWA C 5; OPIS M");
    const std::vector<tk::Row> new_without_memo{{"nowy1"}, {"nowy2"}};
    const std::tuple<const char*, std::vector<tk::Row>, bool> cases[] = {
        {"NAZWA C 5; OPIS M", kNew, false},
        {"NAZWA C 5", new_without_memo, false},
        {"NAZWA C 5; OPIS M", kNew, true},
        {"NAZWA C 5", new_without_memo, true}};
    for (const auto& [new_schema, new_rows, refused] : cases) {
        bool completed = false;
        for (int stop = 1; stop < 60 && !completed; ++stop) {
            SCOPED_TRACE(std::string(new_schema) + (refused ? ", table file refused" : "") + ", stopped at write " +
                         std::to_string(stop));
            Sandbox b;
            std::filesystem::create_directories(b.host("f/bak"));
            const auto target = tk::make_table(b.host("f"), "t.dbf", old_schema, kOld);
            const auto staged = tk::make_table(b.host("f/bak"), "t.dbf", tk::schema(new_schema), new_rows);
            const auto old_table = snapshot(target), new_table = snapshot(staged);
            const pid_t pid = ::fork();
            if (pid == 0) {
                int seen = 0;
                fs::set_mutation_hook([&](const char*, const std::string&) {
                    if (++seen == stop) ::raise(SIGKILL);
                });
                if (refused) fs::refuse_changes_to(target.string());
                const bool swapped = swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf");
                // Refused, the swap leaves the old table whole.
                ::_exit(swapped != refused && (!refused || snapshot(target) == old_table) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
                completed = true;
            }
            // Once written down with its staged pair beside the table, the swap is carried out,
            // whether a memo file had moved or not: nobody has written to the table since. Written
            // down before the staged table left the scratch folder, it is dropped.
            const bool noted = b.has("f/t.dbf.~sw");
            const bool staged_left = !b.has("f/bak/t.dbf");
            DEL_KAT(b.session, "C:\\f\\bak\\");
            // Emptying the table's own folder of its index files carries out the swap first.
            DEL_KAT(b.session, "C:\\f\\", "*.cdx");
            // And a company's upgrade drops a note that a stop left half written.
            EXPECT_TRUE(drop_unwritten_notes(b.session, "C:\\f\\"));
            EXPECT_FALSE(b.has("f/t.dbf.~sw"));
            const bool now_new = (completed && !refused) || (noted && staged_left);
            EXPECT_EQ(snapshot(target), now_new ? new_table : old_table);
            // Nothing of the swap is left beside the table, whether it went through or not.
            std::set<std::string> table_files{"t.dbf"};
            if (std::string_view(now_new ? new_schema : "OPIS M").ends_with(" M")) table_files.insert("t.fpt");
            EXPECT_EQ(testkit::company::file_names(b.host("f")), table_files);
        }
        EXPECT_TRUE(completed);
    }
}

// Writes the accounting program may make to a table whose swap the host refused, before the next
// run: none, a record appended, a record rewritten in place (within the same tick of the file
// times, which the test brings back), a memo text rewritten.
struct Meanwhile {
    const char* label;
    testkit::process::TableHolder::Writes writes;
    std::vector<tk::Row> table_after;  // what the table holds once the swap is finished or dropped
};

const Meanwhile kMeanwhile[] = {
    {"nothing written: the copy goes in", {}, kNew},
    {"a record appended",
     [](table::WorkArea& t) {
         t.append_blank();
         t.put("NAZWA", rt::Value("dopis"));
         t.put("OPIS", rt::Value("dopisana"));
     },
     {{"stary", "stara notatka"}, {"dopis", "dopisana"}}},
    {"a record rewritten",
     [](table::WorkArea& t) {
         t.go_to(1);
         t.put("NAZWA", rt::Value("zmian"));
     },
     {{"zmian", "stara notatka"}}},
    {"a memo text rewritten",
     [](table::WorkArea& t) {
         t.go_to(1);
         t.put("OPIS", rt::Value("stara notatkA"));
     },
     {{"stary", "stara notatkA"}}},
};

// A swap that another program's hold on the table refused, or the host's refusal of the table file
// once the memo file had moved, leaves its note and staged files and the old table whole, for the
// program to go on with; the next finish puts the copy in place only when nobody wrote to the table
// meanwhile, and otherwise leaves the table as it is, with nothing of the swap behind.
TEST(TableSwap, ACopyGoesInOnlyWhileItsTableIsAsItWasStagedFrom) {
    for (const bool held : {true, false}) {
        for (const Meanwhile& m : kMeanwhile) {
            SCOPED_TRACE(std::string(held ? "held: " : "table file refused: ") + m.label);
            Sandbox b;
            const auto target = table_and_copy(b);
            std::optional<testkit::process::TableHolder> program;
            int os = -1;
            {
                fs::FaultScope faults;
                if (held) {
                    program.emplace(target, m.writes);
                    ASSERT_TRUE(program->holding());
                } else {
                    fs::refuse_changes_to(target.string());
                }
                EXPECT_FALSE(swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf", &os));
            }
            EXPECT_EQ(os, held ? EBUSY : EPERM);
            ASSERT_TRUE(b.has("f/t.dbf.~sw"));
            ASSERT_EQ(tk::read_rows(target), kOld) << "the old table, whole";
            const auto dbf_time = std::filesystem::last_write_time(target);
            const auto fpt_time = std::filesystem::last_write_time(b.host("f/t.fpt"));
            if (!program) program.emplace(target, m.writes);
            ASSERT_TRUE(program->release());
            std::filesystem::last_write_time(target, dbf_time);
            std::filesystem::last_write_time(b.host("f/t.fpt"), fpt_time);

            EXPECT_TRUE(finish_table_swap(b.session, "C:\\f\\t.dbf"));
            EXPECT_EQ(tk::read_rows(target), m.table_after);
            EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf", "t.fpt"}));
        }
    }
}

// A swap killed in a child just before the change `op` of the file whose host path ends so.
void kill_swap_before(Sandbox& b, std::string_view op, std::string_view file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::set_mutation_hook([&](const char* what, const std::string& host) {
            if (what == op && host.ends_with(file)) ::raise(SIGKILL);
        });
        ::_exit(swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the swap ran to its end";
}

// What the accounting program does between the killed run and the next one: a record appended,
// the table opened and closed without a write, the name of the first record changed (written into the table file by its bytes, as a program
// does that reaches the table file while its memo file is not there), a record appended with a
// memo text.
using UserWrite = std::function<void(const std::filesystem::path& dbf)>;
void append_record(const std::filesystem::path& dbf) {
    ASSERT_TRUE(testkit::process::TableHolder(dbf, [](table::WorkArea& t) {
                    ASSERT_TRUE(t.append_blank());
                    t.put("NAZWA", rt::Value("dopis"));
                }).release());
}
void change_first_name(const std::filesystem::path& dbf) {
    std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[10];
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(header), sizeof header));
    f.seekp(header[8] + 256 * header[9] + 1);  // the first field of the first record
    ASSERT_TRUE(f.write("zmian", 5));
}
void open_and_close(const std::filesystem::path& dbf) { ASSERT_TRUE(testkit::process::TableHolder(dbf).release()); }
// A memo text rewritten in its own block, the table file untouched.
void change_first_memo(const std::filesystem::path& dbf) {
    std::filesystem::path fpt = dbf;
    fpt.replace_extension(".fpt");
    std::fstream f(fpt, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const auto at = bytes.find("stara notatka");
    ASSERT_NE(at, std::string::npos);
    f.seekp(static_cast<std::streamoff>(at + 12));
    ASSERT_TRUE(f.write("A", 1));
}
void append_memo_text(const std::filesystem::path& dbf) {
    ASSERT_TRUE(testkit::process::TableHolder(dbf, [](table::WorkArea& t) {
                    ASSERT_TRUE(t.append_blank());
                    t.put("NAZWA", rt::Value("dopis"));
                    t.put("OPIS", rt::Value("dopisana"));
                }).release());
}

// The note as an older build wrote it: its first four lines (without what the staged memo file
// was), or its first three (without what the table was either).
void cut_note(Sandbox& b, int lines) {
    std::string note = *b.get("f/t.dbf.~sw");
    std::size_t end = 0;
    for (int i = 0; i < lines; ++i) end = note.find('\n', end) + 1;
    b.put("f/t.dbf.~sw", note.substr(0, end - 1));
}

// A swap killed at each of its renames and deletes, the accounting program's write to the table
// as the kill left it, and the next finish. Written down before its staged pair moved beside the
// table, the swap had not begun: its note goes with what had moved, the table as it is, a memo text
// rewritten in place included. Until the new memo file is in place the table is the old pair, and a write to it has the copy dropped (the old memo file put back first where it was
// aside). Once it is, the old table file with the new memo file is what the program writes: a
// write into the table file alone has the swap undone (the old memo file back, the copy gone), and
// the table is the old one with the write, for the step to be done again from it; a memo text
// written there leaves no memo file that serves every record, and every file is kept. Once the
// table file moved in, the new pair takes the writes. Never is a write lost where the note tells
// what the table was, and never is the table a mix after a finish that went through.
TEST(TableSwap, AKilledSwapKeepsTheProgramsWritesMadeBeforeTheNextRun) {
    const std::vector<tk::Row> old_plain{{"stary"}}, new_plain{{"nowy1"}, {"nowy2"}};
    const char* const memo = "NAZWA C 5; OPIS M";
    const char* const plain = "NAZWA C 5";
    struct Case {
        const char* label;
        const char* old_schema;
        std::vector<tk::Row> old_rows;
        const char* new_schema;
        std::vector<tk::Row> new_rows;
        const char* op;    // the kill comes just before this change …
        const char* file;  // … of the file whose name ends so
        std::function<void(Sandbox&)> note;  // what becomes of the note before the next run
        UserWrite write;
        std::optional<std::vector<tk::Row>> after;  // nullopt: every file kept, the finish fails
    };
    const auto this_build = [](Sandbox&) {};
    const auto four_lines = [](Sandbox& b) { cut_note(b, 4); };
    const auto three_lines = [](Sandbox& b) { cut_note(b, 3); };
    const auto nothing = [](const std::filesystem::path&) {};
    const std::vector<tk::Row> old_appended{{"stary", "stara notatka"}, {"dopis", ""}},
        old_changed{{"zmian", "stara notatka"}}, new_appended{kNew[0], kNew[1], {"dopis", ""}};
    const Case cases[] = {
        // The note written, the staged pair still where it was staged: the swap never began.
        {"note written, nothing beside the table", memo, kOld, memo, kNew, "replace", "/t.fpt~", this_build, nothing,
         kOld},
        {"note written, nothing beside the table, a memo text rewritten", memo, kOld, memo, kNew, "replace",
         "/t.fpt~", this_build, change_first_memo, std::vector<tk::Row>{{"stary", "stara notatkA"}}},
        {"note written, the new memo beside the table, a record appended", memo, kOld, memo, kNew, "replace",
         "/t.dbf~", this_build, append_record, old_appended},
        {"a table without memo files, note written, nothing beside it", plain, old_plain, plain, new_plain,
         "replace", "/t.dbf~", this_build, nothing, old_plain},
        // The note written, nothing moved.
        {"note written", memo, kOld, memo, kNew, "replace", "/t.fpt~old", this_build, nothing, kNew},
        {"note written, a record appended", memo, kOld, memo, kNew, "replace", "/t.fpt~old", this_build,
         append_record, old_appended},
        {"note written, a memo text appended", memo, kOld, memo, kNew, "replace", "/t.fpt~old", this_build,
         append_memo_text, std::vector<tk::Row>{{"stary", "stara notatka"}, {"dopis", "dopisana"}}},
        // The old memo file aside, no memo file in the table's place.
        {"old memo aside", memo, kOld, memo, kNew, "replace", "/f/t.fpt", this_build, nothing, kNew},
        {"old memo aside, the first record changed", memo, kOld, memo, kNew, "replace", "/f/t.fpt", this_build,
         change_first_name, old_changed},
        {"old memo aside for a copy without one, the first record changed", memo, kOld, plain, new_plain, "replace",
         "/f/t.dbf", this_build, change_first_name, old_changed},
        // The new memo file in place, the old table file with it.
        {"new memo in", memo, kOld, memo, kNew, "replace", "/f/t.dbf", this_build, nothing, kNew},
        {"new memo in, the table opened and closed", memo, kOld, memo, kNew, "replace", "/f/t.dbf", this_build,
         open_and_close, kNew},
        {"new memo in, a record appended", memo, kOld, memo, kNew, "replace", "/f/t.dbf", this_build, append_record,
         old_appended},
        {"new memo in, the first record changed", memo, kOld, memo, kNew, "replace", "/f/t.dbf", this_build,
         change_first_name, old_changed},
        {"new memo in, a memo text appended", memo, kOld, memo, kNew, "replace", "/f/t.dbf", this_build,
         append_memo_text, std::nullopt},
        {"new memo in where the table had none, a record appended", plain, old_plain, memo, kNew, "replace",
         "/f/t.dbf", this_build, append_record, std::vector<tk::Row>{{"stary"}, {"dopis"}}},
        {"new memo in, an older note", memo, kOld, memo, kNew, "replace", "/f/t.dbf", four_lines, nothing, kNew},
        {"new memo in, an older note, a record appended", memo, kOld, memo, kNew, "replace", "/f/t.dbf", four_lines,
         append_record, std::nullopt},
        // A note that does not tell what the table was cannot show a write: the copy goes in.
        {"new memo in, a note without the table's record, a record appended", memo, kOld, memo, kNew, "replace",
         "/f/t.dbf", three_lines, append_record, kNew},
        // The table file in place, the old memo file still aside or gone.
        {"table file in, a record appended", memo, kOld, memo, kNew, "erase", "/t.fpt~old", this_build,
         append_record, new_appended},
        {"old memo gone, a record appended", memo, kOld, memo, kNew, "erase", "/t.dbf.~sw", this_build,
         append_record, new_appended},
        {"a table without memo files, note written, a record appended", plain, old_plain, plain, new_plain,
         "replace", "/f/t.dbf", this_build, append_record, std::vector<tk::Row>{{"stary"}, {"dopis"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        std::filesystem::create_directories(b.host("f/bak"));
        const auto target = tk::make_table(b.host("f"), "t.dbf", tk::schema(c.old_schema), c.old_rows);
        tk::make_table(b.host("f/bak"), "t.dbf", tk::schema(c.new_schema), c.new_rows);
        kill_swap_before(b, c.op, c.file);
        ASSERT_TRUE(b.has("f/t.dbf.~sw"));
        c.note(b);
        c.write(target);
        const auto left = testkit::company::folder_contents(b.host("f"));

        int os = -1;
        std::string failed;
        EXPECT_EQ(finish_table_swap(b.session, "C:\\f\\t.dbf", nullptr, &os, &failed), c.after.has_value());
        if (!c.after) {
            EXPECT_EQ(os, 0) << "no call of the host failed";
            EXPECT_EQ(failed, "C:\\f\\t.dbf");
            EXPECT_EQ(testkit::company::folder_contents(b.host("f")), left);
            continue;
        }
        EXPECT_EQ(tk::read_rows(target), *c.after);
        std::set<std::string> table_files{"t.dbf"};
        if (c.after->front().size() > 1) table_files.insert("t.fpt");
        EXPECT_EQ(testkit::company::file_names(b.host("f")), table_files) << "nothing of the swap is left";
    }
}

// A copy that an earlier build moved beside the table before it was stopped, with no note written:
// a swap after it, stopped once its own note names that place and before its own copy got there,
// leaves the old table, never the copy found there.
TEST(TableSwap, ACopyLeftBesideTheTableWithoutANoteIsNeverTakenForTheSwaps) {
    const std::vector<tk::Row> stale{{"stare"}}, old_rows{{"stary"}}, new_rows{{"nowy1"}, {"nowy2"}};
    Sandbox b;
    std::filesystem::create_directories(b.host("f/bak"));
    const auto target = tk::make_table(b.host("f"), "t.dbf", tk::schema("NAZWA C 5"), old_rows);
    tk::make_table(b.host("f/bak"), "t.dbf", tk::schema("NAZWA C 5"), new_rows);
    std::filesystem::create_directories(b.host("old"));
    std::filesystem::copy_file(tk::make_table(b.host("old"), "t.dbf", tk::schema("NAZWA C 5"), stale),
                               b.host("f/t.dbf~"));
    kill_swap_before(b, "replace", "/t.dbf~");
    ASSERT_TRUE(b.has("f/t.dbf.~sw"));
    EXPECT_TRUE(finish_table_swap(b.session, "C:\\f\\t.dbf"));
    EXPECT_EQ(tk::read_rows(target), old_rows);
    EXPECT_EQ(testkit::company::file_names(b.host("f")), std::set<std::string>{"t.dbf"});
}

// A table spelt in upper case, as an older program wrote it, whose new file the host lets take the
// old one's place but not the spelling asked for: the swap fails with the host's code, the new pair
// in place (the new memo file with it, nothing sent back) and the new table alone under the old
// spelling, and the next finish gives it the spelling asked for.
TEST(TableSwap, ATableLeftUnderItsOldSpellingIsSpeltAsAskedByTheNextFinish) {
    Sandbox b;
    std::filesystem::create_directories(b.host("f/bak"));
    tk::make_table(b.host("f"), "t.dbf", tk::schema("NAZWA C 5; OPIS M"), kOld);
    std::filesystem::rename(b.host("f/t.dbf"), b.host("f/T.DBF"));
    std::filesystem::rename(b.host("f/t.fpt"), b.host("f/T.FPT"));
    const std::vector<tk::Row> new_rows = kNew;
    tk::make_table(b.host("f/bak"), "t.dbf", tk::schema("NAZWA C 5; OPIS M"), new_rows);
    int os = 0;
    {
        fs::FaultScope faults;
        fs::set_mutation_hook([old = b.host("f/T.DBF").string()](const char* op, const std::string& host) {
            if (std::string_view(op) == "rename" && host == old) fs::refuse_once(fs::Op::Mutation, 1, EACCES);
        });
        EXPECT_FALSE(swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf", &os));
    }
    EXPECT_EQ(os, EACCES);
    EXPECT_EQ(testkit::company::file_names(b.host("f")),
              (std::set<std::string>{"T.DBF", "t.fpt", "t.fpt~old", "t.dbf.~sw"}));
    EXPECT_TRUE(finish_table_swap(b.session, "C:\\f\\t.dbf"));
    EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf", "t.fpt"}));
    EXPECT_EQ(tk::read_rows(b.host("f/t.dbf")), new_rows);
}

// The table's own files as they were before the swap, copied back over the folder as a restore
// from a backup does: the files of the swap beside them stay.
void restore(Sandbox& b, const std::map<std::string, std::string>& backup) {
    for (const auto& [name, bytes] : backup) b.put("f/" + name, bytes);
}

// A swap killed at each of its renames and deletes, the table then put back from a backup made
// before the swap, the accounting program's write to it, and the next finish. For the table put
// back the swap has not begun: its files go and the table stays as it is, written to or not, unless
// the note was written and nothing had moved. A memo text written into the table put back leaves
// an old memo file aside that is no copy of the one in place, and the staged pair can no longer be
// told from the work of a half-done swap: every file is kept as found, and the finish names them.
TEST(TableSwap, ATablePutBackOverABegunSwapKeepsItsPlace) {
    const std::vector<tk::Row> old_appended{kOld[0], {"dopis", ""}}, old_memo_appended{kOld[0], {"dopis", "dopisana"}};
    const auto nothing = [](const std::filesystem::path&) {};
    // An old memo file aside that is not what the table put back holds.
    const auto other_aside = [](const std::filesystem::path& dbf) {
        std::ofstream(dbf.parent_path() / "t.fpt~old", std::ios::binary | std::ios::app) << "x";
    };
    struct Case {
        const char* label;
        const char* op;    // the kill comes just before this change …
        const char* file;  // … of the file whose name ends so
        UserWrite write;
        std::optional<std::vector<tk::Row>> after;  // nullopt: every file kept, the finish fails …
        int os = 0;                                 // … with this number
        std::vector<std::string> kept = {};        // … naming these files
    };
    const Case cases[] = {
        {"note written, nothing moved: the copy goes in", "replace", "/t.fpt~old", nothing, kNew},
        {"old memo aside", "replace", "/f/t.fpt", nothing, kOld},
        {"new memo in", "replace", "/f/t.dbf", nothing, kOld},
        {"table file in, old memo aside", "erase", "/t.fpt~old", nothing, kOld},
        {"old memo gone, the note left", "erase", "/t.dbf.~sw", nothing, kOld},
        {"old memo aside, a record appended", "replace", "/f/t.fpt", append_record, old_appended},
        {"new memo in, a record appended", "replace", "/f/t.dbf", append_record, old_appended},
        {"table file in, a memo text appended", "erase", "/t.fpt~old", append_memo_text, old_memo_appended},
        {"old memo aside, a memo text appended", "replace", "/f/t.fpt", append_memo_text, std::nullopt, EEXIST,
         {"t.dbf~", "t.fpt~", "t.fpt~old", "t.dbf.~sw"}},
        {"new memo in, a memo text appended", "replace", "/f/t.dbf", append_memo_text, std::nullopt, 0,
         {"t.dbf~", "t.fpt~old", "t.dbf.~sw"}},
        {"table file in, the old memo file aside no copy of the one put back", "erase", "/t.fpt~old", other_aside,
         std::nullopt, 0, {"t.fpt~old", "t.dbf.~sw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        const auto target = table_and_copy(b);
        const std::map<std::string, std::string> backup{{"t.dbf", *b.get("f/t.dbf")}, {"t.fpt", *b.get("f/t.fpt")}};
        kill_swap_before(b, c.op, c.file);
        restore(b, backup);
        c.write(target);
        const auto left = testkit::company::folder_contents(b.host("f"));

        int os = -1;
        std::string failed;
        std::vector<std::string> kept{"none told"};
        EXPECT_EQ(finish_table_swap(b.session, "C:\\f\\t.dbf", nullptr, &os, &failed, &kept), c.after.has_value());
        EXPECT_EQ(os, c.os);
        EXPECT_EQ(kept, c.kept);
        if (!c.after) {
            EXPECT_EQ(failed, "C:\\f\\t.dbf");
            EXPECT_EQ(testkit::company::folder_contents(b.host("f")), left);
            continue;
        }
        EXPECT_EQ(tk::read_rows(target), *c.after);
        EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf", "t.fpt"}));
    }
}

// A swap killed at a change that leaves its note, and then finished with a look or an open the host
// refuses for good (EIO), each of the finish's in turn, or one of its reads refused once. Such a
// refusal says nothing of where the swap stands, least of all that a file is not there: the finish
// fails with the host's number, naming the file it could not look at or read when it had touched
// nothing yet; a table that was whole is left whole, the old one or the new; and the next finish,
// with the refusal gone, ends as an undisturbed one.
TEST(TableSwap, ALookOrReadTheHostRefusesFailsTheFinishUntilItIsLetThrough) {
    const std::tuple<const char*, const char*, bool> kills[] = {
        {"replace", "/t.fpt~old", true},  // the note written, nothing moved
        {"replace", "/f/t.dbf", false},   // the new memo file in, the old one aside
        {"erase", "/t.fpt~old", true},    // the table file in, the old memo file still aside
    };
    for (const auto& [op, file, whole] : kills) {
        // What an undisturbed finish leaves.
        Sandbox clean;
        const auto clean_target = table_and_copy(clean);
        kill_swap_before(clean, op, file);
        ASSERT_TRUE(finish_table_swap(clean.session, "C:\\f\\t.dbf"));
        const auto rows = tk::read_rows(clean_target);
        const auto names = testkit::company::file_names(clean.host("f"));

        for (const fs::Op kind : {fs::Op::Access, fs::Op::Read}) {
            for (long n = 1;; ++n) {
                SCOPED_TRACE(std::string("killed before the ") + op + " of " + file + ", " +
                             (kind == fs::Op::Read ? "read " : "look or open ") + std::to_string(n) + " refused");
                ASSERT_LT(n, 200) << "the finish never ends";
                Sandbox b;
                const auto target = table_and_copy(b);
                kill_swap_before(b, op, file);
                const auto left = testkit::company::folder_contents(b.host("f"));
                int os = -1;
                std::string failed;
                bool finished = false, met = false;
                std::string refused_file;
                {
                    fs::FaultScope faults;
                    fs::reset_faults();  // counted from here
                    if (kind == fs::Op::Read)
                        fs::fail_nth(kind, n, EIO);
                    else
                        fs::refuse_for_good(kind, n, EIO);
                    finished = finish_table_swap(b.session, "C:\\f\\t.dbf", nullptr, &os, &failed);
                    met = kind == fs::Op::Read ? fs::operations_seen(kind) >= n : fs::refused_for_good().has_value();
                    if (met && kind != fs::Op::Read)
                        refused_file = std::filesystem::path(fs::refused_for_good()->host).filename().string();
                }
                if (!met) {
                    EXPECT_TRUE(finished);
                    break;
                }
                EXPECT_FALSE(finished);
                EXPECT_EQ(os, EIO);
                if (!refused_file.empty() && testkit::company::folder_contents(b.host("f")) == left) {
                    EXPECT_EQ(failed, "C:\\f\\" + refused_file);
                }
                if (whole) {
                    std::vector<tk::Row> now;
                    EXPECT_NO_THROW(now = tk::read_rows(target));
                    EXPECT_TRUE(now == kOld || now == kNew) << "a whole table, while the swap waits";
                }
                EXPECT_TRUE(finish_table_swap(b.session, "C:\\f\\t.dbf"));
                EXPECT_EQ(tk::read_rows(target), rows);
                EXPECT_EQ(testkit::company::file_names(b.host("f")), names);
            }
        }
    }
}

// A folder emptied of its files of one name while a swap's note waits in it, the host refusing
// once to list its notes: the files the swap may need stay, the others go as asked.
TEST(TableSwap, EmptyingAFolderWhoseNotesCannotBeListedSparesTheSwapsFiles) {
    Sandbox b;
    table_and_copy(b);
    kill_swap_before(b, "replace", "/t.fpt~old");
    {
        fs::FaultScope faults;
        fs::fail_nth(fs::Op::List, 1, EIO);
        DEL_KAT(b.session, "C:\\f\\", "t.*");
    }
    EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf.~sw", "t.dbf~", "t.fpt~"}));
}

// The finish that undoes a begun swap, or puts the old memo file back, killed in its turn at each of
// its changes: the finish after it still ends with the old table and the program's write, and
// nothing of the swap.
TEST(TableSwap, AFinishThatUndoesASwapIsTakenUpAfterAKillAtAnyWrite) {
    const std::vector<tk::Row> old_appended{{"stary", "stara notatka"}, {"dopis", ""}},
        old_changed{{"zmian", "stara notatka"}};
    const std::tuple<const char*, const char*, UserWrite, std::vector<tk::Row>> cases[] = {
        {"new memo in, a record appended", "/f/t.dbf", append_record, old_appended},
        {"old memo aside, the first record changed", "/f/t.fpt", change_first_name, old_changed},
    };
    for (const auto& [label, kill_before, write, after] : cases) {
        bool finished = false;
        for (int stop = 1; !finished; ++stop) {
            SCOPED_TRACE(std::string(label) + ", the finish stopped at write " + std::to_string(stop));
            ASSERT_LT(stop, 20) << "the writes never end";
            Sandbox b;
            const auto target = table_and_copy(b);
            kill_swap_before(b, "replace", kill_before);
            write(target);
            const pid_t pid = ::fork();
            if (pid == 0) {
                int seen = 0;
                fs::set_mutation_hook([&](const char*, const std::string&) {
                    if (++seen == stop) ::raise(SIGKILL);
                });
                ::_exit(finish_table_swap(b.session, "C:\\f\\t.dbf") ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
                finished = true;
            }
            EXPECT_TRUE(finish_table_swap(b.session, "C:\\f\\t.dbf"));
            EXPECT_EQ(tk::read_rows(target), after);
            EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf", "t.fpt"}));
        }
    }
}

// The host's own refusal reaches the caller: another process holding the table, or a table file
// nobody may change. While the refusal lasts the swap stays pending, and it goes on once it ends.
TEST(TableSwap, ARefusedSwapTellsTheHostsErrorNumber) {
    struct Case {
        const char* label;
        const char* refused;  // the file nobody may change; nullptr: the table is held
        int error;
    };
    const Case cases[] = {
        {"held by another process", nullptr, EBUSY},
        {"its memo file unchangeable", "f/t.fpt", EPERM},
        {"its table file unchangeable", "f/t.dbf", EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        const auto target = table_and_copy(b);
        std::optional<testkit::process::TableHolder> program;
        fs::FaultScope faults;
        if (c.refused) {
            fs::refuse_changes_to(b.host(c.refused).string());
        } else {
            program.emplace(target);
        }
        int os = -1;
        EXPECT_FALSE(swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf", &os));
        EXPECT_EQ(os, c.error);
        os = -1;
        EXPECT_FALSE(finish_table_swap(b.session, "C:\\f\\t.dbf", nullptr, &os));
        EXPECT_EQ(os, c.error);

        fs::reset_faults();
        if (program) {
            ASSERT_TRUE(program->release());
        }
        os = -1;
        EXPECT_TRUE(finish_table_swap(b.session, "C:\\f\\t.dbf", nullptr, &os));
        EXPECT_EQ(os, 0);
        EXPECT_EQ(tk::read_rows(target), kNew);
    }
}

// A swap stopped once the new memo file had moved in, with the table's own file still to move:
// finished from another workstation that reaches the books through drive R, from a note as an older
// build wrote it (full paths under drive Q, which this workstation does not map), and with its
// staged table or its new memo file gone. A begun swap whose staged table cannot be found is not
// over, nor one whose new memo file is found nowhere: the table keeps every file the swap left, the
// note stays, and the missing staged file is named.
TEST(TableSwap, ANoteIsFinishedWhateverDriveItsTableIsReachedBy) {
    struct Case {
        const char* label;
        std::function<void(Sandbox&)> change;
        const char* missing;  // the staged file named as missing; nullptr: the swap finishes
    };
    // The note's lines as an older build wrote them: the staged files by their full paths.
    const auto older_note = [](Sandbox& b) {
        auto note = *b.get("f/t.dbf.~sw");
        const auto first = note.find('\n'), second = note.find('\n', first + 1), third = note.find('\n', second + 1);
        note = "Q:\\f\\t.dbf~" + note.substr(first, second - first + 1) + "Q:\\f\\t.fpt~" + note.substr(third);
        b.put("f/t.dbf.~sw", note);
    };
    const Case cases[] = {
        {"this build's note", [](Sandbox&) {}, nullptr},
        {"an older build's note", older_note, nullptr},
        {"its staged table gone", [](Sandbox& b) { std::filesystem::remove(b.host("f/t.dbf~")); }, "R:\\f\\t.dbf~"},
        {"an older build's note, its staged table gone",
         [&](Sandbox& b) {
             older_note(b);
             std::filesystem::remove(b.host("f/t.dbf~"));
         },
         "R:\\f\\t.dbf~"},
        {"its new memo file gone", [](Sandbox& b) { std::filesystem::remove(b.host("f/t.fpt")); }, "R:\\f\\t.fpt~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        const auto target = table_and_copy(b);
        const pid_t pid = ::fork();
        if (pid == 0) {
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                if (std::string_view(op) == "replace" && host == target.string()) ::raise(SIGKILL);
            });
            ::_exit(swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        c.change(b);
        const auto left = testkit::company::folder_contents(b.host("f"));

        fs::FileSystem drive_r(fs::DriveMap{{'R', b.host().string()}}, b.files.kit_folder());
        b.session.files = &drive_r;
        int os = -1;
        std::string failed;
        EXPECT_EQ(finish_table_swap(b.session, "R:\\f\\t.dbf", nullptr, &os, &failed), c.missing == nullptr);
        if (!c.missing) {
            EXPECT_EQ(os, 0);
            EXPECT_EQ(tk::read_rows(target), kNew);
            EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf", "t.fpt"}));
        } else {
            EXPECT_EQ(os, ENOENT);
            EXPECT_EQ(failed, c.missing);
            EXPECT_EQ(testkit::company::folder_contents(b.host("f")), left);
        }
        b.session.files = &b.files;
    }
}

}  // namespace
}  // namespace qrv::lib
