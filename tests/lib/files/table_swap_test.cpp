// A table swap staged in a company's scratch folder and stopped at each of its writes. Before it is
// run again the scratch folder is emptied, as a company's upgrade does first: the table is then
// the old pair or the new pair of files, never a mix, and never gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "testkit/company/sandbox.h"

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

}  // namespace
}  // namespace qrv::lib
