#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/process/table_holder.h"
#include "testkit/tables/tables.h"

namespace qrv::lib {
namespace {

using testkit::company::file_names;
using testkit::company::padded;
using testkit::company::Sandbox;
using testkit::company::snapshot;
using testkit::tables::make_table;
using testkit::tables::schema;
namespace stdfs = std::filesystem;
using namespace qrv::literals;

// A table "d/v_inne.dbf" of three records, the second marked deleted, with memos.
struct Fixture {
    Sandbox b;
    stdfs::path dbf;
    explicit Fixture(std::string_view file = "v_inne.dbf") {
        stdfs::create_directories(b.host("d"));
        dbf = make_table(b.host("d"), file, schema("NAZWA C 8; KWOTA N 10 2; OPIS M"),
                         {{"jeden", 1.5, "pierwszy opis"}, {"dwa", 2.0, "drugi"}, {"trzy", -3.25, ""}}, {2});
    }
    std::string folder() const { return Sandbox::win("d/"); }
};

TEST(DodajPole, AddsMissingFieldsWithInitialValues) {
    struct Case {
        const char* label;
        table::Structure fields;
        std::vector<rt::Value> initial;
        std::vector<std::string> added;       // names behind the old fields
        std::vector<rt::Value> first_record;  // values of the added fields in record 1
    };
    const Case cases[] = {
        {"three numeric fields with 1, 0 and 3.0",
         schema("KURS_DOCH N 15 8; RK_NETTO N 12 2; ST_R N 4 1"),
         {1, 0, 3.0},
         {"KURS_DOCH", "RK_NETTO", "ST_R"},
         {1.0, 0.0, 3.0}},
        {"only the missing ones, in list order; the initial value of a present field unused",
         schema("NOWY C 2; KWOTA N 10 2; INNY L"),
         {"T", 99.0, true},
         {"NOWY", "INNY"},
         {padded("T", 2), true}},
        {"no initial values: blank", schema("NR_KSEF C 36"), {}, {"NR_KSEF"}, {padded("", 36)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        const auto before = snapshot(f.dbf);
        ASSERT_TRUE(DODAJ_POLE(f.b.session, c.fields, c.initial, f.folder(), "v_inne.dbf"));
        const auto after = snapshot(f.dbf);
        ASSERT_EQ(after.structure.size(), before.structure.size() + c.added.size());
        for (std::size_t i = 0; i < c.added.size(); ++i)
            EXPECT_EQ(after.structure[before.structure.size() + i].name, c.added[i]);
        // Deleted setting on: the deleted record is not carried.
        ASSERT_EQ(after.records.size(), 2u);
        for (std::size_t r = 0; r < 2; ++r) {
            const auto& old = before.records[r == 0 ? 0 : 2];
            for (std::size_t i = 0; i < old.values.size(); ++i) EXPECT_EQ(after.records[r].values[i], old.values[i]);
            for (std::size_t i = 0; i < c.first_record.size(); ++i)
                EXPECT_EQ(after.records[r].values[before.structure.size() + i], c.first_record[i]);
            EXPECT_FALSE(after.records[r].deleted);
        }
        EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
        EXPECT_TRUE(f.b.session.workspace.aliases().empty());
    }
}

TEST(DodajPole, CarriesDeletedRecordsWhenTheyAreVisible) {
    Fixture f;
    f.b.session.settings.deleted = false;
    const auto before = snapshot(f.dbf);
    ASSERT_TRUE(DODAJ_POLE(f.b.session, schema("X N 3"), {7}, f.folder(), "v_inne.dbf"));
    const auto after = snapshot(f.dbf);
    ASSERT_EQ(after.records.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(after.records[r].deleted, before.records[r].deleted);
        EXPECT_EQ(after.records[r].values[2], before.records[r].values[2]) << "memo of record " << r + 1;
    }
    EXPECT_FALSE(f.b.session.settings.deleted) << "left as it was";
}

TEST(DodajPole, NothingMissingTouchesNothing) {
    Fixture f;
    const auto bytes = f.b.get("d/v_inne.dbf");
    EXPECT_TRUE(DODAJ_POLE(f.b.session, schema("KWOTA N 4"), {}, f.folder(), "v_inne.dbf", {{1, 30}}));
    EXPECT_EQ(f.b.get("d/v_inne.dbf"), bytes);
    EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
    EXPECT_TRUE(f.b.pauser.pauses.empty());
}

TEST(DodajPole, NamesAreMatchedExactlyAndTheFileComesBackInLowerCase) {
    Fixture f("V_INNE.DBF");
    for (const auto& n : file_names(f.b.host("d")))
        if (n != "V_INNE.DBF") stdfs::rename(f.b.host("d/" + n), f.b.host("d/V_INNE.FPT"));
    ASSERT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"V_INNE.DBF", "V_INNE.FPT"}));
    ASSERT_TRUE(DODAJ_POLE(f.b.session, schema("DODANE N 2"), {}, f.folder(), "V_INNE.DBF", {{1, 12}}));
    EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
    const auto after = snapshot(f.b.host("d/v_inne.dbf"));
    EXPECT_EQ(after.structure[0].len, 12);
    EXPECT_EQ(after.records[0].values[0], padded("jeden", 12));
    EXPECT_EQ(after.records[0].values[2], rt::Value("pierwszy opis"));
}

TEST(DodajPole, AFailedWriteBackKeepsTheOldTableAndTheNextRunFinishes) {
    Fixture f;
    const auto dbf = f.b.get("d/v_inne.dbf");
    const auto fpt = f.b.get("d/v_inne.fpt");
    {
        fs::FaultScope faults;
        fs::fail_nth(fs::Op::Create, 1);  // the note of the swap, written after the new table is built
        EXPECT_FALSE(DODAJ_POLE(f.b.session, schema("X N 3"), {5}, f.folder(), "v_inne.dbf"));
    }
    EXPECT_EQ(f.b.get("d/v_inne.dbf"), dbf);
    EXPECT_EQ(f.b.get("d/v_inne.fpt"), fpt);
    EXPECT_TRUE(f.b.has("d/zv_inne.dbf"));
    EXPECT_TRUE(f.b.has("d/xv_inne.dbf"));
    EXPECT_TRUE(f.b.session.workspace.aliases().empty());

    ASSERT_TRUE(DODAJ_POLE(f.b.session, schema("X N 3"), {5}, f.folder(), "v_inne.dbf"));
    const auto after = snapshot(f.dbf);
    ASSERT_EQ(after.records.size(), 2u);
    EXPECT_EQ(after.records[1].values[3], rt::Value(5.0));
    EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
}

// A change the host refuses on the way tells the host's error number, so that the company's
// failure says why: the copy of the old records, the new table, its records, the swap's note.
TEST(DodajPole, AChangeTheHostRefusesTellsItsErrorNumber) {
    struct Case {
        const char* file;  // in the table's folder
        const char* op;    // as the fault seam names it
        bool raises;       // the error is raised, else the result is false
    } cases[] = {
        {"zv_inne.dbf", "create", false},
        {"xv_inne.dbf", "create", false},
        {"xv_inne.dbf", "append", true},
        {"v_inne.dbf.~sw.~qrv", "create", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.file);
        Fixture f;
        const auto dbf = f.b.get("d/v_inne.dbf");
        fs::FaultScope faults;
        const std::string refused = f.b.host(std::string("d/") + c.file).string();
        fs::set_change_hook([&](fs::Op, const char* op, const std::string& host) {
            if (host == refused && std::string_view(op) == c.op) fs::refuse_changes_to(host, EACCES);
        });
        errno = 0;
        try {
            EXPECT_FALSE(DODAJ_POLE(f.b.session, schema("X N 3"), {5}, f.folder(), "v_inne.dbf"));
            EXPECT_FALSE(c.raises);
            EXPECT_EQ(errno, EACCES);
        } catch (const rt::RuntimeError& e) {
            EXPECT_TRUE(c.raises) << e.description;
            EXPECT_EQ(e.osCode, EACCES);
        }
        EXPECT_EQ(f.b.get("d/v_inne.dbf"), dbf);
    }
}

// The first look of the wait for a work file to be gone before it is written (the copy of the old
// records; the new table, once the deletion of an old one has had its own look), refused by the
// host: the file may well be there still, so the addition fails naming it with the host's code, the
// table as it was; the next addition, with the look let through, adds the field.
TEST(DodajPole, AWorkFileWhoseLookTheHostRefusesIsNotTakenForGone) {
    struct Case {
        const char* file;  // in the table's folder
        int look;          // the look at it refused, counted from the addition's start
    } cases[] = {
        {"zv_inne.dbf", 1},
        {"xv_inne.dbf", 2},  // after the deletion's own, which finds nothing to delete
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Fixture f;
        const auto dbf = f.b.get("d/v_inne.dbf");
        {
            fs::FaultScope faults;
            const std::string refused = f.b.host(std::string("d/") + c.file).string();
            int looks = 0;
            fs::set_access_hook([&](fs::Op op, const char*, const std::string& host) {
                if (op == fs::Op::Look && host == refused && ++looks == c.look) fs::fail_nth(fs::Op::Look, 1, EIO);
            });
            try {
                DODAJ_POLE(f.b.session, schema("X N 3"), {5}, f.folder(), "v_inne.dbf");
                ADD_FAILURE() << "the refused look passed";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.description, std::string("Nie można odczytać pliku"_pl));
                EXPECT_EQ(e.filename, Sandbox::win(std::string("d/") + c.file));
                EXPECT_EQ(e.osCode, EIO);
            }
        }
        EXPECT_EQ(f.b.get("d/v_inne.dbf"), dbf);
        EXPECT_TRUE(f.b.session.workspace.aliases().empty());

        ASSERT_TRUE(DODAJ_POLE(f.b.session, schema("X N 3"), {5}, f.folder(), "v_inne.dbf"));
        EXPECT_EQ(snapshot(f.dbf).records.at(1).values.at(3), rt::Value(5.0));
        EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
    }
}

// A table that has every field, beside the copy of its records that an addition stopped after its
// swap left: a look at the copy that the host refuses says nothing of it, so the call fails naming
// it, and the next one, let through, removes it.
TEST(DodajPole, ALeftCopyWhoseLookTheHostRefusesIsNotTakenForGone) {
    Fixture f;
    f.b.put("d/zv_inne.dbf", *f.b.get("d/v_inne.dbf"));
    {
        fs::FaultScope faults;
        fs::refuse_reads_of(f.b.host("d/zv_inne.dbf").string(), EIO);
        try {
            DODAJ_POLE(f.b.session, schema("KWOTA N 4"), {}, f.folder(), "v_inne.dbf");
            ADD_FAILURE() << "the refused look passed";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.description, std::string("Nie można odczytać pliku"_pl));
            EXPECT_EQ(e.filename, Sandbox::win("d/zv_inne.dbf"));
            EXPECT_EQ(e.osCode, EIO);
        }
    }
    EXPECT_TRUE(f.b.has("d/zv_inne.dbf"));
    EXPECT_TRUE(DODAJ_POLE(f.b.session, schema("KWOTA N 4"), {}, f.folder(), "v_inne.dbf"));
    EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
}


// A table another program writes to while its new structure goes in: the addition fails telling
// so, with no host's code, and the table keeps the other program's write.
TEST(DodajPole, ATableChangedWhileItsNewStructureGoesInIsToldSo) {
    Fixture f;
    bool changed = false;
    {
        fs::FaultScope faults;
        testkit::process::delete_first_record_during_its_swap(f.dbf);
        errno = 0;
        EXPECT_FALSE(DODAJ_POLE(f.b.session, schema("X N 3"), {5}, f.folder(), "v_inne.dbf", {}, &changed));
        EXPECT_EQ(errno, 0) << "no call of the host failed";
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(snapshot(f.dbf).structure.size(), 3u) << "the old structure stays";
}

TEST(DodajPole, AnInterruptedSwapIsFinishedFirst) {
    Fixture f;
    // A rebuilt table staged and recorded, the memo file already moved, the ".dbf" not yet.
    make_table(f.b.host("d"), "xv_inne.dbf", schema("NAZWA C 8; KWOTA N 10 2; OPIS M; X N 3"),
               {{"jeden", 1.5, "pierwszy opis", 5}});
    f.b.put("d/v_inne.dbf.~sw", Sandbox::win("d/xv_inne.dbf") + "\n1");
    stdfs::rename(f.b.host("d/xv_inne.fpt"), f.b.host("d/v_inne.fpt"));
    ASSERT_TRUE(DODAJ_POLE(f.b.session, schema("X N 3"), {}, f.folder(), "v_inne.dbf"));
    const auto after = snapshot(f.dbf);
    ASSERT_EQ(after.records.size(), 1u);
    EXPECT_EQ(after.records[0].values[2], rt::Value("pierwszy opis"));
    EXPECT_EQ(file_names(f.b.host("d")), (std::set<std::string>{"v_inne.dbf", "v_inne.fpt"}));
}

TEST(Exportuj, TargetThatStaysIsNotExported) {
    Fixture f;
    f.b.put("d/out.dbf", "held");
    ASSERT_TRUE(OTWORZ(f.b.session, f.folder(), "v_inne", "src"));
    fs::FaultScope faults;
    fs::fail_nth(fs::Op::Erase, 1, 13, 11);
    EXPECT_FALSE(EXPORTUJ(f.b.session, Sandbox::win("d/out.dbf")));
    EXPECT_EQ(f.b.get("d/out.dbf"), "held");
    std::vector<int> expected(11, 2);
    expected.insert(expected.end(), 10, 10);
    EXPECT_EQ(f.b.pauser.pauses, expected);
}


TEST(DodajPola, KeepsDeletedRecordsAndComparesNamesInUpperCase) {
    struct Case {
        const char* label;
        table::Structure fields;
        std::size_t added;
    };
    const Case cases[] = {
        {"lower-case names match the upper-case fields", schema("nazwa C 8; kwota N 10 2"), 0},
        {"a missing field is appended", schema("nazwa C 8; nowe C 4"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        const auto before = snapshot(f.dbf);
        ASSERT_TRUE(DODAJ_POLA(f.b.session, f.folder(), "v_inne.dbf", c.fields));
        EXPECT_TRUE(f.b.session.settings.deleted) << "back on";
        const auto after = snapshot(f.dbf);
        ASSERT_EQ(after.structure.size(), before.structure.size() + c.added);
        ASSERT_EQ(after.records.size(), 3u);
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(after.records[r].deleted, before.records[r].deleted);
            for (std::size_t i = 0; i < before.structure.size(); ++i)
                EXPECT_EQ(after.records[r].values[i], before.records[r].values[i]);
        }
        if (c.added) {
            EXPECT_EQ(after.structure.back().name, "NOWE");
        }
        // After the old copy is deleted; before and after the new table is created.
        EXPECT_EQ(f.b.pauser.pauses, (c.added ? std::vector<int>{10, 10, 50} : std::vector<int>{10}));
        EXPECT_TRUE(f.b.has("d/stary.dbf")) << "the copy stays";
        EXPECT_TRUE(f.b.session.workspace.aliases().empty());
    }
}

TEST(DodajPola, MissingTableCreatesNothing) {
    Sandbox b;
    std::filesystem::create_directories(b.host("d"));
    EXPECT_TRUE(DODAJ_POLA(b.session, Sandbox::win("d/"), "brak.dbf", schema("A C 1")));
    EXPECT_TRUE(file_names(b.host("d")).empty());
}

TEST(SaPola, NamesFound) {
    struct Case {
        const char* label;
        const char* file;
        std::vector<std::string> names;
        bool result;
    };
    const Case cases[] = {
        {"no table", "brak.dbf", {"X"}, true},
        {"empty list", "v_inne.dbf", {}, true},
        {"every name, any case", "v_inne.dbf", {"nazwa", "OPIS", "Kwota"}, true},
        {"one missing", "v_inne.dbf", {"nazwa", "brak"}, false},
    };
    Fixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SA_POLA(f.b.session, f.folder(), c.file, c.names), c.result);
        EXPECT_TRUE(f.b.session.workspace.aliases().empty());
    }
}

TEST(DbfCreate, EntriesUpToTheLastSeparator) {
    Sandbox b;
    b.put("t.fpt", "stale memo");
    DBF_CREATE(b.session, Sandbox::win("t.dbf"), " kod | C | 5 | 0 \x04nazwa|C|20|\x04kwota|N|10|2");
    EXPECT_FALSE(b.has("t.fpt"));
    EXPECT_EQ(snapshot(b.host("t.dbf")).structure, (table::Structure{{"KOD", 'C', 5, 0}, {"NAZWA", 'C', 20, 0}}));
    EXPECT_THROW(DBF_CREATE(b.session, Sandbox::win("u.dbf"), "x|Q|5|0\x04"), rt::RuntimeError);
}

TEST(Lbcreate, CreatesOverAnOldFile) {
    Sandbox b;
    EXPECT_TRUE(LBCREATE(b.session, Sandbox::win("n.dbf"), schema("A C 2")));
    EXPECT_TRUE(b.pauser.pauses.empty()) << "no file: straight to creation";
    make_table(b.host(""), "o.dbf", schema("Z N 3"), {{1}});
    b.make_read_only("o.dbf");
    EXPECT_TRUE(LBCREATE(b.session, Sandbox::win("o.dbf"), schema("A C 2")));
    EXPECT_EQ(snapshot(b.host("o.dbf")).structure, schema("A C 2"));
    EXPECT_TRUE(snapshot(b.host("o.dbf")).records.empty());
}

// The table engine names a file it fails on by its host path; the user is shown the name the file
// was handed to the engine under, and a file beside it, or one never handed over, by that name or
// the drive map.
TEST(NamedForUser, HostPathsBecomeTheNamesTheUserKnows) {
    Fixture f;
    host_file(f.b.session, "C:\\D\\V_INNE.DBF", "use");  // as the database spells its folder
    const std::pair<std::string, std::string> cases[] = {
        {f.dbf.string(), "C:\\D\\V_INNE.DBF"},
        {f.b.host("d/v_inne.fpt").string(), "C:\\D\\V_INNE.fpt"},
        {f.b.host("d/bak/inny.dbf").string(), "C:\\d\\bak\\inny.dbf"},
        {"C:\\d\\v_inne.dbf", "C:\\d\\v_inne.dbf"},
        {"", ""},
    };
    for (const auto& [filename, shown] : cases) {
        SCOPED_TRACE(filename);
        EXPECT_EQ(named_for_user(f.b.session, rt::RuntimeError("Write error", rt::kGenWrite, filename, "write")).filename,
                  shown);
    }
}

}  // namespace
}  // namespace qrv::lib
