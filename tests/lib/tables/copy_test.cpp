#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/tables/copy_tables.h"
#include "lib/tables/table_access.h"
#include "platform/fs/fs.h"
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

std::vector<rt::Value> column(const Snapshot& t, std::size_t field) {
    std::vector<rt::Value> out;
    for (const auto& r : t.records) out.push_back(r.values[field]);
    return out;
}

// "d/t.dbf": an id field holding 42, 0, -5 and 7 (the last record marked deleted), a name, a memo.
void make_ids(const Sandbox& b) {
    stdfs::create_directories(b.host("d"));
    make_table(b.host("d"), "t.dbf", schema("ID N 12; NAZWA C 6; OPIS M"),
               {{42, "a", "memo a"}, {0, "b", "memo b"}, {-5, "c", ""}, {7, "d", "memo d"}}, {4});
}

TEST(IdFields, BecomeTenDigitTexts) {
    struct Case {
        const char* label;
        std::function<void(Sandbox&)> run;
    };
    const Case cases[] = {
        {"ZMIEN_ID", [](Sandbox& b) { ZMIEN_ID(b.session, Sandbox::win("d/"), "t.dbf", {"id"}); }},
        {"ID_PRZEPISZ",
         [](Sandbox& b) {
             stdfs::create_directories(b.host("tpl"));
             stdfs::create_directories(b.host("work"));
             make_table(b.host("tpl"), "t.dbf", schema("ID C 10; NAZWA C 6; OPIS M"));
             ID_PRZEPISZ(b.session, Sandbox::win("tpl/"), Sandbox::win("d/"), Sandbox::win("work/"), "t", {"ID"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        make_ids(b);
        c.run(b);
        const Snapshot t = snapshot(b.host("d/t.dbf"));
        ASSERT_EQ(t.structure[0], (table::FieldDef{"ID", 'C', 10, 0}));
        EXPECT_EQ(column(t, 0), (std::vector<rt::Value>{padded("0000000042", 10), padded("", 10), padded("", 10)}))
            << "the deleted record stays behind";
        EXPECT_EQ(column(t, 1), (std::vector<rt::Value>{padded("a", 6), padded("b", 6), padded("c", 6)}));
        EXPECT_EQ(column(t, 2), (std::vector<rt::Value>{"memo a", "memo b", ""}));
        EXPECT_EQ(file_names(b.host("d")), (std::set<std::string>{"t.dbf", "t.fpt"}));
        EXPECT_TRUE(file_names(b.dir / "kit").empty()) << "nothing is staged in the kit folder";
        EXPECT_TRUE(b.session.workspace.aliases().empty());
    }
}

TEST(IdFields, IdPrzepiszRefusesToStageOverTheTable) {
    Sandbox b;
    make_ids(b);
    stdfs::create_directories(b.host("tpl"));
    make_table(b.host("tpl"), "t.dbf", schema("ID C 10; NAZWA C 6; OPIS M"));
    const auto before = snapshot(b.host("d/t.dbf"));
    ID_PRZEPISZ(b.session, Sandbox::win("tpl/"), Sandbox::win("d/"), Sandbox::win("d/"), "t", {"ID"});
    EXPECT_EQ(snapshot(b.host("d/t.dbf")), before);
}

TEST(ZmienDlPola, LengthsAndDeletedRecords) {
    struct Case {
        const char* label;
        LengthChanges changes;
        bool keep_deleted;
        bool setting_before;
        int name_len;
        std::size_t records;
        bool rebuilt;
    };
    const Case cases[] = {
        {"same lengths: nothing staged, nothing changed", {{2, 6}}, false, false, 6, 4, false},
        {"longer name, deleted records dropped", {{2, 9}}, false, true, 9, 3, true},
        {"longer name, deleted records kept with their mark", {{2, 9}, {9, 4}}, true, false, 9, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        make_ids(b);
        const auto bytes = b.get("d/t.dbf");
        b.session.settings.deleted = c.setting_before;
        ZMIEN_DL_POLA(b.session, Sandbox::win("d/"), "t.dbf", c.changes, c.keep_deleted);
        EXPECT_TRUE(b.session.settings.deleted) << "on when it returns";
        const Snapshot t = snapshot(b.host("d/t.dbf"));
        EXPECT_EQ(t.structure[1].len, c.name_len);
        ASSERT_EQ(t.records.size(), c.records);
        if (c.records == 4) {
            EXPECT_TRUE(t.records[3].deleted);
        }
        EXPECT_EQ(t.records[0].values[1], padded("a", static_cast<std::size_t>(c.name_len)));
        EXPECT_EQ(t.records[0].values[2], rt::Value("memo a"));
        if (!c.rebuilt) {
            EXPECT_EQ(b.get("d/t.dbf"), bytes);
        }
        EXPECT_EQ(file_names(b.host("d")), (std::set<std::string>{"t.dbf", "t.fpt"}));
    }
}

TEST(Przepisz, NewReleaseOfATable) {
    struct Case {
        const char* label;
        std::vector<testkit::tables::Row> rows;
        long fail;  // the reported mutation that fails (0: none); the fifth is the import, after the
                    // template's two files were staged (each a work file made, then renamed)
        std::size_t records;
        bool converted;
        bool memo_unreadable = false;  // the host will not let the template's memo file be looked at
    };
    const Case cases[] = {
        {"a table without records becomes the empty template", {}, 0, 0, true},
        {"records are imported by field name", {{"a", 1.0}, {"b", 2.0}}, 0, 2, true},
        {"a failed import leaves the old table", {{"a", 1.0}}, 5, 1, false},
        {"a template whose memo file cannot be looked at leaves the old table", {}, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        stdfs::create_directories(b.host("data"));
        stdfs::create_directories(b.host("tpl"));
        make_table(b.host("data"), "p.dbf", schema("NAZWA C 4; ILE N 3"), c.rows);
        make_table(b.host("tpl"), "p.dbf", schema("NOWE C 2; ILE N 5 1; NAZWA C 8; OPIS M"));
        const auto before = b.get("data/p.dbf");
        fs::FaultScope faults;
        if (c.fail) fs::fail_nth(fs::Op::Noted, c.fail);
        if (c.memo_unreadable) fs::refuse_reads_of(b.host("tpl/p.fpt").string(), EIO);
        PRZEPISZ(b.session, Sandbox::win("tpl/"), Sandbox::win("data/"), "p.dbf");
        const Snapshot t = snapshot(b.host("data/p.dbf"));
        EXPECT_EQ(t.records.size(), c.records);
        EXPECT_EQ(t.structure.size(), c.converted ? 4u : 2u);
        if (c.converted && c.records > 0) {
            EXPECT_EQ(column(t, 2), (std::vector<rt::Value>{padded("a", 8), padded("b", 8)}));
            EXPECT_EQ(column(t, 1), (std::vector<rt::Value>{1.0, 2.0}));
        }
        if (!c.converted) {
            EXPECT_EQ(b.get("data/p.dbf"), before);
            EXPECT_EQ(b.has("data/bak/p.dbf"), c.fail != 0) << "the staged copy stays";
        }
        EXPECT_TRUE(b.session.workspace.aliases().empty());
    }
}

TEST(Appendfrom, MarksTheOldRecordsAndAppendsBehind) {
    Sandbox b;
    stdfs::create_directories(b.host("d"));
    make_table(b.host("d"), "cel.dbf", schema("A C 3; B N 3; C C 2"), {{"x", 1, "q"}, {"y", 2, "r"}});
    make_table(b.host("d"), "zrodlo.dbf", schema("P C 3; R N 3"), {{"s1", 10}, {"s2", 20}});
    ASSERT_TRUE(APPENDFROM(b.session, Sandbox::win("d/"), "cel.dbf", Sandbox::win("d/"), "zrodlo.dbf"));
    const Snapshot t = snapshot(b.host("d/cel.dbf"));
    ASSERT_EQ(t.records.size(), 4u);
    EXPECT_EQ((std::vector<bool>{t.records[0].deleted, t.records[1].deleted, t.records[2].deleted,
                                 t.records[3].deleted}),
              (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(column(t, 0), (std::vector<rt::Value>{"x  ", "y  ", "s1 ", "s2 "}));
    EXPECT_EQ(column(t, 1), (std::vector<rt::Value>{1.0, 2.0, 10.0, 20.0}));

    // A source that cannot be opened: false, and the target as it was.
    const auto bytes = b.get("d/cel.dbf");
    EXPECT_FALSE(APPENDFROM(b.session, Sandbox::win("d/"), "cel.dbf", Sandbox::win("d/"), "brak.dbf"));
    EXPECT_EQ(b.get("d/cel.dbf"), bytes);
    EXPECT_EQ(file_names(b.host("d")), (std::set<std::string>{"cel.dbf", "zrodlo.dbf"}));
    EXPECT_TRUE(b.session.workspace.aliases().empty());
}

TEST(PrzepiszKli, ClientsTakeTheTemplatesStructure) {
    Sandbox b;
    stdfs::create_directories(b.host("tpl"));
    stdfs::create_directories(b.host("f/klient"));
    make_table(b.host("tpl"), "klient.dbf", schema("SYMBOL C 10; NAZWA_SK C 20; UWAGI M; NIP C 13"),
               {{"wzor", "z szablonu", "memo wzoru"}});
    make_table(b.host("f/klient"), "klient.dbf", schema("SYMBOL C 8; NAZWA_SK C 12; UWAGI M"),
               {{"K1", "Kowalski", "dobry klient"}, {"K2", "Nowak", ""}});
    ASSERT_TRUE(PRZEPISZ_KLI(b.session, Sandbox::win("tpl/"), Sandbox::win("f/")));
    const Snapshot t = snapshot(b.host("f/klient/klient.dbf"));
    ASSERT_EQ(t.structure.size(), 4u);
    EXPECT_EQ(column(t, 0), (std::vector<rt::Value>{padded("K1", 10), padded("K2", 10)}));
    EXPECT_EQ(column(t, 2), (std::vector<rt::Value>{"dobry klient", ""}));
    EXPECT_EQ(file_names(b.host("f/klient")), (std::set<std::string>{"klient.dbf", "klient.fpt"}));
    EXPECT_EQ(file_names(b.host("f/bak")), (std::set<std::string>{"klient.dbf", "klient.fpt"}));
}

TEST(Appendall, ImportsIntoTheCurrentArea) {
    Sandbox b;
    stdfs::create_directories(b.host("d"));
    make_table(b.host("d"), "cel.dbf", schema("A C 3; B N 3"), {{"x", 1}});
    make_table(b.host("d"), "zr.dbf", schema("B N 3; A C 3; Z C 1"), {{10, "s1"}, {20, "s2"}});
    auto& s = b.session;
    EXPECT_FALSE(APPENDALL(s, Sandbox::win("d/zr.dbf"))) << "no table is current";
    ASSERT_TRUE(OTWORZ(s, Sandbox::win("d/"), "cel", "cel"));
    EXPECT_FALSE(APPENDALL(s, Sandbox::win("d/brak.dbf")));
    EXPECT_TRUE(APPENDALL(s, Sandbox::win("d/zr.dbf"), [](const table::WorkArea& a) { return a.value("B").num() > 15; }));
    EXPECT_EQ(s.workspace.current()->alias(), "cel");
    EXPECT_FALSE(s.workspace.used("apendix"));
    ZAMKNIJ(s, "cel");
    const Snapshot t = snapshot(b.host("d/cel.dbf"));
    EXPECT_EQ(column(t, 0), (std::vector<rt::Value>{"x  ", "s2 "}));
}

TEST(RecordLists, TakeAndPut) {
    Sandbox b;
    stdfs::create_directories(b.host("d"));
    make_table(b.host("d"), "r.dbf", schema("A C 3; B N 5 2; C D; E L"), {{"x", 1.5}, {"y", 2.5}});
    auto& s = b.session;
    ASSERT_TRUE(OTWORZ(s, Sandbox::win("d/"), "r", "r"));
    s.workspace.current()->go_to(2);
    EXPECT_EQ(WEZ_REK(s), (std::vector<rt::Value>{"y  ", 2.5, rt::Date(), false}));
    EXPECT_EQ(WEZ_REKORD(s, true), (std::vector<rt::Value>{"   ", 0.0, rt::Date(), false}));
    EXPECT_EQ(s.workspace.current()->recno(), 2u) << "the pointer stays";
    PUT_REKORD(s, {"a", 9.0, rt::Date(), true, "too many"});
    EXPECT_EQ(WEZ_REKORD(s), (std::vector<rt::Value>{"a  ", 9.0, rt::Date(), true}));
    PUT_REKORD(s, {"b", 8.0, rt::Date(), false}, 1);
    EXPECT_EQ(WEZ_REK(s), (std::vector<rt::Value>{"b  ", 9.0, rt::Date(), true}));
    PUT_REK(s, {"c", 7.0});
    EXPECT_EQ(WEZ_REK(s), (std::vector<rt::Value>{"c  ", 7.0, rt::Date(), true}));
    ZAMKNIJ(s, "r");
}

}  // namespace
}  // namespace qrv::lib
