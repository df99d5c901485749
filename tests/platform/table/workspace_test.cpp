// Work areas: aliases, navigation, the deleted setting, filters, the blank record at the end,
// field access, commit and rollback, pack and zap, export and import, and the engine names.
#include <gtest/gtest.h>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::read_rows;
using testkit::tables::Row;
using testkit::tables::schema;
using testkit::tables::TempDir;

// Five records "a".."e" with numbers 1..5, the second and fourth marked deleted.
class WorkspaceTest : public ::testing::Test {
protected:
    // Each test gets its own temp dir, settings and workspace.
    TempDir dir;
    rt::Settings settings;
    Workspace ws{settings};
    // Records 2 and 4 are marked deleted, and record 3 has no memo. The memo field also gives the
    // table a t.fpt file, which later tests rename and measure.
    std::filesystem::path table = make_table(dir.path(), "t.dbf", schema("NAME C 4; NUM N 5; OPIS M"),
                                             {{"a", 1, "m1"}, {"b", 2, "m2"}, {"c", 3}, {"d", 4, "m4"}, {"e", 5, "m5"}},
                                             {2, 4});

    std::vector<std::uint32_t> walk(WorkArea& a, bool backward = false) {
        std::vector<std::uint32_t> out;
        if (backward) {
            // Stops on bof or eof. On an empty or all-hidden table, go_bottom already lands on
            // eof.
            for (a.go_bottom(); !a.bof() && !a.eof(); a.skip(-1)) out.push_back(a.recno());
        } else {
            for (a.go_top(); !a.eof(); a.skip()) out.push_back(a.recno());
        }
        return out;
    }
};

TEST_F(WorkspaceTest, DeletedSettingHidesMarkedRecordsInBothDirections) {
    WorkArea& a = ws.use(table, "t");
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    // The setting is changed after the area is open and the next walk obeys it, so it is read at
    // each move rather than at open.
    settings.deleted = true;
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{1, 3, 5}));
    EXPECT_EQ(walk(a, true), (std::vector<std::uint32_t>{5, 3, 1}));
    a.go_to(2);  // a direct go to still reaches a hidden record
    EXPECT_EQ(a.recno(), 2u);
    EXPECT_TRUE(a.deleted());
}

TEST_F(WorkspaceTest, EndsOfTheTable) {
    WorkArea& a = ws.use(table, "t");
    a.go_top();
    // A skip back from the top sets bof but stays on record 1.
    a.skip(-1);
    EXPECT_TRUE(a.bof());
    EXPECT_FALSE(a.eof());
    EXPECT_EQ(a.recno(), 1u);
    a.go_bottom();
    a.skip();
    EXPECT_TRUE(a.eof());
    // The phantom record has blank values: four spaces for C 4, 0 for the number, an empty memo.
    EXPECT_EQ(a.recno(), 6u);  // the blank record after the last
    EXPECT_EQ(a.value("NAME"), rt::Value("    "));
    EXPECT_EQ(a.value("num"), rt::Value(0.0));
    EXPECT_EQ(a.value("OPIS"), rt::Value(""));
    a.skip(-1);
    EXPECT_EQ(a.recno(), 5u);
    // A go_to past the end lands at eof, and a further skip stays there.
    a.go_to(99);
    EXPECT_TRUE(a.eof());
    a.skip(2);
    EXPECT_TRUE(a.eof());
}

TEST_F(WorkspaceTest, EmptyOrAllHiddenTableIsAtBothEnds) {
    settings.deleted = true;
    const auto p = make_table(dir.path(), "e.dbf", schema("A C 1"), {{"x"}}, {1});
    WorkArea& a = ws.use(p, "e");
    // The unary + turns the captureless lambdas into plain function pointers, so the initializer
    // list has one element type. On the single, hidden record both moves leave bof and eof set at
    // record 2, one past the count.
    for (auto move : {+[](WorkArea& w) { w.go_top(); }, +[](WorkArea& w) { w.go_bottom(); }}) {
        move(a);
        EXPECT_TRUE(a.eof());
        EXPECT_TRUE(a.bof());
        EXPECT_EQ(a.recno(), 2u);
    }
}

TEST_F(WorkspaceTest, FilterLimitsNavigationAndIsGoneAfterClose) {
    WorkArea& a = ws.use(table, "t");
    // Record 4 passes though it is marked, because the deleted setting is off here.
    a.set_filter([](const WorkArea& w) { return w.value("NUM").num() >= 3; });
    EXPECT_EQ(walk(a), (std::vector<std::uint32_t>{3, 4, 5}));
    // Closing by "T" finds the area opened as "t".
    ws.close("T");
    WorkArea& b = ws.use(table, "t");
    EXPECT_FALSE(b.has_filter());
    EXPECT_EQ(walk(b).size(), 5u);
}

TEST_F(WorkspaceTest, AliasesAreCaseInsensitiveAndListedInOpeningOrder) {
    const auto other = make_table(dir.path(), "o.dbf", schema("A C 1"));
    // Aliases keep the spelling given, and each use makes the new area current.
    ws.use(table, "Robo");
    ws.use(other, "ins");
    EXPECT_TRUE(ws.used("ROBO"));
    EXPECT_EQ(ws.aliases(), (std::vector<std::string>{"Robo", "ins"}));
    EXPECT_EQ(ws.current()->alias(), "ins");
    EXPECT_EQ(ws.select("robo").path(), table);  // the file an alias holds
    // A second use under the same alias spelled in another case is refused.
    EXPECT_THROW(ws.use(other, "ROBO"), rt::RuntimeError);
    try {
        ws.select("nope");
        ADD_FAILURE();
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.genCode, rt::kGenNoAlias);
    }
    // Closing the current area leaves no current area, not the other open one.
    ws.close("ROBO");
    EXPECT_EQ(ws.current(), nullptr);
    ws.close("nope");  // not in use: nothing happens
    EXPECT_EQ(ws.aliases(), (std::vector<std::string>{"ins"}));
}

TEST_F(WorkspaceTest, FieldsByPositionAndName) {
    WorkArea& a = ws.use(table, "t");
    // Positions count from 1, and 0 means no such field. The memo field reports length 10.
    EXPECT_EQ(a.field_count(), 3);
    EXPECT_EQ(a.field_pos("num"), 2);
    EXPECT_EQ(a.field_pos("missing"), 0);
    EXPECT_EQ(a.field_len(1), 4);
    EXPECT_EQ(a.field_len(3), 10);
    EXPECT_EQ(a.structure()[1], (FieldDef{"NUM", 'N', 5, 0}));
    a.go_to(4);
    EXPECT_EQ(a.field_get(1), rt::Value("d   "));
    EXPECT_EQ(a.field_get(3), rt::Value("m4"));
    EXPECT_THROW(a.field_get(4), rt::RuntimeError);
    EXPECT_THROW(a.value("missing"), rt::RuntimeError);
    // Storing a number into the character field throws rather than converting.
    EXPECT_THROW(a.put("NAME", rt::Value(3)), rt::RuntimeError);  // wrong type
}

TEST_F(WorkspaceTest, TablesAndMemoFilesOpenUnderAnySpellingOfTheirNames) {
    struct Case {
        const char* label;
        const char* open_as;
        const char* memo_as;  // null: no memo file
        bool opens;
    };
    const Case cases[] = {
        {"both as written", "t.dbf", "t.fpt", true},
        {"the table named in another case", "T.DBF", "t.fpt", true},
        {"the memo file spelt in another case", "t.dbf", "T.FPT", true},
        {"no memo file", "t.dbf", nullptr, false},
        {"no table", "x.dbf", "t.fpt", false},
    };
    // One memo file goes through all cases. Each case renames it from where the previous one left
    // it, and "aside" is a name the table does not look for.
    std::filesystem::path memo = dir / "t.fpt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path moved = dir / (c.memo_as ? c.memo_as : "aside");
        std::filesystem::rename(memo, moved);
        memo = moved;
        if (c.opens) {
            WorkArea& a = ws.use(dir / c.open_as, "t");
            a.go_to(4);
            EXPECT_EQ(a.value("OPIS"), rt::Value("m4"));
        } else {
            EXPECT_THROW(ws.use(dir / c.open_as, "t"), rt::RuntimeError);
        }
        ws.close_all();
    }
}

// Names spelled in every case, alike but for a late byte, too long to be a field, and more of them
// than are remembered: each asked twice, the second answer from what the first left behind.
TEST_F(WorkspaceTest, FieldPositionsByAnySpellingOfTheName) {
    std::string spec;
    std::vector<std::string> fields;
    // Sixty fields alternate between two shapes: even ones "KWOTA_N<i>", odd ones "F<i>_X". Names
    // such as KWOTA_N2 and KWOTA_N20 differ only late.
    for (int i = 0; i < 60; ++i) {
        fields.push_back(i % 2 == 0 ? "KWOTA_N" + std::to_string(i) : "F" + std::to_string(i) + "_X");
        spec += (spec.empty() ? "" : "; ") + fields.back() + " C 2";
    }
    WorkArea& a = ws.use(make_table(dir.path(), "wide.dbf", schema(spec), {}), "w");
    // Misses include the empty name, a bare prefix, kwota_n100 (fields stop at 58), and 16- and
    // 17-character names.
    std::vector<std::pair<std::string, int>> asked = {{"", 0}, {"KWOTA_N", 0}, {"kwota_n100", 0},
                                                      {"KWOTA_N0KWOTA_N0", 0}, {"KWOTA_N0KWOTA_N0K", 0}};
    for (int i = 0; i < 60; ++i) {
        std::string lower = fields[static_cast<std::size_t>(i)], mixed = lower;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The mixed spelling lowers only the second character: KWOTA_N0 becomes KwOTA_N0.
        mixed[1] = lower[1];
        asked.insert(asked.end(), {{fields[static_cast<std::size_t>(i)], i + 1}, {lower, i + 1}, {mixed, i + 1}});
    }
    // 700 further misses, so far more names are asked than any lookup would remember.
    for (int i = 0; i < 700; ++i) asked.emplace_back("NO" + std::to_string(i), 0);
    for (int round = 0; round < 2; ++round)
        for (const auto& [name, pos] : asked) EXPECT_EQ(a.field_pos(name), pos) << name << " round " << round;
}

TEST_F(WorkspaceTest, CommitKeepsAndRollbackDiscardsChanges) {
    WorkArea& a = ws.use(table, "t");
    a.go_to(1);
    a.put("NAME", rt::Value("zz"));
    // rollback drops the uncommitted "zz", and the record reads back as stored.
    a.rollback();
    EXPECT_EQ(a.value("NAME"), rt::Value("a   "));
    a.put("NAME", rt::Value("yy"));
    a.delete_record();
    a.commit();
    a.go_to(3);
    // Recall on record 3, which is not marked, changes nothing. On record 2 it clears the mark, as
    // the reopen below checks.
    a.recall();
    a.go_to(2);
    a.recall();
    ws.close_all();
    const auto rows = read_rows(table);
    EXPECT_EQ(rows[0][0], rt::Value("yy  "));
    WorkArea& b = ws.use(table, "t");
    b.go_to(1);
    EXPECT_TRUE(b.deleted());
    b.go_to(2);
    EXPECT_FALSE(b.deleted());
}

TEST_F(WorkspaceTest, AppendStandsOnANewBlankRecord) {
    WorkArea& a = ws.use(table, "t");
    ASSERT_TRUE(a.append_blank());
    // neterr stays false after a successful append.
    EXPECT_FALSE(a.neterr());
    EXPECT_EQ(a.recno(), 6u);
    EXPECT_FALSE(a.eof());
    EXPECT_EQ(a.value("NUM"), rt::Value(0.0));
    a.put("NAME", rt::Value("f"));
    ws.close_all();
    EXPECT_EQ(read_rows(table).size(), 6u);
    EXPECT_EQ(read_rows(table)[5][0], rt::Value("f   "));
}

TEST_F(WorkspaceTest, PackRemovesMarkedRecordsAndKeepsMemosZapEmpties) {
    const auto memo_before = std::filesystem::file_size(dir / "t.fpt");
    WorkArea& a = ws.use(table, "t");
    a.pack();
    EXPECT_EQ(a.reccount(), 3u);
    // Pack removes records 2 and 4, leaving a, c, e as records 1–3. Their memos leave the memo
    // file, so it shrinks.
    EXPECT_LT(std::filesystem::file_size(dir / "t.fpt"), memo_before);  // the memos of the gone ones go too
    a.go_to(3);
    EXPECT_EQ(a.value("OPIS"), rt::Value("m5"));
    a.go_to(2);
    // Record 2 is now c, which had no memo.
    EXPECT_EQ(a.value("OPIS"), rt::Value(""));
    a.zap();
    EXPECT_EQ(a.reccount(), 0u);
    a.go_top();
    EXPECT_TRUE(a.eof());
    // After zap the table still takes appends with memos.
    ASSERT_TRUE(a.append_blank());
    a.put("OPIS", rt::Value("after zap"));
    ws.close_all();
    EXPECT_EQ(read_rows(table).at(0)[2], rt::Value("after zap"));
}

TEST_F(WorkspaceTest, PackAndZapNeedAnExclusiveArea) {
    // Shared mode (OpenMode{true,false}) is not exclusive, so both calls throw and the five
    // records stay.
    WorkArea& a = ws.use(table, "t", OpenMode{true, false});
    EXPECT_THROW(a.pack(), rt::RuntimeError);
    EXPECT_THROW(a.zap(), rt::RuntimeError);
    EXPECT_EQ(a.reccount(), 5u);
}

TEST_F(WorkspaceTest, ExportHonoursDeletedSettingFieldListConditionAndCarriesMemos) {
    struct Case {
        bool deleted;
        std::vector<std::string> fields;
        bool odd_only;
        std::vector<Row> expected;
        std::vector<bool> marks;
    };
    const Case cases[] = {
        {false, {}, false,
         {{"a   ", 1.0, "m1"}, {"b   ", 2.0, "m2"}, {"c   ", 3.0, ""}, {"d   ", 4.0, "m4"}, {"e   ", 5.0, "m5"}},
         {false, true, false, true, false}},
        {true, {}, false, {{"a   ", 1.0, "m1"}, {"c   ", 3.0, ""}, {"e   ", 5.0, "m5"}}, {false, false, false}},
        {true, {"OPIS", "name"}, true, {{"m1", "a   "}, {"", "c   "}, {"m5", "e   "}}, {false, false, false}},
        {false, {"num"}, true, {{1.0}, {3.0}, {5.0}}, {false, false, false}},
    };
    for (const Case& c : cases) {
        settings.deleted = c.deleted;
        WorkArea& a = ws.use(table, "t");
        a.go_to(2);
        // The call starts on record 2 so the test can check that export puts the area back there.
        a.export_to(dir / "x.dbf", c.fields,
                    c.odd_only ? RecordFilter([](const WorkArea& w) { return static_cast<int>(w.value("NUM").num()) % 2 == 1; })
                               : RecordFilter());
        EXPECT_EQ(a.recno(), 2u);  // the position stays
        ws.close_all();
        EXPECT_EQ(read_rows(dir / "x.dbf"), c.expected);
        WorkArea& x = ws.use(dir / "x.dbf", "x");
        std::vector<bool> marks;
        for (std::uint32_t r = 1; r <= x.reccount(); ++r) {
            x.go_to(r);
            marks.push_back(x.deleted());
        }
        EXPECT_EQ(marks, c.marks);
        ws.close_all();
    }
}

TEST_F(WorkspaceTest, ImportMatchesFieldsByNameAndHonoursDeletedSetting) {
    // Field order differs from the source, and EXTRA has no source field. The one row made here is
    // wiped by create_table at the start of each loop.
    const auto target = make_table(dir.path(), "n.dbf", schema("EXTRA L; OPIS M; NAME C 2; NUM N 8 2"), {{true}});
    for (bool hide : {true, false}) {
        SCOPED_TRACE(hide);
        settings.deleted = hide;
        Workspace::create_table(target, schema("EXTRA L; OPIS M; NAME C 2; NUM N 8 2"));
        WorkArea& a = ws.use(target, "n");
        a.import_from(dir / "T.DBF");  // the name's case does not matter
        ws.close_all();
        const auto rows = read_rows(target);
        // EXTRA stays false, and NAME C 2 keeps only two characters of "a   ".
        const std::vector<Row> all = {{false, "m1", "a ", 1.0}, {false, "m2", "b ", 2.0}, {false, "", "c ", 3.0},
                                      {false, "m4", "d ", 4.0}, {false, "m5", "e ", 5.0}};
        if (hide) {
            EXPECT_EQ(rows, (std::vector<Row>{all[0], all[2], all[4]}));
        } else {
            EXPECT_EQ(rows, all);
            WorkArea& n = ws.use(target, "n");
            n.go_to(2);
            EXPECT_TRUE(n.deleted());  // the mark comes along
            ws.close_all();
        }
    }
}

TEST_F(WorkspaceTest, TablesDoNotOpenWhenTheEngineCouldNotBeBuilt) {
    // With CDXDBE set to fail, its load fails, FOXCDX cannot be built or made default, and opening
    // a table throws.
    ws.dbe().inject_failure("CDXDBE");
    ws.dbe().load("FOXDBE");
    ws.dbe().load("CDXDBE");
    ws.dbe().build("FOXCDX", "FOXDBE", "CDXDBE");
    ws.dbe().set_default("FOXCDX");
    EXPECT_THROW(ws.use(table, "t"), rt::RuntimeError);
}

TEST_F(WorkspaceTest, ImportConvertsNumbersBetweenFieldsOfOtherSizes) {
    struct Case {
        const char* target;
        double value;
        rt::Value expected;
    };
    const Case cases[] = {
        {"V N 9 2", -12.5, rt::Value(-12.5)},   // wider, same decimals
        {"V N 9 3", -12.5, rt::Value(-12.5)},   // other decimals
        {"V N 6 0", 99.99, rt::Value(100.0)},   // rounded to the target's decimals
        {"V N 3 1", 12.25, rt::Value(0.0)},     // does not fit: asterisks, read as zero
        {"V C 6", 1.0, rt::Value("      ")},    // another type stays blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The same two file names are reused each case; close_all releases them before the next
        // make_table.
        const auto src = make_table(dir.path(), "s.dbf", schema("V N 6 2"), {{c.value}});
        const auto dst = make_table(dir.path(), "d.dbf", schema(c.target));
        ws.use(dst, "d").import_from(src);
        ws.close_all();
        EXPECT_EQ(read_rows(dst).at(0).at(0), c.expected);
    }
}

TEST_F(WorkspaceTest, ImportOfATableIntoItselfCopiesItsRecordsOnce) {
    WorkArea& a = ws.use(table, "t", OpenMode{true, false});
    // Records appended during the import are not read again: five become ten, not an endless copy.
    a.import_from(table);
    EXPECT_EQ(a.reccount(), 10u);
}

TEST_F(WorkspaceTest, ReadOnlyAreaRefusesWrites) {
    // OpenMode{true,true} is shared and read only.
    WorkArea& a = ws.use(table, "t", OpenMode{true, true});
    a.go_top();
    EXPECT_THROW(a.put("NAME", rt::Value("x")), rt::RuntimeError);
    EXPECT_THROW(a.append_blank(), rt::RuntimeError);
}

TEST(DbeRegistry, LoadsBuildsAndSetsTheDefaultWithInjectedFailures) {
    struct Case {
        const char* failing;
        bool cdx_loaded, foxcdx_built, dbfntx_built;
    };
    const Case cases[] = {
        {"", true, true, true},
        {"CDXDBE", false, false, true},
        {"FOXCDX", true, false, true},
        {"NTXDBE", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        DbeRegistry r;
        // An empty `failing` injects nothing. Otherwise only the named component or compound
        // fails: its load, or any build that uses it, returns false, and set_default fails with
        // it.
        if (*c.failing) r.inject_failure(c.failing);
        EXPECT_TRUE(r.load("DBFDBE", true));
        EXPECT_EQ(r.load("NTXDBE", true), std::string(c.failing) != "NTXDBE");
        EXPECT_EQ(r.build("DBFNTX", "DBFDBE", "NTXDBE"), c.dbfntx_built);
        EXPECT_TRUE(r.load("FOXDBE", true));
        EXPECT_EQ(r.load("CDXDBE", true), c.cdx_loaded);
        EXPECT_EQ(r.build("FOXCDX", "FOXDBE", "CDXDBE"), c.foxcdx_built);
        EXPECT_EQ(r.set_default("FOXCDX"), c.foxcdx_built);
        EXPECT_EQ(r.default_engine(), c.foxcdx_built ? "FOXCDX" : "");
    }
    // A fresh registry with nothing set up is usable. A failed load counts as setup, and with no
    // compound default the registry is no longer usable.
    DbeRegistry r;
    EXPECT_TRUE(r.usable());  // nothing set up: tables open through the one engine
    EXPECT_FALSE(r.load("NOSUCH"));
    EXPECT_FALSE(r.usable());  // set up, but no compound engine became the default
    EXPECT_FALSE(r.build("FOXCDX", "FOXDBE", "CDXDBE"));  // components not loaded
    // The call with a value returns nil here, and a later call without a value returns the 2 that
    // was given.
    EXPECT_TRUE(r.info(2, 6, rt::Value(2)).is_nil());
    EXPECT_EQ(r.info(2, 6), rt::Value(2));
}

}  // namespace
}  // namespace qrv::table
