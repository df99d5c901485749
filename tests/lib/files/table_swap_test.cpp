// A table swap staged in a company's scratch folder and stopped at each of its writes. Before it is
// run again the scratch folder is emptied, as a company's upgrade does first: the table is then
// the old pair or the new pair of files, never a mix, and never gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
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
            // Once written down, the swap is carried out, whether a memo file had moved or not:
            // nobody has written to the table since.
            const bool noted = b.has("f/t.dbf.~sw");
            DEL_KAT(b.session, "C:\\f\\bak\\");
            // Emptying the table's own folder of its index files carries out the swap first.
            DEL_KAT(b.session, "C:\\f\\", "*.cdx");
            EXPECT_FALSE(b.has("f/t.dbf.~sw"));
            const bool now_new = (completed && !refused) || noted;
            EXPECT_EQ(snapshot(target), now_new ? new_table : old_table);
            // Nothing of a swap that was written down is left beside the table.
            if (now_new) {
                std::set<std::string> table_files{"t.dbf"};
                if (std::string_view(new_schema).ends_with(" M")) table_files.insert("t.fpt");
                EXPECT_EQ(testkit::company::file_names(b.host("f")), table_files);
            }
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
// staged table gone. A begun swap whose staged table cannot be found is not over: the table keeps
// every file the swap left, the note stays, and the staged table is named.
TEST(TableSwap, ANoteIsFinishedWhateverDriveItsTableIsReachedBy) {
    struct Case {
        const char* label;
        std::function<void(Sandbox&)> change;
        bool finishes;
    };
    // The note's lines as an older build wrote them: the staged files by their full paths.
    const auto older_note = [](Sandbox& b) {
        auto note = *b.get("f/t.dbf.~sw");
        const auto first = note.find('\n'), second = note.find('\n', first + 1), third = note.find('\n', second + 1);
        note = "Q:\\f\\t.dbf~" + note.substr(first, second - first + 1) + "Q:\\f\\t.fpt~" + note.substr(third);
        b.put("f/t.dbf.~sw", note);
    };
    const Case cases[] = {
        {"this build's note", [](Sandbox&) {}, true},
        {"an older build's note", older_note, true},
        {"its staged table gone", [](Sandbox& b) { std::filesystem::remove(b.host("f/t.dbf~")); }, false},
        {"an older build's note, its staged table gone",
         [&](Sandbox& b) {
             older_note(b);
             std::filesystem::remove(b.host("f/t.dbf~"));
         },
         false},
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
        EXPECT_EQ(finish_table_swap(b.session, "R:\\f\\t.dbf", nullptr, &os, &failed), c.finishes);
        if (c.finishes) {
            EXPECT_EQ(os, 0);
            EXPECT_EQ(tk::read_rows(target), kNew);
            EXPECT_EQ(testkit::company::file_names(b.host("f")), (std::set<std::string>{"t.dbf", "t.fpt"}));
        } else {
            EXPECT_EQ(os, ENOENT);
            EXPECT_EQ(failed, "R:\\f\\t.dbf~");
            EXPECT_EQ(testkit::company::folder_contents(b.host("f")), left);
        }
        b.session.files = &b.files;
    }
}

}  // namespace
}  // namespace qrv::lib
