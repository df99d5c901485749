// The restructuring routines keep their work files where no table of the folder can be met, and
// take the table itself the way another user would see it: a neighbour that happens to carry a work
// file's name, and a table that itself carries one, come through whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "lib/tables/copy_tables.h"
#include "lib/tables/fields.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"

namespace qrv::lib {
namespace {

using testkit::company::file_names;
using testkit::company::padded;
using testkit::company::Sandbox;
using testkit::company::Snapshot;
using testkit::company::snapshot;
using testkit::tables::make_table;
using testkit::tables::schema;
namespace stdfs = std::filesystem;

std::set<std::string> folders_in(const stdfs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir))
        if (e.is_directory()) out.insert(e.path().filename().string());
    return out;
}

TEST(WorkFiles, NeverMeetATableOfTheFolder) {
    struct Case {
        const char* label;
        const char* table;                   // the table converted, in "d/"
        std::vector<const char*> neighbours;  // other tables of "d/", each one record "keep"
        std::function<void(Sandbox&, const std::string&)> run;
        table::FieldDef first_after;  // the converted table's first field afterwards
        std::size_t fields_after;
    };
    auto zmien_id = [](Sandbox& b, const std::string& t) { ZMIEN_ID(b.session, Sandbox::win("d/"), t, {"ID"}); };
    auto dodaj_pola = [](Sandbox& b, const std::string& t) {
        EXPECT_TRUE(DODAJ_POLA(b.session, Sandbox::win("d/"), t, schema("X N 3")));
    };
    const table::FieldDef id_c{"ID", 'C', 10, 0}, id_n{"ID", 'N', 12, 0};
    const Case cases[] = {
        {"ZMIEN_ID beside its work files' names", "t.dbf", {"part_a.dbf", "part_b.dbf", "nowy.dbf"}, zmien_id, id_c, 2},
        {"ZMIEN_ID on a table named nowy.dbf", "nowy.dbf", {"part_a.dbf"}, zmien_id, id_c, 2},
        {"ZMIEN_ID on a table named part_a.dbf", "part_a.dbf", {"nowy.dbf"}, zmien_id, id_c, 2},
        {"DODAJ_POLA on a table named stary.dbf", "stary.dbf", {"xstary.dbf"}, dodaj_pola, id_n, 3},
        {"DODAJ_POLA beside a table named x + its name", "t.dbf", {"xt.dbf"}, dodaj_pola, id_n, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        stdfs::create_directories(b.host("d"));
        make_table(b.host("d"), c.table, schema("ID N 12; OPIS M"), {{42, "czterdzieści dwa"}, {7, "siedem"}});
        for (const char* n : c.neighbours) make_table(b.host("d"), n, schema("NAZWA C 6"), {{"keep"}});
        std::map<std::string, Snapshot> before;
        for (const char* n : c.neighbours) before[n] = snapshot(b.host("d") / n);

        c.run(b, c.table);

        for (const char* n : c.neighbours) EXPECT_EQ(snapshot(b.host("d") / n), before[n]) << n;
        const Snapshot t = snapshot(b.host("d") / c.table);
        ASSERT_EQ(t.structure.size(), c.fields_after);
        EXPECT_EQ(t.structure[0], c.first_after);
        ASSERT_EQ(t.records.size(), 2u);
        EXPECT_EQ(t.records[1].values[1], rt::Value("siedem"));
        if (c.first_after.type == 'C') {
            EXPECT_EQ(t.records[0].values[0], padded("0000000042", 10));
        }
        EXPECT_TRUE(folders_in(b.host("d")).empty()) << "the work folder is gone";
        EXPECT_TRUE(b.session.workspace.aliases().empty());
    }
}

// A second user holds the target: APPENDFROM must not take the table from under them.
TEST(WorkFiles, AppendfromWaitsForNobodyAndChangesNothingWhileTheTargetIsHeld) {
    Sandbox b;
    stdfs::create_directories(b.host("d"));
    make_table(b.host("d"), "cel.dbf", schema("A C 3"), {{"x"}});
    make_table(b.host("d"), "zrodlo.dbf", schema("A C 3"), {{"s1"}});
    const Snapshot before = snapshot(b.host("d/cel.dbf"));
    {
        rt::Settings settings;
        table::Workspace other(settings);
        other.use(b.host("d/cel.dbf"), "inny", table::OpenMode{.shared = true});
        EXPECT_FALSE(APPENDFROM(b.session, Sandbox::win("d/"), "cel.dbf", Sandbox::win("d/"), "zrodlo.dbf"));
        EXPECT_EQ(snapshot(b.host("d/cel.dbf")), before);
    }
    EXPECT_TRUE(APPENDFROM(b.session, Sandbox::win("d/"), "cel.dbf", Sandbox::win("d/"), "zrodlo.dbf"));
    EXPECT_EQ(snapshot(b.host("d/cel.dbf")).records.size(), 2u);
    EXPECT_EQ(file_names(b.host("d")), (std::set<std::string>{"cel.dbf", "zrodlo.dbf"}));
}

// The work folder of ID_PRZEPISZ on another file system than the table (here: a memory file
// system mapped as drive D).
TEST(WorkFiles, IdPrzepiszFromAnotherFileSystem) {
    std::string shm = "/dev/shm/qrv-idp-XXXXXX";
    if (!stdfs::is_directory("/dev/shm") || !::mkdtemp(shm.data())) GTEST_SKIP() << "no /dev/shm here";
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            stdfs::remove_all(dir, ec);
        }
    } cleanup{shm};
    Sandbox b;
    struct stat a {}, c {};
    if (::stat(shm.c_str(), &a) != 0 || ::stat(b.host().c_str(), &c) != 0 || a.st_dev == c.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
    fs::FileSystem files({{'C', b.host().string()}, {'D', shm}}, (b.dir / "kit").string());
    b.session.files = &files;

    stdfs::create_directories(b.host("d"));
    stdfs::create_directories(b.host("tpl"));
    make_table(b.host("d"), "t.dbf", schema("ID N 12; NAZWA C 6"), {{42, "a"}, {0, "b"}});
    make_table(b.host("tpl"), "t.dbf", schema("ID C 10; NAZWA C 6"));
    ID_PRZEPISZ(b.session, Sandbox::win("tpl/"), Sandbox::win("d/"), "D:\\", "t", {"ID"});

    const Snapshot t = snapshot(b.host("d/t.dbf"));
    ASSERT_EQ(t.structure[0], (table::FieldDef{"ID", 'C', 10, 0}));
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_EQ(t.records[0].values[0], padded("0000000042", 10));
    EXPECT_EQ(file_names(b.host("d")), (std::set<std::string>{"t.dbf"})) << "no swap is left pending";
    EXPECT_TRUE(folders_in(b.host("d")).empty());
    EXPECT_TRUE(file_names(shm).empty()) << "the staged copy is removed once the table is in place";
}

}  // namespace
}  // namespace qrv::lib
