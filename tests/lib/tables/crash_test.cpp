// A process killed at any mutating file operation of a restructuring loses nothing: for every n, a
// child process runs the routine and dies at the n-th mutation (the file layer's hook, which the
// table engine's writes report to as well); a second run then completes, and the table holds every
// record, memo text and deletion mark of the original exactly once, in its new structure.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "lib/tables/copy_tables.h"
#include "lib/tables/fields.h"
#include "platform/runtime/numfmt.h"
#include "platform/fs/fs.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"

namespace qrv::lib {
namespace {

using testkit::company::Sandbox;
using testkit::company::Snapshot;
using testkit::company::snapshot;
using testkit::tables::make_table;
using testkit::tables::schema;
namespace stdfs = std::filesystem;

constexpr int kKilled = 77;

const std::string kLongMemo(300, 'm');

void make_original(const Sandbox& b) {
    stdfs::create_directories(b.host("d"));
    make_table(b.host("d"), "v_inne.dbf", schema("NAZWA C 8; KWOTA N 10 2; OPIS M"),
               {{"jeden", 1.5, "pierwszy"}, {"dwa", 2.0, kLongMemo}, {"trzy", -3.25, ""}, {"cztery", 4.0, "ostatni"}},
               {2});
}

struct Routine {
    const char* label;
    bool deleted_setting;  // as the run has it when the routine is called
    std::function<bool(Session&)> run;
    // What the table must hold afterwards, given the original.
    std::function<void(const Snapshot& original, const Snapshot& now)> expect;
};

// Runs the routine in a child that dies at the n-th mutation. True when the child was killed,
// false when it finished first (its exit code in finished_ok).
bool run_killed_at(Sandbox& b, const Routine& r, long n, bool& finished_ok) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        long seen = 0;
        fs::set_mutation_hook([&](const char*, const std::string&) {
            if (++seen == n) ::_exit(kKilled);
        });
        b.session.settings.deleted = r.deleted_setting;
        bool ok = false;
        try {
            ok = r.run(b.session);
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished_ok = code == 0;
    return code == kKilled;
}

// Every record of the original, with its memo and mark, once and in order, plus the new field.
void expect_added(const Snapshot& original, const Snapshot& now, const rt::Value& added) {
    ASSERT_EQ(now.structure.size(), original.structure.size() + 1);
    EXPECT_EQ(now.structure.back().name, "X");
    ASSERT_EQ(now.records.size(), original.records.size());
    for (std::size_t r = 0; r < now.records.size(); ++r) {
        auto values = now.records[r].values;
        EXPECT_EQ(values.back(), added) << "record " << r + 1;
        values.pop_back();
        EXPECT_EQ(values, original.records[r].values) << "record " << r + 1;
        EXPECT_EQ(now.records[r].deleted, original.records[r].deleted) << "record " << r + 1;
    }
}

// Kills the routine at its first, second, … mutation until it runs to its end; after each kill a
// second run must complete and leave the table whole.
void sweep(const Routine& r) {
    SCOPED_TRACE(r.label);
    long kills = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at mutation " + std::to_string(n));
        Sandbox b;
        make_original(b);
        const Snapshot original = snapshot(b.host("d/v_inne.dbf"));
        bool finished_ok = false;
        if (!run_killed_at(b, r, n, finished_ok)) {
            EXPECT_TRUE(finished_ok) << "the routine ran to its end without a kill";
            r.expect(original, snapshot(b.host("d/v_inne.dbf")));
            break;
        }
        ++kills;
        b.session.settings.deleted = r.deleted_setting;
        ASSERT_TRUE(r.run(b.session)) << "the second run completes";
        r.expect(original, snapshot(b.host("d/v_inne.dbf")));
        EXPECT_EQ(b.session.settings.deleted, r.deleted_setting);
        EXPECT_TRUE(b.session.workspace.aliases().empty());
        // Nothing of the restructuring is left but the copy DODAJ_POLA keeps by design.
        std::set<std::string> left = testkit::company::file_names(b.host("d"));
        left.erase("stary.dbf");
        left.erase("stary.fpt");
        EXPECT_EQ(left, (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
        ASSERT_LT(n, 200) << "the kill points never end";
    }
    EXPECT_GT(kills, 5) << "the sweep reached the routine's steps";
}

TEST(Crash, AddingAField) {
    sweep({"DODAJ_POLE, deleted records visible", false,
           [](Session& s) { return DODAJ_POLE(s, schema("X N 3"), {7}, Sandbox::win("d/"), "v_inne.dbf"); },
           [](const Snapshot& o, const Snapshot& n) { expect_added(o, n, rt::Value(7.0)); }});
    sweep({"DODAJ_POLA", true,
           [](Session& s) { return DODAJ_POLA(s, Sandbox::win("d/"), "v_inne.dbf", schema("X N 3")); },
           [](const Snapshot& o, const Snapshot& n) { expect_added(o, n, rt::Value(0.0)); }});
}

TEST(Crash, NewLengthsAndIdFields) {
    sweep({"ZMIEN_DL_POLA keeping deleted records", true,
           [](Session& s) {
               ZMIEN_DL_POLA(s, Sandbox::win("d/"), "v_inne.dbf", {{1, 12}}, true);
               return true;
           },
           [](const Snapshot& o, const Snapshot& n) {
               ASSERT_EQ(n.structure[0].len, 12);
               ASSERT_EQ(n.records.size(), o.records.size());
               for (std::size_t r = 0; r < o.records.size(); ++r) {
                   auto values = o.records[r].values;
                   values[0] = testkit::company::padded(values[0].str(), 12);
                   EXPECT_EQ(n.records[r].values, values);
                   EXPECT_EQ(n.records[r].deleted, o.records[r].deleted);
               }
           }});
    sweep({"ZMIEN_ID", true,
           [](Session& s) {
               ZMIEN_ID(s, Sandbox::win("d/"), "v_inne.dbf", {"KWOTA"});
               return true;
           },
           [](const Snapshot& o, const Snapshot& n) {
               ASSERT_EQ(n.structure[1], (table::FieldDef{"KWOTA", 'C', 10, 0}));
               std::vector<Snapshot::Record> kept;
               for (const auto& r : o.records)
                   if (!r.deleted) kept.push_back(r);
               ASSERT_EQ(n.records.size(), kept.size());
               for (std::size_t r = 0; r < kept.size(); ++r) {
                   auto values = kept[r].values;
                   const double v = values[1].num();
                   values[1] = testkit::company::padded(v > 0.000001 ? rt::STRZERO(v, 10, 0) : "", 10);
                   EXPECT_EQ(n.records[r].values, values);
               }
           }});
}

}  // namespace
}  // namespace qrv::lib
