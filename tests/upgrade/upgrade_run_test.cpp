// The whole database run over a generated database with companies at different versions.
#include "upgrade/upgrade_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "database_fixture.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/event_pump.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using namespace qrv::literals;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

using testkit::company::folder_contents;

// The report and error.log are compared as code page 1250 bytes, so the UTF-8 literals are
// converted first.
std::string utf8_to_1250(std::string_view s) { return text::utf8_to_cp1250(s); }


// Esc on the n-th fetch of the event queue: the run fetches once per company when nothing is
// pending, so n = 2 is an Esc pressed before the second company.
class EscPump : public rt::EventPump {
public:
    explicit EscPump(int at) : at_(at) {}
    // Counts every fetch whatever wait it is given; fetch number at_ yields one Esc keyboard event
    // and every other fetch an empty event.
    rt::Event next(int) override {
        return ++fetches_ == at_ ? rt::Event{rt::kEventKeyboard, rt::kKeyEsc, 0, nullptr} : rt::Event{};
    }
    // Dispatch does nothing: the Esc reaches the run only as the value that next returns.
    void dispatch(const rt::Event&) override {}

private:
    int at_;
    int fetches_ = 0;
};

struct Run : ::testing::Test {
    Sandbox b;
    ui::ScriptedUi ui;
    std::unique_ptr<ui::ProgressWindow> win;

    void SetUp() override {
        // chain_calls records the company steps called and outlives a single test, so it is
        // emptied before each run.
        chain_calls().clear();
        // The kit is at 026.01.070 for the database and 26.01.070 for the program. The date
        // pattern fixes the 16 characters of the report's stamp, which the tests overwrite with
        // "yyyy.mm.dd/hh:mm".
        b.session.wersja_b = "026.01.070";
        b.session.wersja_p = "26.01.070";
        b.session.settings.date_format.pattern = "yyyy.mm.dd";
        make_kit(b);
    }
    // Runs the whole upgrade with the test chain of company steps, a fresh progress window and the
    // given version from the database's record; the window the run leaves open is stored in win.
    std::string run(const std::string& db_version) {
        return UPGRADE_NOWEJ_BAZY(b.session, ui, test_chain(), ui.make_window(), kProg, kDb, db_version, win);
    }
};

// Four companies: 1 and 4 at 026.01.040, 2 at 026.01.045 and 3 at 022.05.010, under a database
// record of 026.01.040 with OK "N". Company 4 carries false, and the full run leaves it without a
// wersja.dbf.
const DatabaseSpec kThree{"026.01.040", "N", {{1, "026.01.040"}, {2, "026.01.045"}, {3, "022.05.010"}, {4, "026.01.040", false}}};

TEST_F(Run, FullRun) {
    make_database(b, kThree);
    // "00" is returned when every company and the shared work went through; the next tests show
    // "01" when a company failed.
    ASSERT_EQ(run("026.01.040"), "00");
    for (int nr : {1, 2, 3}) {
        SCOPED_TRACE(nr);
        const std::string f = "db/firma" + std::to_string(nr) + "/";
        EXPECT_EQ(version_of(b, f), "026.01.070");
        // Each upgraded company's bak folder is left empty.
        EXPECT_TRUE(testkit::company::file_names(b.host(f + "bak")).empty());
    }
    EXPECT_FALSE(b.has("db/firma4/wersja.dbf"));
    // The database's wersja.dbf must equal the kit's record once field 2 is set to "T" for a
    // completed run.
    auto kit_record = testkit::company::snapshot(b.dir / "kit" / "wb.dbf");
    kit_record.records[0].values[2] = rt::Value("T");
    // The program version the record held stays: only the program-folder update moves it.
    kit_record.records[0].values[1] = rt::Value("25.01.050");
    EXPECT_EQ(testkit::company::snapshot(b.host("db/wersja.dbf")), kit_record);
    int cdx = 0;
    for (const char* folder : {"db/str", "db/public"})
        for (const auto& n : testkit::company::file_names(b.host(folder))) cdx += n.ends_with(".cdx");
    // 43 indexes across str and public, the same count NTX_PUB writes on its own; pit gets none.
    EXPECT_EQ(cdx, 43);
    EXPECT_TRUE(testkit::company::file_names(b.host("db/pit")).count("pit.cdx") == 0);
    EXPECT_FALSE(b.has("db/public/ins_raport.txt"));
    // With no failure, neither the installation report nor the kit's error.log is written.
    EXPECT_FALSE(stdfs::exists(b.dir / "kit" / "error.log"));
    EXPECT_TRUE(b.session.workspace.aliases().empty());
    ASSERT_TRUE(win);
    // One progress window serves the whole run.
    EXPECT_EQ(ui.open_progress_windows, 1);
    // opisy keeps each description shown. The first has "?" for the time left and 4/4 companies,
    // and the second names company 1 with "?" and 3/4. The fourth names company 2 with the time
    // field left out, and the last is the public folder analysis.
    EXPECT_EQ(ui.opisy.back().name, "Analiza Katalogu public...");
    ASSERT_GE(ui.opisy.size(), 4u);
    EXPECT_EQ(ui.opisy[0].remaining, "?");
    EXPECT_EQ(ui.opisy[0].companies_left, "4/4");
    EXPECT_EQ(ui.opisy[1].name, "(0001):Firma numer 1");
    EXPECT_EQ(ui.opisy[1].remaining, "?");
    EXPECT_EQ(ui.opisy[1].companies_left, "3/4");
    EXPECT_EQ(ui.opisy[3].name, "(0002):Firma numer 2");
    EXPECT_EQ(ui.opisy[3].remaining, std::nullopt);
    std::vector<std::string> phases;
    for (const auto& p : ui.bar().phases) phases.push_back(p.captions.front());
    // The bar phases in order are preparation, two data passes, indexes and three payment-sum
    // passes; captions are compared exactly, spacing included.
    EXPECT_EQ(phases, (std::vector<std::string>{std::string("Czynności przygotowawcze..."_pl), "Przetwarzanie danych (1)...",
                                               "Przetwarzanie danych (2) ...", std::string("Tworzenie indeksów..."_pl),
                                               std::string("Sumowanie zapłat (1)..."_pl),
                                               std::string(" Sumowanie zapłat (2)..."_pl),
                                               std::string(" Sumowanie zapłat (3)..."_pl)}));
    // A run from 026.01.040 both widens limity to 15 and sums fpit to 50.
    EXPECT_EQ(testkit::company::snapshot(b.host("db/public/limity.dbf")).structure[4].len, 15);
    EXPECT_DOUBLE_EQ(testkit::company::snapshot(b.host("db/public/fpit.dbf")).records[0].values[4].num(), 50.0);
}

TEST_F(Run, OneFailingCompanyThenRepaired) {
    DatabaseSpec spec = kThree;
    // fails makes company 2's run fail; removing db/firma2/psuj.txt below is what repairs it, and
    // the report shows the failure as a damaged dane.dbf on DBSKIP.
    spec.companies[1].fails = true;
    make_database(b, spec);
    // "01" marks a run with a failed company.
    ASSERT_EQ(run("026.01.040"), "01");
    EXPECT_EQ(version_of(b, "db/firma2/"), "026.01.046") << "the stamps before the failing step stay";
    // The record's version moves on to 070, but OK stays "N", so the database is marked
    // incomplete.
    EXPECT_EQ(field_of(b, "db/wersja.dbf", "OK"), "N");
    EXPECT_EQ(version_of(b, "db/"), "026.01.070");

    auto report = *b.get("db/public/ins_raport.txt");
    ASSERT_GT(report.size(), 20u);
    // The 16 characters after the opening parenthesis hold the run's date and time; they are
    // replaced so the rest can be compared exactly.
    report.replace(1, 16, "yyyy.mm.dd/hh:mm");
    // A failure whose cause is a runtime error lists the error's fields in a fixed layout between
    // the 48-dash header line and a 78-dash closing line, with CRLF line ends.
    EXPECT_EQ(report,
              utf8_to_1250("(yyyy.mm.dd/hh:mm)  Raport z instalacji wersji: 26.01.070\r\n" + std::string(48, '-') +
                           "\r\nFirma nr: 2 Błąd podczas instalacji:\r\n\r\n"
                           "Argumenty         :  NIL\r\n"
                           "canDefault        : .F.\r\n"
                           "canSubstitute     : .F.\r\n"
                           "description       : Uszkodzona tabela\r\n"
                           "filename          : C:\\db\\firma2\\dane.dbf\r\n"
                           "cargo             : NIL\r\n"
                           "genCode           : 32\r\n"
                           "operation         : DBSKIP\r\n"
                           "osCode            : 0\r\n"
                           "severity          : 2\r\n"
                           "subCode           : 0\r\n"
                           "subSystem         : BASE\r\n" +
                           std::string(78, '-') + "\r\n"));
    // The kit's error.log gets one line per failed company, telling which one to repair.
    std::ifstream log(b.dir / "kit" / "error.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
              utf8_to_1250("Nie udało się zainstalować firmy nr: 2. Napraw firmę i spróbuj jeszcze raz!\r\n"));

    // Repaired: only that company moves, from its own stamp.
    stdfs::remove(b.host("db/firma2/psuj.txt"));
    // The other companies' folders are saved to show that the second run leaves them alone.
    const auto first = folder_contents(b.host("db/firma1")), third = folder_contents(b.host("db/firma3"));
    chain_calls().clear();
    // The record's version is passed in, as a caller would after the first run, and company 2 is
    // still taken up.
    ASSERT_EQ(run(version_of(b, "db/")), "00");
    ASSERT_FALSE(chain_calls().empty());
    for (const auto& c : chain_calls()) EXPECT_EQ(c.folder, kDb + "firma2\\");
    // Company 2 resumes at 048, after its own stamp of 026.01.046, and not from the database's
    // version.
    EXPECT_EQ(chain_calls().front().number, "048");
    EXPECT_EQ(version_of(b, "db/firma2/"), "026.01.070");
    EXPECT_EQ(folder_contents(b.host("db/firma1")), first);
    EXPECT_EQ(folder_contents(b.host("db/firma3")), third);
    EXPECT_EQ(field_of(b, "db/wersja.dbf", "OK"), "T");
}

TEST_F(Run, TwoFailuresTheSecondShort) {
    DatabaseSpec spec = kThree;
    // Companies 1 and 3 fail. Company 3's heading follows company 1's closing dashes and ends the
    // report with nothing after it.
    spec.companies[0].fails = true;
    spec.companies[2].fails = true;
    make_database(b, spec);
    ASSERT_EQ(run("026.01.040"), "01");
    const auto report = *b.get("db/public/ins_raport.txt");
    const std::string tail = utf8_to_1250(std::string(78, '-') + "\r\n\r\nFirma nr: 3 Błąd podczas instalacji:\r\n");
    EXPECT_TRUE(report.ends_with(tail)) << report;
    std::ifstream log(b.dir / "kit" / "error.log", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(log), {});
    // Two lines in error.log, one per failed company.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(Run, SemaphoreHeldByAnotherUser) {
    make_database(b, kThree);
    const auto before = folder_contents(b.host("db"));
    // A second session on the same files holds str/nazwy.dbf open shared under the alias sem, as
    // another user of the program would.
    Session other;
    other.files = &b.files;
    other.workspace.use(b.host("db/str/nazwy.dbf"), "sem", table::OpenMode{.shared = true});
    EXPECT_EQ(run("026.01.040"), std::string("W programie QRV pracują inni użytkownicy.;Kontynuacja instalacji jest niemożliwa!"_pl));
    // The open was retried after pauses of 1, 2, 4 and 8, doubling each time, before the refusal.
    EXPECT_EQ(b.in_use_pauser.pauses, (std::vector<int>{1, 2, 4, 8})) << "refused after the engine's whole wait";
    // A refused start leaves db unchanged, keeps no progress window and calls no company step.
    EXPECT_EQ(folder_contents(b.host("db")), before);
    EXPECT_FALSE(win);
    EXPECT_TRUE(chain_calls().empty());
}

// Not another user: the semaphore itself is damaged, and every run would say others are at work.
TEST_F(Run, DamagedSemaphoreIsNamedWithItsCause) {
    make_database(b, kThree);
    // damage_header makes nazwy.dbf fail to open with the engine's cause, and the message carries
    // that cause after the file name, parts split by ';'.
    testkit::tables::damage_header(b.host("db/str/nazwy.dbf"));
    const auto before = folder_contents(b.host("db"));
    EXPECT_EQ(run("026.01.040"),
              std::string("Nie można otworzyć pliku;C:\\db\\str\\nazwy.dbf;Corruption detected: wrong record length"_pl));
    EXPECT_EQ(folder_contents(b.host("db")), before);
    EXPECT_FALSE(win);
    EXPECT_TRUE(chain_calls().empty());
    EXPECT_TRUE(b.session.workspace.aliases().empty());
}

// The company folders as an office leaves them: one lost a key table, another's version record is
// damaged. Each is a failed company, named with its table and why, until it is repaired.
TEST_F(Run, DamagedCompaniesFailUntilRepaired) {
    make_database(b, kThree);
    // Copies of the damaged and removed tables are kept for the repair below.
    const auto firma1 = *b.get("db/firma1/wersja.dbf"), firma3 = *b.get("db/firma3/firma.dbf");
    testkit::tables::damage_header(b.host("db/firma1/wersja.dbf"));
    // ks_dok.dbf is moved out of the database rather than deleted, so it can be put back.
    stdfs::rename(b.host("db/firma2/ks_dok.dbf"), b.dir / "ks_dok.dbf");
    stdfs::remove(b.host("db/firma3/firma.dbf"));
    ASSERT_EQ(run("026.01.040"), "01");
    // No company step ran: each company failed before its chain, and company 2 keeps its
    // 026.01.045 stamp.
    EXPECT_TRUE(chain_calls().empty());
    EXPECT_EQ(version_of(b, "db/firma2/"), "026.01.045");
    EXPECT_EQ(field_of(b, "db/wersja.dbf", "OK"), "N");
    auto report = *b.get("db/public/ins_raport.txt");
    ASSERT_GT(report.size(), 20u);
    report.replace(1, 16, "yyyy.mm.dd/hh:mm");
    // The runtime error of company 1 is written with its full fields; the missing tables of
    // companies 2 and 3 get a single "Brak tabeli" line each, with no closing dashes.
    EXPECT_EQ(report,
              utf8_to_1250("(yyyy.mm.dd/hh:mm)  Raport z instalacji wersji: 26.01.070\r\n" + std::string(48, '-') +
                           "\r\nFirma nr: 1 Błąd podczas instalacji:\r\n\r\n"
                           "Argumenty         :  NIL\r\n"
                           "canDefault        : .F.\r\n"
                           "canSubstitute     : .F.\r\n"
                           "description       : Corruption detected: wrong record length\r\n"
                           "filename          : C:\\db\\firma1\\wersja.dbf\r\n"
                           "cargo             : NIL\r\n"
                           "genCode           : 32\r\n"
                           "operation         : open\r\n"
                           "osCode            : 0\r\n"
                           "severity          : 2\r\n"
                           "subCode           : 0\r\n"
                           "subSystem         : BASE\r\n" +
                           std::string(78, '-') +
                           "\r\n\r\nFirma nr: 2 Błąd podczas instalacji:\r\n"
                           "Brak tabeli: C:\\db\\firma2\\ks_dok.dbf\r\n"
                           "\r\nFirma nr: 3 Błąd podczas instalacji:\r\n"
                           "Brak tabeli: C:\\db\\firma3\\firma.dbf\r\n"));
    std::ifstream log(b.dir / "kit" / "error.log", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(log), {});
    // Three lines in the log, one per failed company.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // Repaired: every company is upgraded, and the database is complete.
    b.put("db/firma1/wersja.dbf", firma1);
    stdfs::rename(b.dir / "ks_dok.dbf", b.host("db/firma2/ks_dok.dbf"));
    b.put("db/firma3/firma.dbf", firma3);
    // With the three tables back, a run from the record's version upgrades every company and sets
    // OK to "T".
    ASSERT_EQ(run(version_of(b, "db/")), "00");
    for (int nr : {1, 2, 3}) EXPECT_EQ(version_of(b, "db/firma" + std::to_string(nr) + "/"), "026.01.070") << nr;
    EXPECT_EQ(field_of(b, "db/wersja.dbf", "OK"), "T");
}

TEST_F(Run, MessagesBeforeTheCompanies) {
    struct Case {
        const char* label;
        std::function<void(Sandbox&)> spoil;
        std::string result;
        bool window;
    };
    // Without install.dbf no window is kept; an install.dbf whose companies are all marked deleted
    // leaves the window open.
    const Case cases[] = {
        {"no install.dbf", [](Sandbox& s) { stdfs::remove(s.host("db/install.dbf")); },
         std::string("Baza danych nie zawiera żadnej firmy,;lub uszkodzony plik \"install.dbf\""_pl), false},
        {"only deleted companies",
         [](Sandbox& s) {
             // install.dbf is rebuilt with the single field NR and rows 1 and 2, both marked
             // deleted.
             testkit::tables::make_table(s.host("db"), "install.dbf", testkit::tables::schema("NR N 4"), {{1}, {2}},
                                         {1, 2});
         },
         std::string("Baza danych nie zawiera żadnej firmy!"_pl), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox fresh;
        fresh.session.wersja_b = "026.01.070";
        make_kit(fresh);
        make_database(fresh, kThree);
        c.spoil(fresh);
        // win is reset so the check below sees only this run's window.
        win.reset();
        EXPECT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, "026.01.040", win),
                  c.result);
        EXPECT_EQ(static_cast<bool>(win), c.window);
        // Either way the database record is untouched: BAZA stays 026.01.040 and OK stays "N".
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "BAZA"), "026.01.040");
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "OK"), "N");
        EXPECT_TRUE(fresh.session.workspace.aliases().empty());
    }
}

TEST_F(Run, MissingSharedTableIsPassedOverAndListed) {
    make_database(b, kThree);
    // Both the table and its index are removed, so the run finds no table at all.
    stdfs::remove(b.host("db/public/e_lista.dbf"));
    stdfs::remove(b.host("db/public/e_lista.cdx"));
    // While the shared indexes are written, nobody else gets the database.
    bool probed = false, other_got_in = false;
    fs::FaultScope faults;
    // The hook acts once, on the first mutation of a .cdx file under public. There another session
    // opens nazwy.dbf without the shared mode used in the semaphore test above, and that open must
    // throw.
    fs::set_mutation_hook([&](const char*, const std::string& path) {
        if (probed || path.find("public") == std::string::npos || !path.ends_with(".cdx")) return;
        probed = true;
        Session other;
        other.files = &b.files;
        try {
            other.workspace.use(b.host("db/str/nazwy.dbf"), "sem");
            other_got_in = true;
        } catch (const rt::RuntimeError&) {
        }
    });
    // A missing shared table does not fail the run: the result is "00" and OK becomes "T".
    ASSERT_EQ(run("026.01.040"), "00");
    EXPECT_TRUE(probed);
    EXPECT_FALSE(other_got_in);
    for (int nr : {1, 2, 3}) EXPECT_EQ(version_of(b, "db/firma" + std::to_string(nr) + "/"), "026.01.070") << nr;
    EXPECT_EQ(version_of(b, "db/"), "026.01.070");
    EXPECT_EQ(field_of(b, "db/wersja.dbf", "OK"), "T");
    int cdx = 0;
    for (const char* folder : {"db/str", "db/public"})
        for (const auto& n : testkit::company::file_names(b.host(folder))) cdx += n.ends_with(".cdx");
    // 42, one fewer than the 43 of a full run, for the removed e_lista.
    EXPECT_EQ(cdx, 42);
    EXPECT_DOUBLE_EQ(testkit::company::snapshot(b.host("db/public/fpit.dbf")).records[0].values[4].num(), 50.0);
    auto report = *b.get("db/public/ins_raport.txt");
    ASSERT_GT(report.size(), 20u);
    report.replace(1, 16, "yyyy.mm.dd/hh:mm");
    // The report lists the table under "Brak tabeli wspólnej", while the kit's error.log, written
    // for failed companies, stays absent.
    EXPECT_EQ(report, utf8_to_1250("(yyyy.mm.dd/hh:mm)  Raport z instalacji wersji: 26.01.070\r\n" + std::string(48, '-') +
                                   "\r\nBrak tabeli wspólnej: C:\\db\\public\\e_lista.dbf\r\n"));
    EXPECT_FALSE(stdfs::exists(b.dir / "kit" / "error.log"));
    EXPECT_TRUE(b.session.workspace.aliases().empty());
}

TEST_F(Run, SharedTableThatCannotBeIndexedIsNamedWithItsCause) {
    struct Case {
        const char* version;
        const char* record_after;  // the database's version after the run
        const char* ok_after;
    };
    // Below 048 the payment sums wait for the indexes, so the next run must still do them; above,
    // the record moves on but stays incomplete, so the next run still rebuilds the indexes.
    for (const Case& c : {Case{"026.01.040", "026.01.040", "N"}, Case{"026.01.050", "026.01.070", "N"}}) {
        SCOPED_TRACE(c.version);
        Sandbox fresh;
        fresh.session.wersja_b = "026.01.070";
        fresh.session.wersja_p = "26.01.070";
        make_kit(fresh);
        // Two companies at the case's version under a record with OK "N".
        make_database(fresh, {c.version, "N", {{1, c.version}, {2, c.version}}});
        const auto own = fresh.get("db/public/own.dbf");
        // own.dbf is remade with one X C 2 field so its index cannot be created, as the message
        // below shows; the index file it had is kept for comparison.
        testkit::tables::make_table(fresh.host("db/public"), "own.dbf", testkit::tables::schema("X C 2"));
        const auto old_index = fresh.get("db/public/own.cdx");
        win.reset();
        const std::string result =
            UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, c.version, win);
        // The result has three ';'-separated parts: the shared-work failure, then the table with
        // the cause, and a pointer to the report; the engine's reason sits between head and tail.
        const std::string head = std::string(
            "Nie udało się odbudować tabel wspólnych bazy danych.;C:\\db\\public\\own.dbf - Nie można utworzyć indeksu lpp: "_pl);
        const std::string tail = std::string(";Zobacz raport z instalacji"_pl);
        EXPECT_EQ(result.rfind(head, 0), 0u) << result;
        EXPECT_TRUE(result.ends_with(tail)) << result;
        EXPECT_GT(result.size(), head.size() + tail.size()) << "the engine's reason is in between";
        EXPECT_EQ(fresh.get("db/public/own.cdx"), old_index) << "the table keeps the index it had";
        // The other shared tables still get their index, fpit among them, and company 1 is
        // upgraded regardless.
        EXPECT_TRUE(fresh.has("db/public/fpit.cdx"));
        EXPECT_EQ(version_of(fresh, "db/firma1/"), "026.01.070");
        EXPECT_EQ(version_of(fresh, "db/"), c.record_after);
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "OK"), c.ok_after);
        const auto report = fresh.get("db/public/ins_raport.txt").value_or("");
        EXPECT_NE(report.find(utf8_to_1250("\r\nTabela wspólna: C:\\db\\public\\own.dbf Błąd podczas tworzenia indeksów:\r\n"
                                           "Nie można utworzyć indeksu lpp: ")),
                  std::string::npos)
            << report;
        EXPECT_TRUE(fresh.session.workspace.aliases().empty());

        // Once the table is whole again, the next run does the shared work that is left, the index
        // of the table included, even with every company at the kit's version.
        fresh.put("db/public/own.dbf", *own);
        // own.cdx is removed, so its presence afterwards shows that the second run built it.
        stdfs::remove(fresh.host("db/public/own.cdx"));
        chain_calls().clear();
        win.reset();
        ASSERT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb,
                                     version_of(fresh, "db/"), win),
                  "00");
        // No company step runs, because both companies are already at 070; only the shared work
        // remains.
        EXPECT_TRUE(chain_calls().empty());
        EXPECT_EQ(version_of(fresh, "db/"), "026.01.070");
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "OK"), "T");
        EXPECT_TRUE(fresh.has("db/public/own.cdx"));
        // Only the case from below 048 is checked for its sums, which are done on this second run.
        if (std::string(c.version) < "026.01.048") {
            EXPECT_DOUBLE_EQ(testkit::company::snapshot(fresh.host("db/public/fpit.dbf")).records[0].values[4].num(),
                             50.0);
        }
    }
}

TEST_F(Run, MissingCountryListIsAnErrorForTheCaller) {
    DatabaseSpec spec = kThree;
    // OK starts at "T", so the test can show that a thrown run leaves it as it was.
    spec.ok = "T";
    make_database(b, spec);
    stdfs::remove(b.host("db/str/ue.dbf"));
    stdfs::remove(b.dir / "kit" / "str" / "ue.dbf");  // step 070 would bring it back otherwise
    // The missing ue.dbf is thrown to the caller instead of being returned as a message, before
    // any company step and with the record unchanged.
    EXPECT_THROW(run("026.01.040"), rt::RuntimeError);
    EXPECT_TRUE(b.session.workspace.aliases().empty());
    EXPECT_EQ(field_of(b, "db/wersja.dbf", "OK"), "T");
    EXPECT_EQ(version_of(b, "db/"), "026.01.040");
    EXPECT_TRUE(chain_calls().empty());
}

TEST_F(Run, WhatTheDatabaseVersionChooses) {
    struct Case {
        const char* version;
        bool xml, steps, widened, sums;
    };
    // The flags say what a run from that version does: copy the kit's xml schemas, run the shared
    // steps, widen limity, sum payments. For example, 026.01.048 runs the steps and the widening
    // but not the sums, 026.01.059 only the steps, and 026.01.070 none of them.
    const Case cases[] = {
        {"026.01.010", true, true, true, true},
        {"026.01.040", false, true, true, true},
        {"026.01.048", false, true, true, false},
        {"026.01.059", false, true, false, false},
        {"026.01.070", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Sandbox fresh;
        fresh.session.wersja_b = "026.01.070";
        make_kit(fresh);
        stdfs::create_directories(fresh.dir / "kit" / "xml");
        std::ofstream(fresh.dir / "kit" / "xml" / "Faktura.XML") << "<x/>";
        // The kit's kraje, pity and pl_min read "z kitu", so a copied file can be told apart from
        // the database's own.
        std::ofstream(fresh.dir / "kit" / "str" / "kraje.dbf") << "z kitu";
        for (const char* reference : {"pity.dbf", "pl_min.dbf"})
            std::ofstream(fresh.dir / "kit" / "str" / reference) << "z kitu";
        // The single company is already at 070, so only the shared work varies from case to case.
        make_database(fresh, {c.version, "N", {{1, "026.01.070"}}});
        // str/xml is created up front, so whether faktura.xml arrives depends only on the version.
        stdfs::create_directories(fresh.host("db/str/xml"));
        // The office's tax table, a whole one holding its row.
        testkit::tables::make_table(fresh.host("db/str"), "pity.dbf", testkit::tables::schema("PROG N 12 2"),
                                    {{rt::Value(30000.0)}});
        const auto biura = fresh.get("db/str/pity.dbf");
        stdfs::remove(fresh.host("db/str/pl_min.dbf"));
        win.reset();
        ASSERT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, c.version, win),
                  "00");
        // The kit's Faktura.XML lands as lower-case faktura.xml.
        EXPECT_EQ(fresh.has("db/str/xml/faktura.xml"), c.xml);
        EXPECT_EQ(fresh.get("db/str/kraje.dbf") == "z kitu", c.steps);
        // At the kit's version the reference tables are the office's: only a missing one comes.
        EXPECT_EQ(fresh.get("db/str/pity.dbf"), c.steps ? "z kitu" : biura);
        // pl_min.dbf, removed from the database, comes from the kit at every version.
        EXPECT_EQ(fresh.get("db/str/pl_min.dbf"), "z kitu");
        // Left unwidened, the fifth field keeps the width 12 that the generated database gives it.
        EXPECT_EQ(testkit::company::snapshot(fresh.host("db/public/limity.dbf")).structure[4].len, c.widened ? 15 : 12);
        EXPECT_DOUBLE_EQ(testkit::company::snapshot(fresh.host("db/public/fpit.dbf")).records[0].values[4].num(),
                         c.sums ? 50.0 : 99.0);
        // fpit gets its index whether or not the sums ran.
        EXPECT_TRUE(fresh.has("db/public/fpit.cdx"));
    }
}

// A reference table of the kit that the host does not let into the database's "str\". The rates
// table and its old index, which company step 007 converts through, end the run before any
// company; a tax table that no step reads is named after the companies. Either way the version
// record stays where it was, and the next run, with the host willing again, copies the table.
TEST_F(Run, ReferenceTableTheHostRefuses) {
    struct Case {
        const char* label;
        const char* file;  // in the database's "str\"
        const char* said;  // the cause in the message
        bool companies;    // the companies were upgraded
    };
    const Case cases[] = {
        {"the rates table", "euro.dbf", "Nie można skopiować pliku C:\\db\\str\\euro.dbf (osCode: 13)", false},
        {"the rates index", "euro.cdx", "Nie można usunąć pliku C:\\db\\str\\euro.cdx (osCode: 13)", false},
        {"a tax table", "pity.dbf", "Nie można skopiować pliku C:\\db\\str\\pity.dbf (osCode: 13)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox fresh;
        fresh.session.wersja_b = "026.01.070";
        fresh.session.wersja_p = "26.01.070";
        fresh.session.settings.date_format.pattern = "yyyy.mm.dd";
        make_kit(fresh);
        std::ofstream(fresh.dir / "kit" / "str" / "pity.dbf") << "z kitu";
        make_database(fresh, kThree);
        // The database gets an old pity.dbf and an old euro.cdx, so the refused copy and the
        // refused deletion each have a file to act on.
        fresh.put("db/str/pity.dbf", "stara");
        fresh.put("db/str/euro.cdx", "stary");
        const auto record = fresh.get("db/wersja.dbf");
        chain_calls().clear();
        win.reset();
        std::string result;
        {
            // The refusal holds only inside this block; the second run below has the host willing
            // again.
            fs::FaultScope faults;
            fs::refuse_changes_to(fresh.host("db/str/" + std::string(c.file)).string(), EACCES);
            result = UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, "026.01.040", win);
        }
        // The cause goes through utf8_to_cp852 to match the encoding of the result's fixed parts.
        EXPECT_EQ(result, std::string("Nie udało się odbudować tabel wspólnych bazy danych.;"_pl) +
                              std::string(text::utf8_to_cp852(c.said)) + std::string(";Zobacz raport z instalacji"_pl));
        // Companies are upgraded only when the refused file is the tax table.
        EXPECT_EQ(!chain_calls().empty(), c.companies);
        EXPECT_EQ(version_of(fresh, "db/firma1/"), c.companies ? "026.01.070" : "026.01.040");
        // The record stays at 026.01.040 in every case; when no company ran, wersja.dbf is byte
        // for byte as it was.
        EXPECT_EQ(version_of(fresh, "db/"), "026.01.040");
        if (!c.companies) {
            EXPECT_EQ(fresh.get("db/wersja.dbf"), record);
        }
        const std::string report = fresh.get("db/public/ins_raport.txt").value_or("");
        // After the companies, the report holds the cause as it is worded in the message; before
        // them, it holds the error's fields, osCode among them.
        EXPECT_NE(report.find(utf8_to_1250(c.companies ? std::string(c.said)
                                                        : "osCode            : 13\r\n")),
                  std::string::npos)
            << report;
        EXPECT_TRUE(fresh.session.workspace.aliases().empty());

        win.reset();
        // The second run from the unchanged record completes: pity arrives from the kit, euro.dbf
        // equals the kit's, and euro.cdx has its DAT tag.
        ASSERT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb,
                                     version_of(fresh, "db/"), win),
                  "00");
        EXPECT_EQ(version_of(fresh, "db/"), "026.01.070");
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "OK"), "T");
        EXPECT_EQ(fresh.get("db/str/pity.dbf"), "z kitu");
        EXPECT_EQ(testkit::company::snapshot(fresh.host("db/str/euro.dbf")),
                  testkit::company::snapshot(fresh.dir / "kit" / "str" / "euro.dbf"));
        EXPECT_EQ(testkit::company::cdx_tags(fresh.host("db/str/euro.cdx")),
                  (std::vector<std::pair<std::string, std::string>>{{"DAT", "dtos(data)"}}));
    }
}

// A schema of the kit's "xml\" that the host does not let into "str\xml\" (a run from below
// 026.01.016 copies them): named as a reference table is, the version record left for the next
// run, which copies it.
TEST_F(Run, SchemaTheHostRefusesIsReportedAndCopiedByTheNextRun) {
    Sandbox fresh;
    fresh.session.wersja_b = "026.01.070";
    fresh.session.wersja_p = "26.01.070";
    fresh.session.settings.date_format.pattern = "yyyy.mm.dd";
    make_kit(fresh);
    stdfs::create_directories(fresh.dir / "kit" / "xml");
    std::ofstream(fresh.dir / "kit" / "xml" / "Faktura.XML") << "<x/>";
    // Database record at 026.01.010, with its company already at 070.
    make_database(fresh, {"026.01.010", "N", {{1, "026.01.070"}}});
    stdfs::create_directories(fresh.host("db/str/xml"));
    std::string result;
    {
        fs::FaultScope faults;
        // The refusal targets the lower-case name under which the kit's Faktura.XML is written.
        fs::refuse_changes_to(fresh.host("db/str/xml/faktura.xml").string(), EACCES);
        result = UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, "026.01.010", win);
    }
    EXPECT_EQ(result, std::string("Nie udało się odbudować tabel wspólnych bazy danych.;Nie można skopiować pliku "
                                  "C:\\db\\str\\xml\\faktura.xml (osCode: 13);Zobacz raport z instalacji"_pl));
    // The record is held at 026.01.010, so the next run from it repeats the schema copy.
    EXPECT_EQ(version_of(fresh, "db/"), "026.01.010");
    EXPECT_FALSE(fresh.has("db/str/xml/faktura.xml"));

    win.reset();
    ASSERT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, "026.01.010", win),
              "00");
    EXPECT_EQ(version_of(fresh, "db/"), "026.01.070");
    EXPECT_EQ(fresh.get("db/str/xml/faktura.xml"), "<x/>");
}

TEST_F(Run, WorkstationNameFromTheProgramsSettings) {
    struct Case {
        const char* label;
        std::optional<std::string> file;
        std::string name;
    };
    // ns.cfg under prog/setings sets nazwa_sieciowa to its first '|'-separated token, trimmed; a
    // missing or blank file leaves the earlier name.
    const Case cases[] = {
        {"no file", std::nullopt, "BEFORE"},
        {"blank", "   \r\n", "BEFORE"},
        {"first token, trimmed", " STAN1 |x|y", "STAN1"},
        {"one token", "STAN2\r\n", "STAN2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox fresh;
        fresh.session.wersja_b = "026.01.070";
        fresh.session.nazwa_sieciowa = "BEFORE";
        make_kit(fresh);
        // Database and company are both at 070, so the run has nothing else to change.
        make_database(fresh, {"026.01.070", "N", {{1, "026.01.070"}}});
        if (c.file) fresh.put("prog/setings/ns.cfg", *c.file);
        win.reset();
        ASSERT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, ui, test_chain(), ui.make_window(), kProg, kDb, "026.01.070", win),
                  "00");
        EXPECT_EQ(fresh.session.nazwa_sieciowa, c.name);
    }
}

TEST_F(Run, EscBeforeTheSecondCompany) {
    struct Case {
        int answer;
        std::string result;
    };
    // Answers 1 and 0 both carry on to "00"; only answer 2 stops the run with the user-stop
    // message.
    for (const Case& c : {Case{1, "00"}, Case{0, "00"}, Case{2, std::string("Instalacja przerwna na życzenie użytkownika"_pl)}}) {
        SCOPED_TRACE(c.answer);
        Sandbox fresh;
        fresh.session.wersja_b = "026.01.070";
        fresh.session.wersja_p = "26.01.070";
        make_kit(fresh);
        make_database(fresh, kThree);
        EscPump pump(2);
        fresh.session.events = &pump;
        // A separate ScriptedUi supplies the answer to the one question the Esc brings up.
        ui::ScriptedUi answers;
        answers.answer(c.answer);
        win.reset();
        EXPECT_EQ(UPGRADE_NOWEJ_BAZY(fresh.session, answers, test_chain(), answers.make_window(), kProg, kDb,
                                     "026.01.040", win),
                  c.result);
        // Exactly one question is shown: a QuestionBulb titled "Wstrzymanie instalacji" with two
        // buttons, to continue or to stop.
        ASSERT_EQ(answers.alarm_texts().size(), 1u);
        const auto& q = answers.shown.back();
        EXPECT_EQ(q.kind, ui::AlarmKind::QuestionBulb);
        EXPECT_EQ(q.title, "Wstrzymanie instalacji");
        EXPECT_EQ(q.text, std::string("Gdy przerwiesz instalację, Nie będzie można;korzystać z całej bazy danych."_pl));
        EXPECT_EQ(q.buttons, (std::vector<std::string>{std::string("Kontynuuję"_pl), std::string("Chcę przerwać"_pl)}));
        // Company 1 was finished before the Esc in every case.
        EXPECT_EQ(version_of(fresh, "db/firma1/"), "026.01.070");
        const bool stopped = c.answer == 2;
        // Stopping leaves company 2 at its 045 stamp and the record at 040 with OK "N"; carrying
        // on finishes everything and sets OK to "T".
        EXPECT_EQ(version_of(fresh, "db/firma2/"), stopped ? "026.01.045" : "026.01.070");
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "BAZA"), stopped ? "026.01.040" : "026.01.070");
        EXPECT_EQ(field_of(fresh, "db/wersja.dbf", "OK"), stopped ? "N" : "T");
        EXPECT_TRUE(fresh.session.workspace.aliases().empty());
    }
}

}  // namespace
}  // namespace qrv::upgrade
