// A table swap staged in a company's scratch folder and stopped at each of its writes. Before it is
// run again the scratch folder is emptied, as a company's upgrade does first: the table is then
// the old pair or the new pair of files, never a mix, and never gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>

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

TEST(TableSwap, AStopAtAnyWriteAndAnEmptiedScratchFolderLeaveOneWholeTable) {
    const auto schema = tk::schema("NAZWA C 5; OPIS M");
    bool completed = false;
    for (int stop = 1; stop < 60 && !completed; ++stop) {
        SCOPED_TRACE("stopped at write " + std::to_string(stop));
        Sandbox b;
        std::filesystem::create_directories(b.host("f/bak"));
        const auto target = tk::make_table(b.host("f"), "t.dbf", schema, kOld);
        const auto staged = tk::make_table(b.host("f/bak"), "t.dbf", schema, kNew);
        const auto old_table = snapshot(target), new_table = snapshot(staged);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int seen = 0;
            fs::set_mutation_hook([&](const char*, const std::string&) {
                if (++seen == stop) ::raise(SIGKILL);
            });
            ::_exit(swap_in_table(b.session, "C:\\f\\bak\\t.dbf", "C:\\f\\t.dbf") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed = true;
        }
        DEL_KAT(b.session, "C:\\f\\bak\\");
        // Emptying the table's own folder of its index files carries out the swap first.
        DEL_KAT(b.session, "C:\\f\\", "*.cdx");
        EXPECT_FALSE(b.has("f/t.dbf.~sw"));
        const auto now = snapshot(target);
        if (completed)
            EXPECT_EQ(now, new_table);
        else
            EXPECT_TRUE(now == old_table || now == new_table);
    }
    EXPECT_TRUE(completed);
}

// The host's own refusal reaches the caller: another process holding the table, or a table file
// nobody may change. While the refusal lasts the swap stays pending, and it goes on once it ends.
TEST(TableSwap, ARefusedSwapTellsTheHostsErrorNumber) {
    const auto schema = tk::schema("NAZWA C 5; OPIS M");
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
        std::filesystem::create_directories(b.host("f/bak"));
        const auto target = tk::make_table(b.host("f"), "t.dbf", schema, kOld);
        tk::make_table(b.host("f/bak"), "t.dbf", schema, kNew);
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

}  // namespace
}  // namespace qrv::lib
