/*
 * These tests cover the step frame and the Step helpers that steps call. run_step wraps a step
 * body. The helpers test and widen table structures, rebuild a table from its template under
 * db/str, replace a table with its template, rebuild index tags, and open the rate table and the
 * lines of an invoice. Each case builds a fresh Company, seeds tables with make_table, and then
 * checks files, tags, the version stamp and whether work-area aliases were closed. The fault tests
 * arm fs::FaultScope and refuse chosen host changes; the step must then fail with the host's error
 * number and leave the table as it was. The kill test kills the rebuild at each mutating file
 * operation in turn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"
#include "lib/tables/table_access.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "company_tables.h"
#include "step_fixture.h"
#include "steps/frame.h"
#include "steps/ksef.h"

namespace qrv::steps::test {
namespace {

using testkit::company::cdx_tags;
using testkit::company::file_names;
using testkit::company::snapshot;
using testkit::company::Snapshot;
using Tags = std::vector<std::pair<std::string, std::string>>;
namespace stdfs = std::filesystem;

// Passes the Company's session, run, firm, prog and data to run_step, starting from wersja, so a
// case supplies only the step definition and its body.
void run(Company& c, const StepDef& def, const std::function<Outcome(Step&)>& body, std::string wersja = "026.01.000") {
    run_step(def, body, c.b.session, c.run, c.firm, c.prog, c.data, wersja);
}

// first empties the work folders before the body runs, so the body sees no files and none remain.
// last empties them after the body, so the body sees the files and none remain afterwards. never
// keeps them both times.
TEST(Frame, KsefWorkFoldersEmptiedFirstLastOrNever) {
    struct Case {
        KsefFolders when;
        bool during, after;
    };
    for (const Case& k : {Case{KsefFolders::first, false, false}, Case{KsefFolders::last, true, false},
                          Case{KsefFolders::never, true, true}}) {
        Company c;
        for (std::string_view f : ksef_folders()) {
            std::string rel(f);
            // The paths from ksef_folders may hold backslashes; the paths given to c.b.put use
            // slashes.
            for (char& ch : rel) ch = ch == '\\' ? '/' : ch;
            c.b.put("db/f1/" + rel + "plik.xml", "x");
        }
        // A folder of its own below a work folder is not theirs to remove.
        c.b.put("db/f1/ksef/r/inne/keep.txt", "x");
        bool during = false;
        run(c, {.number = "030", .ksef = k.when}, [&](Step&) {
            during = c.b.has("db/f1/ksef/w/xml/plik.xml") && c.b.has("db/f1/ksef/plik.xml");
            return Outcome::stamp;
        });
        EXPECT_EQ(during, k.during);
        // These seven folders are the ones every case seeded through ksef_folders.
        for (const char* f : {"ksef", "ksef/r", "ksef/r/log", "ksef/r/xml", "ksef/w", "ksef/w/log", "ksef/w/xml"})
            EXPECT_EQ(c.b.has(std::string("db/f1/") + f + "/plik.xml"), k.after) << f;
        EXPECT_TRUE(c.b.has("db/f1/ksef/r/inne/keep.txt"));
    }
}

// Each case starts with a file in the ksef folder. After the run it checks whether the run threw
// and the pair stamped: stamp_as makes step 016 stamp as 017, and no_stamp keeps version
// 026.01.000 with number 000.
TEST(Frame, StampAndItsExceptions) {
    struct Case {
        const char* label;
        StepDef def;
        std::function<Outcome(Step&)> body;
        std::pair<std::string, std::string> after;
        bool throws;
    };
    const auto stamp = [](Step&) { return Outcome::stamp; };
    const Case cases[] = {
        {"own number", {.number = "030"}, stamp, {"026.01.030", "030"}, false},
        {"another number", {.number = "016", .stamp_as = "017"}, stamp, {"026.01.017", "017"}, false},
        {"a body that asks for none", {.number = "033"}, [](Step&) { return Outcome::no_stamp; }, {"026.01.000", "000"}, false},
        {"a failing body", {.number = "030", .ksef = KsefFolders::last},
         [](Step&) -> Outcome { throw rt::RuntimeError("boom"); }, {"026.01.000", "000"}, true},
    };
    for (const Case& k : cases) {
        Company c;
        c.b.put("db/f1/ksef/a.xml", "x");
        bool threw = false;
        try {
            run(c, k.def, k.body);
        } catch (const rt::RuntimeError&) {
            threw = true;
        }
        EXPECT_EQ(threw, k.throws) << k.label;
        EXPECT_EQ(c.stamp(), k.after) << k.label;
        // The second field of the version record reads 26.01 in every case, including no_stamp and
        // the failing body.
        EXPECT_EQ(read_rows(c.host("wersja.dbf")).at(0).at(1).num(), 26.01) << k.label;
        // The alias "wer" must be closed even when the body throws.
        EXPECT_FALSE(c.b.session.workspace.used("wer")) << k.label;
        if (k.throws) {
            EXPECT_TRUE(c.b.has("db/f1/ksef/a.xml")) << "a failed step empties no folder last";
        }
    }
}

// What a stopped run leaves for the next one goes with the stamp, and only then.
TEST(Frame, NotesGoWithTheStamp) {
    // In each case the body asks st.note for a.030 and expects the firm folder plus that name. It
    // writes that file and then ends as end says. refused names the change on wersja.dbf that the
    // host turns down, and stamp is the version read back afterwards.
    struct Case {
        const char* label;
        std::function<Outcome()> end;
        bool kept;
        const char* refused = "";  // a change of the version record the host refuses
        const char* stamp = "026.01.030";
    } cases[] = {
        {"stamped", [] { return Outcome::stamp; }, false},
        {"no stamp", [] { return Outcome::no_stamp; }, true, "", "026.01.000"},
        {"stopped", []() -> Outcome { throw rt::RuntimeError("boom"); }, true, "", "026.01.000"},
        {"stamp refused", [] { return Outcome::stamp; }, true, "write", "026.01.000"},
        // The stamp is on the disk, its header is not: the company is at the step's version, and
        // no run reads the note again.
        {"stamp's header refused", [] { return Outcome::stamp; }, false, "flush"},
    };
    for (const Case& k : cases) {
        Company c;
        fs::FaultScope faults;
        // The hook sees every mutating file operation. When the operation named k.refused hits
        // wersja.dbf, it arms refuse_changes_to for that file with EIO. An empty refused never
        // matches.
        fs::set_change_hook([&, record = c.host("wersja.dbf").string()](fs::Op, const char* op, const std::string& host) {
            if (host == record && std::string_view(op) == k.refused) fs::refuse_changes_to(host, EIO);
        });
        try {
            run(c, {.number = "030"}, [&](Step& st) {
                EXPECT_EQ(st.note("a.030"), c.firm + "a.030");
                c.b.put("db/f1/a.030", "x");
                return k.end();
            });
        } catch (const rt::RuntimeError&) {
        }
        EXPECT_EQ(c.b.has("db/f1/a.030"), k.kept) << k.label;
        EXPECT_EQ(c.stamp().first, k.stamp) << k.label;
    }
}

TEST(Frame, MissingVersionRecordFailsTheStep) {
    Company c;
    stdfs::remove(c.host("wersja.dbf"));
    EXPECT_THROW(c.call("053", "026.01.052"), rt::RuntimeError);
}

// add_fields_below adds the fields only while the table has fewer than below fields. v_inne has 2
// fields, so below 3 adds them and below 2 does not.
TEST(Frame, AddFieldsBelowACount) {
    struct Case {
        int below;
        bool added;
    };
    for (const Case& k : {Case{3, true}, Case{2, false}}) {
        Company c;
        // The last argument marks record 2 deleted.
        make_table(c.host(""), "v_inne.dbf", schema("RMC C 6; TYP C 2"), {{"202601", "A"}, {"202602", "B"}}, {2});
        Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
        EXPECT_EQ(st.add_fields_below("v_inne.dbf", "vin", k.below, schema("NR_KSEF C 4; KW N 5 1"), {rt::Value("ab"), {}}),
                  k.added);
        const Snapshot now = snapshot(c.host("v_inne.dbf"));
        EXPECT_EQ(now.structure.size(), k.added ? 4u : 2u);
        if (k.added) {
            ASSERT_EQ(now.records.size(), 1u) << "hidden records are not carried";
            // The C 4 field takes "ab" padded to four characters. The N field, given no value,
            // reads 0. Alias vin is closed whether or not fields were added.
            EXPECT_EQ(now.records[0].values[2].str(), "ab  ");
            EXPECT_EQ(now.records[0].values[3].num(), 0);
        }
        EXPECT_FALSE(c.b.session.workspace.used("vin"));
    }
}

TEST(Frame, StructureTestsOfAMissingTableFail) {
    Company c;
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    // With no v_inne.dbf, field_count, field_width and add_fields each throw.
    EXPECT_THROW(st.field_count("v_inne.dbf", "vin"), rt::RuntimeError);
    EXPECT_THROW(st.field_width("v_inne.dbf", "vin", 1), rt::RuntimeError);
    EXPECT_THROW(st.add_fields("v_inne.dbf", schema("X C 1")), rt::RuntimeError);
}

// The company's ksef_bz: one field the template lacks, a memo, a hidden record.
void old_bz(Company& c) {
    // Compared with the template, this table has STARE, a narrower NR_KSEF (C 12 against C 20) and
    // a memo field. Record 2 carries a 200-character memo and is marked deleted.
    make_table(c.host(""), "ksef_bz.dbf", schema("LPP C 10; STARE C 3; NR_KSEF C 12; OPIS M"),
               {{"a1", "x", "K1", "pierwsza"}, {"a2", "y", "K2", std::string(200, 'm')}, {"a3", "z", "K3", "trzecia"}},
               {2});
    // The table also arrives with a .cdx, built here with tag lpp.
    lib::INDEXON(c.b.session, c.firm + "ksef_bz", {{"lpp", "lpp"}});
}
void bz_template(Company& c) {
    // The template drops STARE, widens NR_KSEF and adds NOWE, DATA_P1 and IS_K. It has no rows.
    make_table(c.b.host("db/str"), "ksef_bz.dbf", schema("LPP C 10; NR_KSEF C 20; NOWE N 6 2; OPIS M; DATA_P1 D; IS_K C 1"));
}

// The rebuild gives the table the template's structure and carries the live records over by field
// name. Two of the three come back, since record 2 was deleted. LPP and NR_KSEF are padded to
// their widths, NOWE reads 0 and memos are kept. bak is empty afterwards and alias abz is closed.
TEST(Frame, TemplateRebuild) {
    Company c;
    old_bz(c);
    bz_template(c);
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true});
    const Snapshot now = snapshot(c.host("ksef_bz.dbf"));
    EXPECT_EQ(now.structure, snapshot(c.str("ksef_bz.dbf")).structure);
    ASSERT_EQ(now.records.size(), 2u);
    EXPECT_EQ(now.records[0].values[0].str(), "a1        ");
    EXPECT_EQ(now.records[0].values[1].str(), "K1                  ");
    EXPECT_EQ(now.records[0].values[2].num(), 0);
    EXPECT_EQ(now.records[0].values[3].str(), "pierwsza");
    EXPECT_EQ(now.records[1].values[3].str(), "trzecia");
    EXPECT_TRUE(file_names(c.host("bak")).empty());
    EXPECT_FALSE(c.b.session.workspace.used("abz"));

    // The tags of the rebuilt table come from its definition, in order.
    st.retag("ksef_bz");
    EXPECT_EQ(cdx_tags(c.host("ksef_bz.cdx")),
              (Tags{{"DAT", "data_p1"}, {"LPP", "lpp"}, {"KKK", "is_k"}, {"KSEF", "nr_ksef"}}));
}

TEST(Frame, TemplateRebuildWithACondition) {
    Company c;
    make_table(c.host(""), "v_jpkd.dbf", schema("RMC C 6; NRK C 4"), {{"202009", "1"}, {"202010", "2"}, {"", "3"}});
    make_table(c.b.host("db/str"), "v_jpkd.dbf", schema("RMC C 6; NRK C 4; X C 1"));
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    // The condition keeps records whose rmc compares at least "202010" as text. That drops
    // "202009" and the blank rmc, and keeps NRK "2". The work file in prog temp is removed
    // afterwards.
    st.rebuild_from_template({.table = "v_jpkd.dbf", .work = "v_jpkd.dbf", .alias = "robo", .work_folder = c.prog + "temp\\",
                              .condition = [](const table::WorkArea& a) { return a.value("rmc").str() >= "202010"; }});
    const auto rows = read_rows(c.host("v_jpkd.dbf"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1].str(), "2   ");
    EXPECT_TRUE(file_names(c.b.host("prog/temp")).empty());
}

TEST(Frame, MissingTemplateLeavesTheTableAlone) {
    // A missing template makes both rebuild_from_template and replace_with_template throw. The
    // company table's bytes stay the same.
    Company c;
    old_bz(c);
    const std::string before = *c.b.get("db/f1/ksef_bz.dbf");
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    EXPECT_THROW(st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true}),
                 rt::RuntimeError);
    EXPECT_THROW(st.replace_with_template("ksef_bz.dbf"), rt::RuntimeError);
    EXPECT_EQ(*c.b.get("db/f1/ksef_bz.dbf"), before);
    // The .dbf of the template without its memo file is no template either.
    bz_template(c);
    stdfs::remove(c.str("ksef_bz.fpt"));
    EXPECT_THROW(st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true}),
                 rt::RuntimeError);
    EXPECT_EQ(*c.b.get("db/f1/ksef_bz.dbf"), before);
}

// A copy the host refuses fails the step with the file and the host's error number, so that the
// report says why; the company's table stays as it was.
TEST(Frame, CopyTheHostRefusesFailsTheStepWithItsErrorNumber) {
    // Each case refuses one work file with EACCES: the rebuild's .dbf copy in bak, its .fpt copy
    // in bak, or the aksef_bz.dbf copy used by replace_with_template. Work files carry a .~qrv
    // suffix.
    struct Case {
        const char* name;
        const char* refused;  // the copy's work file, in the company folder
        std::function<void(Step&)> work;
    } cases[] = {
        {"template rebuild", "bak/abz.dbf.~qrv",
         [](Step& st) { st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true}); }},
        {"template's memo file", "bak/abz.fpt.~qrv",
         [](Step& st) { st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true}); }},
        {"table replaced by its template", "aksef_bz.dbf.~qrv", [](Step& st) { st.replace_with_template("ksef_bz.dbf"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Company co;
        old_bz(co);
        bz_template(co);
        const std::string before = *co.b.get("db/f1/ksef_bz.dbf");
        Step st(co.b.session, co.run, co.firm, co.prog, co.data, "026.01.000");
        fs::FaultScope faults;
        // The refusal is armed inside this FaultScope, for this one host path only.
        fs::refuse_changes_to(co.host(c.refused).string(), EACCES);
        try {
            c.work(st);
            ADD_FAILURE() << "the step went on";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.osCode, EACCES) << e.description;
            // The error names the work file in the firm folder with backslashes and without .~qrv.
            // So the suffix is appended and the slashes of the case's path are turned before
            // comparing.
            EXPECT_EQ(e.filename + ".~qrv", co.firm + [&] {
                std::string w = c.refused;
                for (char& ch : w)
                    if (ch == '/') ch = '\\';
                return w;
            }());
        }
        EXPECT_EQ(*co.b.get("db/f1/ksef_bz.dbf"), before);
    }
}

// Killed at every mutating file operation of the rebuild, the table holds afterwards either its old
// records or the rebuilt ones, whole; a second rebuild then completes it.
TEST(Frame, TemplateRebuildKilledAnywhere) {
    // One uninterrupted run records the old and the new state. Then n = 1, 2, ... kills the same
    // rebuild at its n-th mutating file operation, until a run ends with no kill.
    Snapshot old_state, new_state;
    {
        Company c;
        old_bz(c);
        bz_template(c);
        old_state = snapshot(c.host("ksef_bz.dbf"));
        Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
        st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true});
        new_state = snapshot(c.host("ksef_bz.dbf"));
    }
    for (long n = 1;; ++n) {
        Company c;
        old_bz(c);
        bz_template(c);
        const bool killed = killed_at(n, [&] {
            Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
            st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true});
        });
        if (!killed) break;
        // What a reader finds once any unfinished swap is completed by the next open.
        Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
        {
            // The closer shuts bz when the block ends, so the snapshot below reads files that no
            // work area holds open.
            lib::AliasCloser closer(c.b.session, {"bz"});
            st.open("ksef_bz.dbf", "bz");
        }
        const Snapshot between = snapshot(c.host("ksef_bz.dbf"));
        EXPECT_TRUE(between == old_state || between == new_state) << "killed at " << n;
        // From either state, a second full rebuild must reach exactly the new state.
        st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "abz", .memo = true});
        EXPECT_EQ(snapshot(c.host("ksef_bz.dbf")), new_state) << "killed at " << n;
        // If more than 500 kill points are found, the test fails instead of looping on.
        ASSERT_LT(n, 500);
    }
}

TEST(Frame, TagRebuild) {
    Company c;
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    // A table that is not there is passed over.
    EXPECT_NO_THROW(st.retag("ksef_nip"));
    EXPECT_FALSE(c.b.has("db/f1/ksef_nip.cdx"));
    // Catalogue tables take their catalogue tags.
    make_table(c.host(""), "ks_dok.dbf", schema("LPP C 10; TM C 2; DATAK D"), {{"b"}, {"a"}});
    // ks_dok gets LPP, then DAT over tm+dtos(datak).
    st.retag("ks_dok");
    EXPECT_EQ(cdx_tags(c.host("ks_dok.cdx")), (Tags{{"LPP", "lpp"}, {"DAT", "tm+dtos(datak)"}}));
    // A tag that cannot be built fails the step.
    make_table(c.host(""), "ksef_nip.dbf", schema("NAZWA C 10"), {{"x"}});
    EXPECT_THROW(st.retag("ksef_nip"), rt::RuntimeError);
    // Unlike the absent ksef_nip, a name like no_such_table throws.
    EXPECT_THROW(st.retag("no_such_table"), rt::RuntimeError);
    // A table that cannot be opened fails the step with the engine's cause, not only its own words.
    make_table(c.host(""), "ks_dok.dbf", schema("LPP C 10; TM C 2; DATAK D; OPIS M"), {{"a", "01", rt::Value(), "x"}});
    std::filesystem::remove(c.host("ks_dok.fpt"));
    try {
        st.retag("ks_dok");
        ADD_FAILURE() << "rebuilt without its memo file";
    } catch (const rt::RuntimeError& e) {
        // The description joins the step's words and the engine's message with ": ". filename is
        // the .cdx path in Windows form.
        EXPECT_EQ(e.description, "Cannot rebuild the index: Open error: memo file missing");
        EXPECT_EQ(e.filename, "C:\\db\\f1\\ks_dok.cdx");
    }
}

// open_rates returns false while euro.dbf is missing under db/str. Once the table is there it
// builds the missing euro.cdx with DAT on dtos(data) and sets that order. It leaves eur on the
// earlier date, the row written second, so eur reads 4.2.
TEST(Frame, RatesIndexRebuiltWhenMissing) {
    Company c;
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    EXPECT_FALSE(st.open_rates()) << "no rate table";
    make_table(c.b.host("db/str"), "euro.dbf", schema("DATA D; EUR N 10 4"),
               {{rt::Date::from_ymd(2026, 1, 5), 4.3}, {rt::Date::from_ymd(2026, 1, 2), 4.2}});
    ASSERT_TRUE(st.open_rates());
    table::WorkArea& eur = *c.b.session.workspace.area("eur");
    EXPECT_EQ(eur.ord_focus(), "DAT");
    EXPECT_EQ(eur.value("eur").num(), 4.2);
    st.close("eur");
    EXPECT_EQ(cdx_tags(c.str("euro.cdx")), (Tags{{"DAT", "dtos(data)"}}));
}

// For the current bz record, for_each_line visits the bza lines whose lppf equals its lpp in full,
// in the lpf order. A1 gets y1 then y2, even though y2 was written first. A1 does not get A10's
// line or the line of "A", and y3 is deleted. A2 gets nothing.
TEST(Frame, LinesOfAnInvoice) {
    Company c;
    make_table(c.host(""), "ksef_bz.dbf", schema("LPP C 10"), {{"A1"}, {"A10"}, {"A2"}});
    make_table(c.host(""), "ksef_bza.dbf", schema("LPPF C 10; LP N 4; LPP C 10"),
               {{"A10", 1, "x1"}, {"A1", 2, "y2"}, {"A1", 1, "y1"}, {"A", 1, "z1"}, {"A1", 3, "y3"}}, {5});
    Step st(c.b.session, c.run, c.firm, c.prog, c.data, "026.01.000");
    st.retag("ksef_bza");
    st.open("ksef_bza.dbf", "bza", "lpf");
    table::WorkArea& bz = st.open("ksef_bz.dbf", "bz");
    std::vector<std::string> seen;
    walk(bz, [&](table::WorkArea& h) {
        std::string lines = text_of(h, "lpp") + ":";
        for_each_line(c.b.session, "bza", "bz", [&](table::WorkArea& l) { lines += " " + text_of(l, "lpp"); });
        // bz stays the current work area after each for_each_line call.
        EXPECT_EQ(c.b.session.workspace.current(), &bz);
        seen.push_back(lines);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A1: y1 y2", "A10: x1", "A2:"}));
    lib::CLOSEALL(c.b.session);
}

TEST(Ksef, RateBucketsAndCategories) {
    struct Rate {
        const char* ptu;
        const char* net;
        const char* vat;
        double percent;
    };
    const Rate rates[] = {
        {"23", "n23", "v23", 23}, {" 22 ", "n23", "v23", 22}, {"8", "n8", "v8", 8},     {"7", "n8", "v8", 7},
        {"5", "n5", "v5", 5},     {"4", "n4", "v4", 4},       {" zw ", "zw", nullptr, 0}, {"ZW", "zw", nullptr, 0},
        {"0 KR", "n0", nullptr, 0}, {"0 wdt", "n0", nullptr, 0}, {"0 EX", "n0", nullptr, 0},
        {"np I", "n0", nullptr, 0}, {"np II", "n0", nullptr, 0}, {"OO", nullptr, nullptr, 0},
        {"", nullptr, nullptr, 0},  {"23%", nullptr, nullptr, 23},
    };
    for (const Rate& r : rates) {
        // rate_bucket trims the code and ignores case, so " zw " and "ZW" both give zw, and "0
        // wdt" and "0 EX" both give n0. " 22 " and "7" fall into the n23 and n8 buckets but keep
        // their own percent. "OO", the empty code and "23%" have no bucket, yet rate_percent still
        // reads 23 from "23%".
        const RateBucket* b = rate_bucket(r.ptu);
        EXPECT_EQ(b ? std::string(b->net) : "-", r.net ? std::string(r.net) : "-") << r.ptu;
        EXPECT_EQ(b && b->vat ? std::string(b->vat) : "-", r.vat ? std::string(r.vat) : "-") << r.ptu;
        EXPECT_EQ(rate_percent(r.ptu), r.percent) << r.ptu;
    }
    const CostCategory* mag = cost_category("MAG");
    ASSERT_NE(mag, nullptr);
    EXPECT_EQ(std::string(mag->net), "n_mag");
    EXPECT_EQ(mag->net_pos, 133);
    EXPECT_EQ(mag->vat_pos, 147);
    EXPECT_EQ(mag->counter_pos, 29);
    // cost_category trims trailing blanks, as "STS " shows, but does not ignore case: "mag" is not
    // found.
    EXPECT_EQ(cost_category("STS ")->net_pos, 129);
    EXPECT_EQ(cost_category("MRL")->vat_pos, 156);
    EXPECT_EQ(cost_category("mag"), nullptr);
    EXPECT_EQ(cost_category(""), nullptr);
    // Each vat position lies 14 past its net position. The counter positions sum to 16 + 17 + ...
    // + 29 = 45 * 14 / 2 = 315.
    int counters = 0;
    for (const CostCategory& k : cost_categories()) {
        EXPECT_EQ(k.vat_pos, k.net_pos + 14);
        counters += k.counter_pos;
    }
    EXPECT_EQ(counters, (16 + 29) * 14 / 2) << "one counter per position 16 to 29";
    // SPT gives nt and SPP gives np. Every other code shown, the empty one included, gives nu.
    EXPECT_STREQ(sales_category("SPT"), "nt");
    EXPECT_STREQ(sales_category("SPP"), "np");
    EXPECT_STREQ(sales_category("SPU"), "nu");
    EXPECT_STREQ(sales_category(""), "nu");
    // in_list finds a code between commas of the list; the empty code is never found.
    EXPECT_FALSE(in_list("", ",PL,DE,"));
    EXPECT_TRUE(in_list("DE", ",PL,DE,"));
}

}  // namespace
}  // namespace qrv::steps::test
