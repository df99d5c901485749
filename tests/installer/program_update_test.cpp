#include "installer/program_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "installer/program_steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/tables/tables.h"
#include "lib/screen/scripted_ui.h"
#include "platform/text/literal.h"

using namespace qrv;
using namespace qrv::installer;
using namespace qrv::literals;
using qrv::testkit::company::Sandbox;
using qrv::testkit::tables::make_table;
using qrv::testkit::tables::read_rows;
using qrv::testkit::tables::schema;
namespace sample = qrv::testkit::sample;

namespace {

// A kit of program version 26.01.070, an installed program and a small database whose version
// record and download stamp the update writes.
struct Update : ::testing::Test {
    Sandbox box;
    ui::ScriptedUi ui;
    std::unique_ptr<ui::ProgressWindow> window;
    const std::string prog = "C:\\prog\\", baza = "C:\\baza\\";

    void SetUp() override {
        sample::make_kit(box.dir / "kit", {.program_version = "26.01.070", .templates = kit_templates()});
        sample::make_program(box.host("prog"), {.version = "26.01.020"});
        database("26.01.020");
        std::filesystem::create_directories(box.host("baza/public"));
        make_table(box.host("baza/public"), "pub_dat.dbf",
                   schema("NV_D_CHECK D; NV_T_CHECK C 8; NV_R_CHECK C 40; NV_D_DOWN0 D; NV_T_DOWN0 C 8; "
                          "NV_D_DOWN1 D; NV_T_DOWN1 C 8; NV_INNE C 5"),
                   {{rt::Date(), "", "", rt::Date::from_ymd(2026, 1, 2), "10:00:00", rt::Date::from_ymd(2026, 1, 3),
                     "11:00:00", "keep"}});
    }
    void database(const std::string& qrv) {
        std::filesystem::create_directories(box.host("baza"));
        make_table(box.host("baza"), "wersja.dbf", schema("BAZA C 10; QRV C 9; ROK C 4"),
                   {{"026.01.020", qrv, "2026"}});
    }
    ProgramUpdate run(std::string_view old_version) {
        return WIN2WIN(box.session, ui, ui.make_window(), prog, baza, window, old_version);
    }
    std::string database_qrv() { return read_rows(box.host("baza/wersja.dbf")).at(0).at(1).str(); }
};

// What failed, as the update's message lists each entry.
std::vector<std::string> entries(const ProgramUpdate& result) {
    std::vector<std::string> out;
    for (const Failure& f : result.failed) out.push_back(failed_entry(f));
    return out;
}

TEST_F(Update, StepsNewerThanTheRecordedVersionRun) {
    // One template per chosen step; a step that ran replaced it and dropped the customised copy.
    const char* marks[] = {"p_sum4.txt" /* 004, 051 */, "rfolio1.txt" /* 030 */, "ksef_zz.txt" /* 034 */,
                           "puw_1.txt" /* 069 */};
    struct Case {
        const char* old_version;
        std::vector<bool> customised_left;
    } cases[] = {
        {"", {false, false, false, false}},
        {"26.01.030", {false, true, false, false}},
        {"26.01.050", {false, true, true, false}},
        {"26.01.069", {true, true, true, true}},
        {"26.01.070", {true, true, true, true}},
    };
    for (const auto& c : cases) {
        for (const char* m : marks) {
            box.put(std::string("baza/txt/") + m, "customised");
        }
        EXPECT_TRUE(run(c.old_version).ok()) << c.old_version;
        for (std::size_t i = 0; i < std::size(marks); ++i)
            EXPECT_EQ(box.has(std::string("baza/txt/") + marks[i]), c.customised_left[i])
                << c.old_version << " " << marks[i];
    }
}

// The note of an update a run did not finish chooses the steps of the next attempt: from the version
// it began at, less those it finished, whatever the database records now. A note of one line, as
// older runs wrote it, or one a stop cut, begins where the database's record stands.
TEST_F(Update, NoteOfAnUnfinishedUpdateChoosesTheSteps) {
    const char* marks[] = {"rfolio1.txt" /* 030 */, "ksef_zz.txt" /* 034 */, "p_sum4.txt" /* 051 */,
                           "puw_1.txt" /* 069 */};
    struct Case {
        const char* label;
        std::string note;
        const char* recorded;  // the database's program version now
        std::vector<bool> customised_left;
    } cases[] = {
        {"begun at 26.01.030, 034 finished", "26.01.070\r\n26.01.030\r\n26.01.034\r\n", "26.01.070",
         {true, true, false, false}},
        {"begun with no version recorded, every step of the marks but 069 finished", "26.01.070\r\n\r\n26.01.001\r\n26.01.004\r\n"
         "26.01.030\r\n26.01.034\r\n26.01.051\r\n", "26.01.070", {true, true, true, false}},
        {"one line, as older runs wrote it", "26.01.070\r\n", "26.01.050", {true, true, false, false}},
        {"cut in its second line", "26.01.070\r\n26.01.0", "26.01.069", {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* m : marks) box.put(std::string("baza/txt/") + m, "customised");
        box.put("prog/aktualizacja_w_toku.txt", c.note);
        EXPECT_TRUE(run(c.recorded).ok());
        for (std::size_t i = 0; i < std::size(marks); ++i)
            EXPECT_EQ(box.has(std::string("baza/txt/") + marks[i]), c.customised_left[i]) << marks[i];
        EXPECT_FALSE(box.has("prog/aktualizacja_w_toku.txt"));
    }
}

// A failed update records where it began and each step it finished; a step that failed is not one.
TEST_F(Update, FailedUpdateLeavesItsStartAndFinishedStepsInItsNote) {
    box.session.wersja_p = "26.01.070";
    fs::FaultScope faults;
    fs::refuse_changes_to(box.host("prog/txt/p_sum4.txt").string());
    box.put("prog/txt/p_sum4.txt", "old");
    EXPECT_FALSE(run("26.01.046").ok());
    EXPECT_EQ(box.get("prog/aktualizacja_w_toku.txt"),
              "26.01.070\r\n26.01.046\r\n26.01.054\r\n26.01.055\r\n26.01.059\r\n26.01.066\r\n26.01.067\r\n"
              "26.01.069\r\n");
}

// An update whose note the host will not let go says so, with the host's refusal, rather than end
// in a success that leaves the note behind; the next update, the disk willing, takes it away.
TEST_F(Update, NoteThatCannotBeTakenAwayIsAFailure) {
    box.session.wersja_p = "26.01.070";
    {
        fs::FaultScope faults;
        fs::set_change_hook([note = box.host("prog/aktualizacja_w_toku.txt").string()](fs::Op, const char* op,
                                                                                      const std::string& host) {
            if (std::string_view(op) == "erase" && host == note) fs::refuse_changes_to(host, EIO);
        });
        const auto result = run("26.01.069");
        EXPECT_EQ(entries(result), std::vector<std::string>{std::string("Nie można usunąć pliku "_pl) +
                                                             "C:\\prog\\aktualizacja_w_toku.txt (osCode: 5)"});
    }
    EXPECT_EQ(database_qrv(), "26.01.070");
    EXPECT_TRUE(run("26.01.070").ok());
    EXPECT_FALSE(box.has("prog/aktualizacja_w_toku.txt"));
}

// A folder of the kit's tree that the host will not let be made is told by that refusal, not by
// the copies into it that then find no folder.
TEST_F(Update, FolderOfTheKitsTreeThatCannotBeMadeIsTheFailure) {
    fs::FaultScope faults;
    fs::refuse_changes_to(box.host("prog/en").string(), EACCES);
    const auto result = run("26.01.069");
    EXPECT_EQ(entries(result),
              std::vector<std::string>{std::string("Nie można utworzyć katalogu "_pl) + "C:\\prog\\en\\ (osCode: 13)"});
}

// A kit folder whose files take the place of the program's, which the host will not let be listed
// (as a folder of mode 0311): the program keeps its screens, forms, help files, libraries and
// executables, rather than be emptied for copies that cannot come, and the update names the kit's
// folder as one it could not read. Listed again, the update goes through.
TEST_F(Update, ProgramKeepsWhatAKitFolderThatCannotBeListedWouldReplace) {
    struct Case {
        const char* kit;  // the kit's folder, "" its root
        std::vector<std::string> kept;
        std::string named;
    } cases[] = {
        {"mask", {"prog/mask/old.scn"}, ".\\mask\\"},
        {"varnmon", {"prog/varnmon/old.frm"}, ".\\varnmon\\"},
        {"czytaj.to", {"prog/czytaj.to/font.ttf", "prog/czytaj.to/zmiany.chm", "prog/czytaj.to/notatka.txt"},
         ".\\czytaj.to\\"},
        {"", {"prog/qrv.exe", "prog/ot4xb.dll", "prog/qrv_old.dll", "prog/stary.dll", "prog/openssl.exe"}, ".\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (const auto& f : c.kept) box.put(f, "old");
        ProgramUpdate result;
        {
            fs::FaultScope faults;
            const std::filesystem::path kit = *c.kit ? box.dir / "kit" / c.kit : box.dir / "kit";
            fs::refuse_reads_of(kit.string(), EACCES);
            result = run("26.01.069");
        }
        EXPECT_EQ(entries(result),
                  std::vector<std::string>{std::string("Nie można odczytać katalogu "_pl) + c.named + " (osCode: 13)"});
        for (const auto& f : c.kept) EXPECT_EQ(box.get(f), "old") << f;
    }
    EXPECT_TRUE(run("26.01.069").ok());
    for (const char* gone : {"prog/mask/old.scn", "prog/varnmon/old.frm", "prog/czytaj.to/notatka.txt",
                             "prog/qrv_old.dll", "prog/stary.dll", "prog/openssl.exe"})
        EXPECT_FALSE(box.has(gone)) << gone;
    EXPECT_NE(box.get("prog/qrv.exe"), "old");
}

TEST_F(Update, ProgramFolderTakesTheKitAndDllOkIsTheKitRecord) {
    box.put("prog/mask/old.scn", "old");
    box.put("prog/qrv_old.dll", "old");
    box.put("prog/czytaj.to/font.ttf", "font");
    box.put("prog/czytaj.to/notatka.txt", "mine");
    box.put("prog/txt/faktura.txt", "mine");
    box.put("prog/temp/mail_test.txt", "x");
    EXPECT_TRUE(run("26.01.069").ok());
    const auto wk = std::filesystem::path(box.dir / "kit" / "wk.dbf");
    std::ifstream in(wk, std::ios::binary);
    const std::string kit_wk((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(box.get("prog/DllOk.txt"), kit_wk);
    EXPECT_EQ(box.get("prog/wersja.dbf"), kit_wk);
    EXPECT_FALSE(box.has("prog/mask/old.scn"));
    EXPECT_FALSE(box.has("prog/qrv_old.dll"));
    EXPECT_FALSE(box.has("prog/czytaj.to/notatka.txt"));  // a folder with fonts is emptied
    EXPECT_FALSE(box.has("prog/temp/mail_test.txt"));
    EXPECT_EQ(box.get("prog/txt/faktura.txt"), "mine");  // present templates are left to the steps
    EXPECT_TRUE(box.has("prog/qrv.ksef.exe"));
    EXPECT_TRUE(box.has("prog/en/qrv.ksef.resources.dll"));
    EXPECT_EQ(ui.open_progress_windows, 1);
    EXPECT_EQ(ui.bar().total(), 37);
}

TEST_F(Update, DatabaseVersionRaisedOnlyUpwardsAndStampWritten) {
    box.clock.date = rt::Date::from_ymd(2026, 12, 14);
    box.clock.secs = 9 * 3600 + 5 * 60 + 7;
    EXPECT_TRUE(run("26.01.069").ok());
    EXPECT_EQ(database_qrv(), "26.01.070");
    EXPECT_FALSE(box.has("prog/aktualizacja_w_toku.txt"));
    database("26.01.090");
    EXPECT_TRUE(run("26.01.069").ok());
    EXPECT_EQ(database_qrv(), "26.01.090");
    const auto row = read_rows(box.host("baza/public/pub_dat.dbf")).at(0);
    EXPECT_EQ(row.at(0).date(), rt::Date::from_ymd(2026, 12, 14));
    EXPECT_EQ(row.at(1).str(), "09:05:07");
    EXPECT_EQ(row.at(2).str().substr(0, 24), "Zainstalowano: 26.01.070");
    EXPECT_TRUE(row.at(3).date().empty());
    EXPECT_TRUE(row.at(5).date().empty());
    EXPECT_EQ(row.at(7).str(), "keep ");
}

TEST_F(Update, FailedCopyIsReportedAndLeavesTheTarget) {
    box.put("baza/txt/puw_1.txt", "customised");
    box.put("prog/txt/puw_1.txt", "old");
    fs::FaultScope faults;
    // Every copy fails, as on a full disk.
    fs::fail_nth(fs::Op::Copy, 1, 28 /* ENOSPC */, 100000);
    const auto result = run("26.01.068");
    EXPECT_FALSE(result.ok());
    // Each with the host's refusal, which tells a full disk from a denied write.
    const std::vector<std::string> failed = entries(result);
    EXPECT_NE(std::find(failed.begin(), failed.end(), ".\\wk.dbf -> wersja.dbf (osCode: 28)"), failed.end());
    EXPECT_NE(std::find(failed.begin(), failed.end(), ".\\wk.dbf -> DllOk.txt (osCode: 28)"), failed.end());
    EXPECT_NE(std::find(failed.begin(), failed.end(), ".\\txt\\puw_1.txt (osCode: 28)"), failed.end());
    EXPECT_EQ(box.get("prog/txt/puw_1.txt"), "old");
    EXPECT_EQ(box.get("baza/txt/puw_1.txt"), "customised");
    // The program folder is not at the kit's version: the database does not say it is, and the
    // folder keeps the note by which the next upgrade knows the update it has to finish.
    EXPECT_EQ(database_qrv(), "26.01.020");
    EXPECT_TRUE(box.has("prog/aktualizacja_w_toku.txt"));
}

TEST_F(Update, WindowOfTheDatabaseRunIsRelabelled) {
    window = ui.PREPARE_INS(ui.make_window(), "Aktualizacja");
    run("26.01.069");
    EXPECT_EQ(ui.open_progress_windows, 1);
    ASSERT_FALSE(ui.opisy.empty());
    EXPECT_EQ(ui.opisy.back().name, "Instalacja nowej wersji programu");
}

TEST(Fonts, RemovalOnlyWhenTheFolderHasFonts) {
    Sandbox box;
    box.put("a/notatka.txt", "x");
    EXPECT_TRUE(USUN_FONTY(box.session, "C:\\a\\"));
    EXPECT_TRUE(box.has("a/notatka.txt"));
    box.put("a/arial.TTF", "f");
    EXPECT_TRUE(USUN_FONTY(box.session, "C:\\a\\"));
    EXPECT_TRUE(testkit::company::file_names(box.host("a")).empty());
    EXPECT_TRUE(USUN_STARE_FONTY());
}

}  // namespace
