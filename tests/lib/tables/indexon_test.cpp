#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"
#include "lib/tables/table_access.h"
#include "platform/fs/fs.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/index_walk/index_walk.h"
#include "testkit/process/full_disk.h"
#include "testkit/process/table_holder.h"
#include "testkit/tables/tables.h"

namespace qrv::lib {
namespace {

using namespace qrv::literals;

using testkit::company::cdx_tags;
using testkit::company::Sandbox;
using testkit::tables::make_table;
using testkit::tables::schema;
using Tags = std::vector<std::pair<std::string, std::string>>;
using Pauses = std::vector<int>;

Pauses repeat(std::initializer_list<std::pair<int, int>> runs) {
    Pauses out;
    for (auto [count, value] : runs) out.insert(out.end(), static_cast<std::size_t>(count), value);
    return out;
}

struct Fixture {
    Sandbox b;
    table::Workspace other{b.session.settings};  // another program's hold on the table
    Fixture() {
        std::filesystem::create_directories(b.host("f"));
        make_table(b.host("f"), "st_on.dbf", schema("LPP C 10; LPP_G C 10; RMC C 6; DATA D"),
                   {{"b", "g2", "202601"}, {"a", "g1", "202512"}});
    }
    std::string path() const { return Sandbox::win("f/st_on"); }
    // An old index with one tag of its own.
    void old_index() {
        ASSERT_EQ(INDEXON(b.session, path(), {{"old", "rmc"}}), 0);
        b.pauser.pauses.clear();
    }
};

const std::vector<TagDef> kStOn = {{"lpp", "lpp"}, {"grm", "lpp_g+rmc"}, {"rmg", "rmc+lpp_g"}};

TEST(Indexon, ResultsPausesAndWhatStays) {
    struct Case {
        const char* label;
        std::function<void(Fixture&)> setup;
        std::vector<TagDef> tags;
        int result;
        Pauses pauses;
        Tags index_after;  // empty: no index file
        bool index_exists;
    };
    const Tags old{{"OLD", "rmc"}};
    const Tags st_on{{"LPP", "lpp"}, {"GRM", "lpp_g+rmc"}, {"RMG", "rmc+lpp_g"}};
    const Case cases[] = {
        {"no index yet: rebuilt without any pause", [](Fixture&) {}, kStOn, 0, {}, st_on, true},
        {"an old index is replaced", [](Fixture& f) { f.old_index(); }, kStOn, 0, {}, st_on, true},
        {"an empty tag set leaves no index", [](Fixture& f) { f.old_index(); }, {}, 0, {}, {}, false},
        {"missing table: nothing touched",
         [](Fixture& f) {
             f.old_index();
             std::filesystem::remove(f.b.host("f/st_on.dbf"));
         },
         kStOn, 1, {}, old, true},
        {"table held by another program: 11 opens, the old index kept",
         [](Fixture& f) {
             f.old_index();
             f.other.use(f.b.host("f/st_on.dbf"), "held");
         },
         kStOn, 1, repeat({{10, 5}}), old, true},
        {"the old index cannot be deleted: 20 rounds, result 2",
         [](Fixture& f) {
             f.old_index();
             fs::fail_nth(fs::Op::Erase, 1, 13, 220);
         },
         kStOn, 2, [] {
             Pauses p;
             for (int i = 0; i < 20; ++i) {
                 p.insert(p.end(), 11, 2);
                 p.push_back(10);
             }
             return p;
         }(),
         old, true},
        {"a tag over a missing field: 20 attempts, the tags before it stay",
         [](Fixture&) {}, {{"lpp", "lpp"}, {"bad", "nie_ma+lpp"}, {"rmc", "rmc"}}, 1, repeat({{20, 10}}),
         {{"LPP", "lpp"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        fs::FaultScope faults;
        c.setup(f);
        EXPECT_EQ(INDEXON(f.b.session, f.path(), c.tags), c.result);
        fs::reset_faults();
        EXPECT_EQ(f.b.pauser.pauses, c.pauses);
        EXPECT_TRUE(f.b.session.workspace.aliases().empty()) << "the table is closed on every path";
        EXPECT_EQ(f.b.has("f/st_on.cdx"), c.index_exists);
        if (c.index_exists) {
            EXPECT_EQ(cdx_tags(f.b.host("f/st_on.cdx")), c.index_after);
        }
    }
}

TEST(Indexon, WorkAliasesLeftOpenAreClosed) {
    Fixture f;
    make_table(f.b.host("f"), "inna.dbf", schema("A C 1"), {{"x"}});
    auto& s = f.b.session;
    ASSERT_TRUE(OTWORZ(s, Sandbox::win("f/"), "inna", "roboczy"));
    ASSERT_TRUE(OTWORZ(s, Sandbox::win("f/"), "st_on", "mine"));
    EXPECT_EQ(INDEXON(s, Sandbox::win("f/inna"), {{"a", "a"}}), 0);
    EXPECT_FALSE(s.workspace.used("roboczy"));
    EXPECT_TRUE(s.workspace.used("mine"));
    EXPECT_EQ(s.workspace.current(), nullptr) << "the caller's area is not selected again";
    EXPECT_EQ(cdx_tags(f.b.host("f/inna.cdx")), (Tags{{"A", "a"}}));
}

TEST(Indexon, AnInterruptedSwapIsFinishedBeforeTheIndexIsBuilt) {
    Fixture f;
    make_table(f.b.host("f"), "xst_on.dbf", schema("LPP C 10; LPP_G C 10; RMC C 6; DATA D"), {{"z", "g9", "202601"}});
    f.b.put("f/st_on.dbf.~sw", Sandbox::win("f/xst_on.dbf") + "\n0");
    ASSERT_EQ(INDEXON(f.b.session, f.path(), kStOn), 0);
    EXPECT_FALSE(f.b.has("f/xst_on.dbf"));
    EXPECT_FALSE(f.b.has("f/st_on.dbf.~sw"));
    EXPECT_EQ(testkit::company::snapshot(f.b.host("f/st_on.dbf")).records.size(), 1u);
}

// Stopped dead at any write, the rebuild leaves the old index, no index, or the whole new one, never
// an index short of tags (an open by one of them would fail on every later run); the next rebuild
// completes and leaves nothing of the stopped one behind.
TEST(Indexon, AStopLeavesTheOldIndexNoneOrTheWholeNewOne) {
    const Tags old{{"OLD", "rmc"}};
    const Tags st_on{{"LPP", "lpp"}, {"GRM", "lpp_g+rmc"}, {"RMG", "rmc+lpp_g"}};
    bool finished = false;
    for (long n = 1; !finished; ++n) {
        SCOPED_TRACE("stopped at write " + std::to_string(n));
        ASSERT_LT(n, 200) << "the writes never end";
        Fixture f;
        f.old_index();
        const pid_t pid = ::fork();
        if (pid == 0) {
            long seen = 0;
            fs::set_mutation_hook([&](const char*, const std::string&) {
                if (++seen == n) ::_exit(77);
            });
            ::_exit(INDEXON(f.b.session, f.path(), kStOn) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        finished = WEXITSTATUS(status) == 0;
        if (!finished) {
            ASSERT_EQ(WEXITSTATUS(status), 77);
        }
        if (f.b.has("f/st_on.cdx")) {
            const Tags tags = cdx_tags(f.b.host("f/st_on.cdx"));
            EXPECT_TRUE(tags == old || tags == st_on);
        }
        ASSERT_EQ(INDEXON(f.b.session, f.path(), kStOn), 0);
        EXPECT_EQ(cdx_tags(f.b.host("f/st_on.cdx")), st_on);
        EXPECT_EQ(testkit::company::file_names(f.b.host("f")), (std::set<std::string>{"st_on.dbf", "st_on.cdx"}));
    }
}

// An old index that cannot be deleted is reported with the host's own refusal: another process
// holds the index file (through a copy of the table it keeps open with that index), or nobody may
// change it.
TEST(Indexon, AnOldIndexThatCannotBeDeletedTellsTheHostsErrorNumber) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by another process" : "unchangeable");
        Fixture f;
        f.old_index();
        std::filesystem::copy_file(f.b.host("f/st_on.dbf"), f.b.host("f/kopia.dbf"));
        std::optional<testkit::process::TableHolder> program;
        fs::FaultScope faults;
        if (held) {
            program.emplace(f.b.host("f/kopia.dbf"), testkit::process::TableHolder::Writes{}, f.b.host("f/st_on.cdx"));
            ASSERT_TRUE(program->holding());
        } else {
            fs::refuse_changes_to(f.b.host("f/st_on.cdx").string());
        }
        std::string cause;
        int os = -1;
        EXPECT_EQ(INDEXON(f.b.session, f.path(), kStOn, &cause, &os), 2);
        EXPECT_EQ(cause, std::string("Nie można usunąć pliku C:\\f\\st_on.cdx"_pl));
        EXPECT_EQ(os, held ? EBUSY : EPERM);
    }
}

// A rebuild that fails names the file it failed on, as the error the work needing the index raises
// gives it: the table the host would not let be looked at or opened, never its index, and never as a
// missing table; the index when the old one cannot go.
TEST(Indexon, AFailureNamesTheFileItConcerns) {
    struct Case {
        const char* label;
        std::function<void(Fixture&)> refuse;
        int result;
        const char* cause;
        int os_code;
        const char* file;
    };
    const Case cases[] = {
        {"the table looked at",
         [](Fixture& f) { fs::refuse_reads_of(f.b.host("f/st_on.dbf").string(), EIO); }, 1,
         "Nie można odczytać pliku", EIO, "C:\\f\\st_on.dbf"},
        {"the table opened", [](Fixture&) { fs::refuse_for_good(fs::Op::Open, 1, EIO); }, 1, "Open error", EIO,
         "C:\\f\\st_on.dbf"},
        {"the old index deleted",
         [](Fixture& f) {
             f.old_index();
             fs::refuse_changes_to(f.b.host("f/st_on.cdx").string(), EPERM);
         },
         2, "Nie można usunąć pliku C:\\f\\st_on.cdx", EPERM, "C:\\f\\st_on.cdx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        fs::FaultScope faults;
        c.refuse(f);
        std::string cause, file;
        int os = -1;
        EXPECT_EQ(INDEXON(f.b.session, f.path(), kStOn, &cause, &os, &file), c.result);
        EXPECT_EQ(text::cp852_to_utf8(cause), c.cause);
        EXPECT_EQ(os, c.os_code);
        const rt::RuntimeError e = named_for_user(f.b.session, index_rebuild_error(f.path(), cause, os, file));
        EXPECT_EQ(e.filename, c.file);
        EXPECT_EQ(e.osCode, c.os_code);
    }
}

// The staging folder a stopped rebuild left, which the host will not let go: the rebuild fails with
// that refusal, not with the folder it then finds still there when it makes it anew.
TEST(Indexon, AStagingFolderThatCannotBeClearedTellsTheHostsErrorNumber) {
    Fixture f;
    f.b.put("f/st_on.~ix/st_on.cdx", "cut short");
    fs::FaultScope faults;
    fs::refuse_changes_to(f.b.host("f/st_on.~ix").string(), EIO);
    std::string cause;
    int os = -1;
    EXPECT_EQ(INDEXON(f.b.session, f.path(), kStOn, &cause, &os), 1);
    EXPECT_EQ(cause, std::string("Nie można usunąć katalogu C:\\f\\st_on.~ix\\"_pl));
    EXPECT_EQ(os, EIO);
}

// A rebuilt index is noted in the table's header, which goes out at the table's close. A write of
// it that the host refuses fails the rebuild with the host's number, the new index in place, where
// it gave success with the header left as it was.
TEST(Indexon, AHeaderRefusedAtTheTablesCloseFailsTheRebuild) {
    const Tags st_on{{"LPP", "lpp"}, {"GRM", "lpp_g+rmc"}, {"RMG", "rmc+lpp_g"}};
    for (const bool keep_old : {false, true}) {
        SCOPED_TRACE(keep_old ? "the old index kept until the new one is whole" : "INDEXON");
        Fixture f;
        fs::FaultScope faults;
        const std::string dbf = f.b.host("f/st_on.dbf").string();
        fs::set_mutation_hook([&dbf](const char* op, const std::string& host) {
            if (host == dbf && std::string_view(op) == "flush") fs::refuse_changes_to(host, EIO);
        });
        std::string cause;
        int os = -1;
        EXPECT_EQ(keep_old ? rebuild_index_keeping_old(f.b.session, f.path(), kStOn, &cause, &os)
                           : INDEXON(f.b.session, f.path(), kStOn, &cause, &os),
                  1);
        EXPECT_EQ(cause, "Write error");
        EXPECT_EQ(os, EIO);
        EXPECT_TRUE(f.b.session.workspace.aliases().empty());
        EXPECT_EQ(cdx_tags(f.b.host("f/st_on.cdx")), st_on);
    }
}

TEST(Indexon, ASecondRunWritesTheSameFile) {
    Fixture f;
    ASSERT_EQ(INDEXON(f.b.session, f.path(), kStOn), 0);
    const auto first = f.b.get("f/st_on.cdx");
    ASSERT_EQ(INDEXON(f.b.session, f.path(), kStOn), 0);
    EXPECT_EQ(f.b.get("f/st_on.cdx"), first);
}


// What a rebuild answered in a child whose files cannot grow past `limit` bytes, as on a full disk.
struct FullDiskRun {
    int result = -1;
    int os = -1;
    std::string cause;
};
FullDiskRun rebuild_on_full_disk(Fixture& f, rlim_t limit, bool keep_old) {
    const std::string told = testkit::process::in_child([&] {
        testkit::process::limit_file_size(limit);
        FullDiskRun r;
        r.result = keep_old ? rebuild_index_keeping_old(f.b.session, f.path(), kStOn, &r.cause, &r.os)
                            : INDEXON(f.b.session, f.path(), kStOn, &r.cause, &r.os);
        return std::to_string(r.result) + "|" + std::to_string(r.os) + "|" + r.cause;
    });
    FullDiskRun r;
    const auto bar = told.find('|'), bar2 = told.find('|', bar + 1);
    if (bar2 == std::string::npos) return r;
    r.result = std::stoi(told.substr(0, bar));
    r.os = std::stoi(told.substr(bar + 1, bar2 - bar - 1));
    r.cause = told.substr(bar2 + 1);
    return r;
}

// A disk that fills while the index is written is told as a failed write with the host's number,
// never as damage of what the full disk left of the staged file, which is never taken for an index;
// with room again the rebuild goes through.
TEST(Indexon, AFullDiskIsToldAsSuchAndTheRebuildWithRoomGoesThrough) {
    struct Case {
        const char* label;
        rlim_t limit;
        bool keep_old;
    };
    const Case cases[] = {
        {"the new file cut short", 1100, false},
        {"the tags cut short", 1600, false},
        {"the new file cut short, the old index kept", 1100, true},
        {"the tags cut short, the old index kept", 1600, true},
    };
    const Tags st_on{{"LPP", "lpp"}, {"GRM", "lpp_g+rmc"}, {"RMG", "rmc+lpp_g"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        f.old_index();
        const auto old_bytes = f.b.get("f/st_on.cdx");
        const FullDiskRun run = rebuild_on_full_disk(f, c.limit, c.keep_old);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.cause, std::string("Nie można utworzyć indeksu lpp: Write error on index file"_pl));
        EXPECT_EQ(run.os, EFBIG);
        EXPECT_TRUE(f.b.get("f/st_on.cdx") == (c.keep_old ? old_bytes : std::nullopt))
            << "the old index stays as it was, or the table is left without one";
        std::set<std::string> left{"st_on.dbf"};
        if (c.keep_old) left.insert("st_on.cdx");
        EXPECT_EQ(testkit::company::file_names(f.b.host("f")), left) << "nothing of the staged file stays";

        EXPECT_EQ(c.keep_old ? rebuild_index_keeping_old(f.b.session, f.path(), kStOn) : INDEXON(f.b.session, f.path(), kStOn),
                  0);
        EXPECT_EQ(cdx_tags(f.b.host("f/st_on.cdx")), st_on);
    }
}

// Room that comes back while the rebuild pauses between its attempts, as when another program frees
// space on the disk; the pauses it made.
struct RoomAfterAPause : rt::Pauser {
    std::vector<int> pauses;
    void sleep_hundredths(int n) override {
        pauses.push_back(n);
        testkit::process::unlimit_file_size();
    }
};

// The disk full while the one pass writes the staged file, which it leaves cut short, and through
// the first attempt of the first tag; room again at the next attempt. The rebuild starts the
// staged file anew rather than build on what the full disk left, and its index holds the tags and
// keys of one built undisturbed, as the independent reader walks them too.
TEST(Indexon, RoomAgainAfterAFullDiskGivesTheWholeIndex) {
    Fixture undisturbed;
    ASSERT_EQ(INDEXON(undisturbed.b.session, undisturbed.path(), kStOn), 0);
    const auto walk = [](Fixture& f) {
        std::vector<std::vector<std::uint32_t>> orders;
        for (const TagDef& t : kStOn) {
            const std::string tag = text::upper852(t.name);
            orders.push_back(testkit::engine_order(f.b.host("f/st_on.dbf"), f.b.host("f/st_on.cdx"), tag));
        }
        return orders;
    };
    const auto expected = walk(undisturbed);
    for (const bool keep_old : {false, true}) {
        SCOPED_TRACE(keep_old ? "the old index kept until the new one is whole" : "the old index deleted first");
        Fixture f;
        f.old_index();
        const std::string told = testkit::process::in_child([&] {
            RoomAfterAPause pauser;
            f.b.session.pauser = &pauser;
            testkit::process::limit_file_size(1100);
            std::string cause;
            const int result = keep_old ? rebuild_index_keeping_old(f.b.session, f.path(), kStOn, &cause)
                                        : INDEXON(f.b.session, f.path(), kStOn, &cause);
            std::string answer = std::to_string(result) + "|" + cause + "|";
            for (int p : pauser.pauses) answer += std::to_string(p) + " ";
            return answer;
        });
        EXPECT_EQ(told, "0||10 ") << "one pause: the first attempt of the first tag met the full disk";
        EXPECT_EQ(cdx_tags(f.b.host("f/st_on.cdx")), cdx_tags(undisturbed.b.host("f/st_on.cdx")));
        EXPECT_EQ(walk(f), expected);
        std::vector<testkit::TagWalk> walks;
        for (const TagDef& t : kStOn) walks.push_back({f.b.host("f/st_on.cdx"), text::upper852(t.name)});
        EXPECT_EQ(testkit::reader_order(f.b.dir.path(), walks), expected);
        EXPECT_EQ(testkit::company::file_names(f.b.host("f")), (std::set<std::string>{"st_on.dbf", "st_on.cdx"}));
    }
}

}  // namespace
}  // namespace qrv::lib
