/*
 * Tests the program-folder steps one version at a time against a sandboxed company. The Steps
 * fixture builds kit templates, customised copies in the database folder, wzorce.dbf rows and
 * logs, then runs one step through run_program_step and turns each Failure into its message text
 * with failed_entry. The fs fault helpers make the host refuse a look, copy, delete or listing, so
 * tests can check that a step names what failed with the host's code and leaves the affected files
 * as they were. The first step and the steps that do nothing are checked on their own.
 */
#include "installer/program_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "testkit/company/sandbox.h"
#include "platform/text/literal.h"
#include "testkit/tables/tables.h"

using namespace qrv;
using namespace qrv::installer;
using namespace qrv::literals;
using qrv::testkit::company::Sandbox;
using qrv::testkit::company::snapshot;
using qrv::testkit::tables::make_table;
using qrv::testkit::tables::schema;

namespace {

const ProgramStep& step(std::string_view version) {
    for (const auto& st : program_steps())
        if (st.version == version) return st;
    throw std::runtime_error("no step " + std::string(version));
}

// The plain string comparison sorts correctly because every version has the same fixed width.
// Equal sizes for the list and its set show that no erased name repeats.
TEST(ProgramStepTable, AscendingAndWhole) {
    const auto steps = program_steps();
    ASSERT_EQ(steps.size(), 25u);
    EXPECT_EQ(steps.front().version, "26.01.001");
    EXPECT_EQ(steps.back().version, "26.01.069");
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end(),
                               [](const ProgramStep& a, const ProgramStep& b) { return a.version < b.version; }));
    const auto erased = first_step_erased();
    EXPECT_EQ(erased.size(), 148u);
    EXPECT_EQ(std::set<std::string_view>(erased.begin(), erased.end()).size(), 148u);
    for (auto e : erased) {
        // Every erased name lies in one of the three folders, so none reaches the program root.
        EXPECT_TRUE(e.starts_with("mask\\") || e.starts_with("txt\\") || e.starts_with("varnmon\\")) << e;
    }
}

// A kit with new templates, a program folder and a database folder with customised copies and
// logs on both sides.
struct Steps : ::testing::Test {
    Sandbox box;
    const std::string prog = "C:\\prog\\", baza = "C:\\baza\\";

    // prog/txt exists before any step runs, even in tests that put no template there.
    void SetUp() override { std::filesystem::create_directories(box.host("prog/txt")); }

    void kit_template(const std::string& name) {
        std::filesystem::create_directories(box.dir / "kit" / "txt");
        std::ofstream(box.dir / "kit" / "txt" / name) << "new " << name;
    }
    // What failed, as the update's message lists each entry.
    std::vector<std::string> run(std::string_view version) {
        std::vector<std::string> out;
        for (const Failure& f : run_program_step(box.session, step(version), prog, baza))
            out.push_back(failed_entry(f));
        return out;
    }
    // Records follow the order of names, and wzorce_deleted reports flags in that same order.
    void wzorce(const std::vector<std::string>& names) {
        std::filesystem::create_directories(box.host("baza/str"));
        std::vector<testkit::tables::Row> rows;
        for (const auto& n : names) rows.push_back({rt::Value(n)});
        make_table(box.host("baza/str"), "wzorce.dbf", schema("PLIK C 40"), rows);
    }
    std::vector<bool> wzorce_deleted() {
        std::vector<bool> out;
        for (const auto& r : snapshot(box.host("baza/str/wzorce.dbf")).records) out.push_back(r.deleted);
        return out;
    }
};

TEST_F(Steps, TemplateReplacedAndCustomisedCopyDeleted) {
    kit_template("p_sum4.txt");
    box.put("prog/txt/p_sum4.txt", "old");
    box.put("baza/txt/p_sum4.txt", "customised");
    box.put("baza/txt/other.txt", "customised");
    // 26.01.004 replaces p_sum4.txt; other.txt is not its template, so its customised copy stays.
    EXPECT_TRUE(run("26.01.004").empty());
    EXPECT_EQ(box.get("prog/txt/p_sum4.txt"), "new p_sum4.txt");
    EXPECT_FALSE(box.has("baza/txt/p_sum4.txt"));
    EXPECT_TRUE(box.has("baza/txt/other.txt"));
}

// The kit decides which templates change: one it does not carry is passed over, not a failure.
TEST_F(Steps, TemplateTheKitLacksIsPassedOverAndKeepsTheCustomisedCopy) {
    box.put("prog/txt/p_sum4.txt", "old");
    box.put("baza/txt/p_sum4.txt", "customised");
    EXPECT_TRUE(run("26.01.004").empty());
    EXPECT_EQ(box.get("prog/txt/p_sum4.txt"), "old");
    EXPECT_EQ(box.get("baza/txt/p_sum4.txt"), "customised");
}

// A look at the kit's template that the host refuses says nothing of whether the kit carries it:
// the step fails, naming it, rather than pass it over as one the kit lacks.
TEST_F(Steps, KitTemplateTheHostWillNotLookAtFailsTheStep) {
    kit_template("puw_1.txt");
    box.put("baza/txt/puw_1.txt", "customised");
    fs::FaultScope faults;
    // The first look fails with EIO, whose code 5 is the one the message carries; the name in the
    // failure is kit-relative.
    fs::fail_nth(fs::Op::Look, 1, EIO);
    EXPECT_EQ(run("26.01.069"), std::vector<std::string>{".\\txt\\puw_1.txt (osCode: 5)"});
    EXPECT_EQ(box.get("baza/txt/puw_1.txt"), "customised");
}

// What fails in a step besides a copy says what failed: the customised copy in the database
// folder that the host will not let be deleted, a "logs\" folder it will not let be listed.
TEST_F(Steps, WhatFailsBesidesACopyIsNamedWithItsCause) {
    kit_template("puw_1.txt");
    box.put("baza/txt/puw_1.txt", "customised");
    box.put("prog/logs/a.txt", "x");
    fs::FaultScope faults;
    // EPERM on the delete gives osCode 1, and EACCES on listing the logs gives 13. Both failures
    // are reported, the delete first.
    fs::refuse_changes_to(box.host("baza/txt/puw_1.txt").string(), EPERM);
    fs::refuse_reads_of(box.host("prog/logs").string(), EACCES);
    EXPECT_EQ(run("26.01.069"), (std::vector<std::string>{std::string("Nie można usunąć pliku "_pl) +
                                                              "C:\\baza\\txt\\puw_1.txt (osCode: 1)",
                                                          std::string("Nie można odczytać katalogu "_pl) +
                                                              "C:\\prog\\logs\\ (osCode: 13)"}));
    EXPECT_EQ(box.get("baza/txt/puw_1.txt"), "customised");
    // A logs folder that cannot be listed is left whole.
    EXPECT_TRUE(box.has("prog/logs/a.txt"));
}

TEST_F(Steps, FailedCopyKeepsTargetAndCustomisedCopy) {
    kit_template("st_1p.txt");
    kit_template("st_1b.txt");
    box.put("prog/txt/st_1p.txt", "old");
    box.put("baza/txt/st_1p.txt", "customised");
    box.put("baza/txt/st_1b.txt", "customised");
    wzorce({"st_1p.txt", "st_1b.txt"});
    fs::FaultScope faults;
    // Only st_1p.txt fails, so st_1b.txt is still copied, its customised copy deleted and its row
    // marked; hence {false, true}.
    fs::fail_nth(fs::Op::Copy, 1, 28 /* ENOSPC */, 10);  // every attempt at the first template
    EXPECT_EQ(run("26.01.005"), std::vector<std::string>{".\\txt\\st_1p.txt (osCode: 28)"});
    EXPECT_EQ(box.get("prog/txt/st_1p.txt"), "old");
    EXPECT_EQ(box.get("baza/txt/st_1p.txt"), "customised");
    EXPECT_FALSE(box.has("baza/txt/st_1b.txt"));
    // Only the replaced template's row goes.
    EXPECT_EQ(wzorce_deleted(), (std::vector<bool>{false, true}));
}

TEST_F(Steps, RowsNamingTheTemplatesAreMarkedDeleted) {
    kit_template("st_1p.txt");
    kit_template("st_1b.txt");
    // A row matches the bare file name regardless of case and surrounding spaces, so "ST_1P.TXT
    // " and "  st_1b.txt" are marked. "st_1p" lacks the extension and "sub\st_1p.txt" carries a
    // folder, so neither is marked, and "inny.txt" names no template of this step.
    wzorce({"ST_1P.TXT   ", "st_1p", "sub\\st_1p.txt", "  st_1b.txt", "inny.txt"});
    EXPECT_TRUE(run("26.01.005").empty());
    EXPECT_EQ(wzorce_deleted(), (std::vector<bool>{true, false, false, true, false}));
}

TEST_F(Steps, RowsOfAnotherStepOrAMissingTableAreLeft) {
    kit_template("p_sum4.txt");
    wzorce({"p_sum4.txt"});
    // The result is ignored; only the rows' state afterwards matters.
    run("26.01.004");  // no row clean-up in this step
    EXPECT_EQ(wzorce_deleted(), std::vector<bool>{false});
    kit_template("oss_ewi1.txt");
    kit_template("oss_ewi2.txt");
    // With the table gone, a step that would mark rows must still report no failure.
    std::filesystem::remove(box.host("baza/str/wzorce.dbf"));
    EXPECT_TRUE(run("26.01.014").empty());
}

TEST_F(Steps, LogsOfTheNamedFolderOnly) {
    struct Case {
        const char* version;
        const char* template_name;
        bool database_logs, program_logs;
    } cases[] = {
        {"26.01.029", nullptr, false, false},
        {"26.01.030", "rfolio1.txt", true, false},
        {"26.01.034", "ksef_z1.txt", false, true},
        {"26.01.041", "p_lst2.txt", true, false},
        {"26.01.069", "puw_1.txt", false, true},
    };
    // Logs are put back before every case because an earlier case may have emptied them; EXPECT_NE
    // reads a true flag as "a.txt is gone".
    for (const auto& c : cases) {
        for (const char* side : {"baza", "prog"}) {
            box.put(std::string(side) + "/logs/a.txt", "x");
            box.put(std::string(side) + "/logs/b.log", "x");
            // A file in a subfolder of logs must survive, as must the .log file.
            box.put(std::string(side) + "/logs/sub/c.txt", "x");
        }
        if (c.template_name) kit_template(c.template_name);
        run(c.version);
        EXPECT_NE(box.has("baza/logs/a.txt"), c.database_logs) << c.version;
        EXPECT_NE(box.has("prog/logs/a.txt"), c.program_logs) << c.version;
        for (const char* side : {"baza", "prog"}) {
            EXPECT_TRUE(box.has(std::string(side) + "/logs/b.log")) << c.version;
            EXPECT_TRUE(box.has(std::string(side) + "/logs/sub/c.txt")) << c.version;
        }
    }
}

TEST_F(Steps, FirstStepErasesDroppedFilesAndKeepsCustomisedCopies) {
    for (auto t : first_step_templates()) {
        kit_template(std::string(t));
        box.put("baza/txt/" + std::string(t), "customised");
    }
    for (auto e : first_step_erased()) {
        std::string rel(e);
        // Erase names use backslashes and are turned into sandbox paths.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        box.put("prog/" + rel, "dropped");
    }
    // Files not on the erase list, here in mask and txt, must survive the first step.
    box.put("prog/mask/99_01_01.scn", "kept");
    box.put("prog/txt/pit_new.txt", "kept");
    wzorce({"ew_kas.txt"});
    // The first step removes wzorce.dbf but is expected to keep its .cdx file.
    box.put("baza/str/wzorce.cdx", "index");
    EXPECT_TRUE(run("26.01.001").empty());
    EXPECT_FALSE(box.has("baza/str/wzorce.dbf"));
    EXPECT_TRUE(box.has("baza/str/wzorce.cdx"));
    for (auto t : first_step_templates()) {
        EXPECT_EQ(box.get("prog/txt/" + std::string(t)), "new " + std::string(t));
        EXPECT_EQ(box.get("baza/txt/" + std::string(t)), "customised");
    }
    EXPECT_EQ(testkit::company::file_names(box.host("prog/mask")), std::set<std::string>{"99_01_01.scn"});
    EXPECT_TRUE(testkit::company::file_names(box.host("prog/varnmon")).empty());
    EXPECT_TRUE(box.has("prog/txt/pit_new.txt"));
    EXPECT_FALSE(box.has("prog/txt/pit_zap.txt"));
}

TEST_F(Steps, EmptyStepsChangeNothing) {
    box.put("baza/txt/p_sum4.txt", "customised");
    box.put("baza/logs/a.txt", "x");
    box.put("prog/logs/a.txt", "x");
    // These three versions must report nothing and change neither the customised copy nor either
    // logs folder.
    for (const char* v : {"26.01.007", "26.01.024", "26.01.029"}) EXPECT_TRUE(run(v).empty()) << v;
    EXPECT_TRUE(box.has("baza/txt/p_sum4.txt"));
    EXPECT_TRUE(box.has("baza/logs/a.txt"));
    EXPECT_TRUE(box.has("prog/logs/a.txt"));
}

}  // namespace
