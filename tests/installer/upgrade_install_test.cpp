// The upgrade procedure over sample kits, programs and databases: every refusal with its title,
// text and focus (the e-invoice sender always back in its place afterwards), and the roads after
// the database run in their orders, with the progress window gone and the sender settled.
#include "installer/upgrade_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "installer/folder_checks.h"
#include "installer/program_steps.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/tables/tables.h"
#include "tests/installer/fake_form.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;
using testkit::tables::make_table;
using testkit::tables::read_rows;
using testkit::tables::schema;
namespace sample = testkit::sample;
namespace stdfs = std::filesystem;

std::string pl(std::string_view s) { return std::string(s); }

// Notes, for every message, how many progress windows were open under it.
struct WindowCountingUi : ui::ScriptedUi {
    std::vector<int> windows_under_alarm;

protected:
    int show_alarm(ui::AlarmCall& call) override {
        windows_under_alarm.push_back(open_progress_windows);
        return ScriptedUi::show_alarm(call);
    }
};

const std::string kProgRel = "Qrv Łódź";  // host (UTF-8) form
const std::string kSenderBytes = "MZ the sender the user runs";

// A kit of 26.01.070 for 2026, an installed program of 26.01.040 whose e-invoice sender is the
// user's own, and the database it records ("C:\baza", written without its "\").
struct Scene {
    Sandbox box;
    WindowCountingUi ui;
    FakeForm form;
    bool koniec = true;
    fs::FaultScope faults;
    std::vector<std::string> writes;  // "registry", "program", "zip" as their files are written

    Scene() {
        kit_2026_session(box);
        sample::make_kit(box.dir / "kit", {.templates = kit_templates()});
        program("26.01.040");
        form.program = pl("  C:\\Qrv Łódź  "_pl);
    }

    void program(const std::string& version, const std::string& year = "2026", const std::string& db = "C:\\baza") {
        sample::make_program(box.host(kProgRel), {.version = version, .year = year, .database = db});
        box.put(kProgRel + "/qrv.ksef.exe", kSenderBytes);
    }
    // The database's version record alone: enough for every check before the database run.
    void db_record(const char* baza, const char* qrv, const char* ok, const char* rok) {
        stdfs::create_directories(box.host("baza/str"));
        make_table(box.host("baza"), "wersja.dbf", schema("BAZA C 10; QRV C 9; OK C 1; ROK C 4"),
                   {{baza, qrv, ok, rok}});
    }
    // Marks the writes that show which of registry, program folder and ZIP copy came when; `more`
    // may act on the same writes.
    void watch(std::function<void(const std::string&, const std::string&)> more = {}) {
        fs::set_mutation_hook([this, more](const char* op, const std::string& host) {
            auto ends = [&](std::string_view tail) { return host.ends_with(tail); };
            if (ends("Qrv 2026.lnk")) note("registry");
            if (ends("/DllOk.txt")) note("program");
            if (host.find("/baza/install/") != std::string::npos && ends(".zip")) note("zip");
            if (more) more(op, host);
        });
    }
    void note(const std::string& what) {
        if (writes.empty() || writes.back() != what) writes.push_back(what);
    }
    void run() { INSTALUJ(box.session, ui, form, koniec); }
    void run(const upgrade::CompanySteps& steps) { INSTALUJ(box.session, ui, form, koniec, steps); }

    std::string prog_file(const std::string& name) const { return kProgRel + "/" + name; }
    std::string sender_host() const { return box.host(prog_file("qrv.ksef.exe")).string(); }
    // The sender holds these bytes, and no copy of it lingers beside.
    void expect_sender(const std::string& bytes) const {
        EXPECT_EQ(box.get(prog_file("qrv.ksef.exe")), bytes);
        for (const auto& e : stdfs::directory_iterator(box.host(kProgRel)))
            EXPECT_NE(e.path().filename().string().rfind("~qrv", 0), 0u) << e.path();
    }
    void expect_progress_gone() const {
        EXPECT_EQ(ui.open_progress_windows, 0);
        for (const auto& b : ui.bars) EXPECT_FALSE(b.live);
    }
    int second_pauses() const {
        return static_cast<int>(std::count(box.pauser.pauses.begin(), box.pauser.pauses.end(), 100));
    }
};

TEST(Instaluj, EveryRefusalNamesItsReasonAndLeavesTheProgramAsItWas) {
    const std::string prog = pl("C:\\Qrv Łódź\\"_pl);
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        std::string title, text;  // of the last message shown; the text may be its beginning
        double timeout = 120;     // 0: a question, whose time-out is not the procedure's
        int second_pauses = 0;
    };
    const std::vector<Case> cases = {
        {"blank field", [](Scene& s) { s.form.program = "   "; }, "Katalog Programu",
         pl("Nie wprowadzono katalogu, z bieżącą wersją QRV"_pl)},
        {"no Windows edition", [](Scene& s) { stdfs::remove(s.box.host(s.prog_file("ot4xb.dll"))); },
         pl("Błąd katalogu"_pl), pl("Wskazany katalog z bieżącym Programem nie zawiera;Programu QRV w wersji Windows"_pl)},
        {"program record damaged", [](Scene& s) { s.box.put(s.prog_file("wersja.dbf"), "not a table"); },
         "Katalog Programu", pl("Nie można otworzyć pliku;"_pl) + prog + "wersja.dbf"},
        {"program record without its year",
         [](Scene& s) { make_table(s.box.host(kProgRel), "wersja.dbf", schema("QRV C 9"), {{"26.01.040"}}); },
         "Katalog Programu", pl("Nie można otworzyć pliku;"_pl) + prog + "wersja.dbf"},
        {"program of another year", [](Scene& s) { s.program("26.01.040", "2025"); }, pl("Błąd"_pl),
         pl("Wskazany program obowiązuje w roku 2025"_pl)},
        {"program newer than the kit", [](Scene& s) { s.program("26.01.071"); }, pl("Błędna wersja"_pl),
         pl("Instalowana wersja QRV jest niższa od wersji istniejącej.;Bieżąca wersja=26.01.071"_pl)},
        {"program too old", [](Scene& s) { s.program("25.01.049"); }, pl("Błędna wersja"_pl),
         pl("Minimalna wersja QRV dla której można wykonać upgrade;wynosi dla roku 2026 25.01.050"_pl)},
        {"folder record damaged", [](Scene& s) { s.box.put(s.prog_file("baza.dbf"), "not a table"); },
         "Katalog Programu", pl("Nie można otworzyć pliku;"_pl) + prog + "baza.dbf"},
        {"no database folder recorded", [](Scene& s) { s.program("26.01.040", "2026", "  "); }, "Katalog Bazy danych",
         pl("Katalog z bazą danych jest pusty;Uruchom QRV i wskaż poprawny katalog z bazą"_pl)},
        {"database folder without its record", [](Scene& s) { s.program("26.01.040", "2026", "C:\\nie ma"); },
         pl("Błąd bazy"_pl), pl("Nie można otworzyć pliku;C:\\nie ma\\wersja.dbf"_pl)},
        {"database of another year", [](Scene& s) { s.db_record("026.01.070", "26.01.040", "T", "2025"); },
         pl("Błąd"_pl), pl("Baza wskazanego programu obowiązuje w roku 2025"_pl)},
        // Its file the program of a running process, or held open: the sender is at work, and the
        // office is told to wait, after six deletions and five pauses of a second.
        {"sender at work",
         [](Scene& s) {
             fs::set_mutation_hook([sender = s.sender_host()](const char* op, const std::string& host) {
                 if (std::string_view(op) == "erase" && host == sender) fs::fail_nth(fs::Op::Erase, 1, ETXTBSY);
             });
         },
         pl("Błąd"_pl),
         pl("Aktualnie zainstalowany program Qrv pobiera lub wysyła;faktury do/z KSeF. Poczekaj 2 minuty lub spróbuj "
            "za chwilę,;wykonaj restart komputera."_pl),
         200, 5},
        {"sender held open",
         [](Scene& s) {
             fs::set_mutation_hook([sender = s.sender_host()](const char* op, const std::string& host) {
                 if (std::string_view(op) == "erase" && host == sender) fs::fail_nth(fs::Op::Erase, 1, EBUSY);
             });
         },
         pl("Błąd"_pl),
         pl("Aktualnie zainstalowany program Qrv pobiera lub wysyła;faktury do/z KSeF. Poczekaj 2 minuty lub spróbuj "
            "za chwilę,;wykonaj restart komputera."_pl),
         200, 5},
        // Its deletion refused otherwise (the disk, the permissions): no wait mends that, and the
        // office is told at once which file and the host's code, the sender in its place.
        {"sender's deletion refused by the disk",
         [](Scene& s) { fs::refuse_changes_to(s.sender_host(), EIO); }, pl("Błąd instalacji"_pl),
         pl("Instalacja przerwana przez błąd:;Nie można usunąć pliku (osCode: 5);"_pl) + prog + "qrv.ksef.exe"},
        {"sender's deletion refused to its user",
         [](Scene& s) { fs::refuse_changes_to(s.sender_host(), EACCES); }, pl("Błąd instalacji"_pl),
         pl("Instalacja przerwana przez błąd:;Nie można usunąć pliku (osCode: 13);"_pl) + prog + "qrv.ksef.exe"},
        // A hold at first (the first two deletions, eleven erases each), the disk's refusal at a
        // retry: told as soon as it comes.
        {"sender held, then refused by the disk",
         [](Scene& s) {
             fs::set_mutation_hook([sender = s.sender_host(), n = 0](const char* op, const std::string& host) mutable {
                 if (std::string_view(op) == "erase" && host == sender)
                     fs::fail_nth(fs::Op::Erase, 1, ++n <= 22 ? ETXTBSY : EIO);
             });
         },
         pl("Błąd instalacji"_pl),
         pl("Instalacja przerwana przez błąd:;Nie można usunąć pliku (osCode: 5);"_pl) + prog + "qrv.ksef.exe", 120,
         1},
        // The copy kept while the sender is away, which the host refuses: that says nothing of the
        // sender, whose place is not touched.
        {"sender's copy refused",
         [](Scene&) {
             fs::set_change_hook([](fs::Op, const char* op, const std::string& host) {
                 if (std::string_view(op) == "copy" && host.ends_with("/qrv.ksef.exe.~qrv")) fs::fail_nth(fs::Op::Copy, 1, EIO);
             });
         },
         pl("Błąd instalacji"_pl),
         pl("Instalacja przerwana przez błąd:;Nie można skopiować pliku (osCode: 5);"_pl) + prog + "~qrv"},
        {"work folder for the sender's copy refused",
         [](Scene&) {
             fs::set_change_hook([](fs::Op, const char* op, const std::string& host) {
                 if (std::string_view(op) == "create" && host.ends_with("/.qrv-aside")) fs::fail_nth(fs::Op::Create, 1, EACCES);
             });
         },
         pl("Błąd instalacji"_pl),
         pl("Instalacja przerwana przez błąd:;Nie można utworzyć katalogu roboczego (osCode: 13);"_pl) + prog},
        {"estimate declined",
         [](Scene& s) {
             s.box.session.nazwa_sieciowa = "KASA1";
             testkit::tables::Row row{testkit::company::padded("KASA1", 20), rt::Value(rt::Date()),
                                      testkit::company::padded("", 8)};
             for (int k = 0; k < 5; ++k) row.emplace_back(600.0);
             make_table(s.box.host("baza/str"), "nazwy.dbf",
                        schema("NAZWA C 20; DATA D; CZAS C 8; K1 N 10 2; K2 N 10 2; K3 N 10 2; K4 N 10 2; K5 N 10 2"),
                        {row});
             s.ui.answer(2);
         },
         pl("Czas instalacji (wskaźnik=3)"_pl), pl("Instalacja potrwa w przybliżeniu;10 min."_pl), 0},
        {"database newer than the kit needs", [](Scene& s) { s.box.session.wersja_b = "026.01.069"; },
         pl("Błąd bazy"_pl),
         pl("Bieżąca wersja Bazy jest większa od wymaganej przez program;Zainstaluj nowszą wersję "
            "programu!;minimum 26.01.040"_pl)},
        {"database disk test fails",
         [](Scene& s) {
             s.db_record("026.01.070", "26.01.040", "N", "2026");
             fs::set_mutation_hook([armed = false](const char*, const std::string& host) mutable {
                 if (!armed && host.find(std::string(kScratchMark)) != std::string::npos) {
                     armed = true;
                     fs::fail_nth(fs::Op::Mutation, 1);
                 }
             });
         },
         pl("Błąd nr ("_pl), pl("Na dysku sieciowym nie można"_pl)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.db_record("026.01.070", "26.01.040", "T", "2026");
        c.arrange(s);
        s.run();
        fs::reset_faults();

        EXPECT_FALSE(s.koniec);
        EXPECT_TRUE(s.form.enabled);
        EXPECT_EQ(s.form.focus_log, std::vector<std::string>{"program"});
        ASSERT_FALSE(s.ui.shown.empty());
        const auto& last = s.ui.shown.back();
        EXPECT_EQ(last.title.rfind(c.title, 0), 0u) << last.title;
        EXPECT_EQ(last.text.rfind(c.text, 0), 0u) << last.text;
        if (c.timeout > 0) {
            EXPECT_EQ(last.timeout, c.timeout);
            EXPECT_EQ(last.where, ui::AlarmWhere::app());
        }
        EXPECT_TRUE(s.ui.all_answers_taken());
        EXPECT_EQ(s.second_pauses(), c.second_pauses);
        for (const auto& shown : s.ui.shown) EXPECT_NE(shown.what, "PREPARE_INS");
        s.expect_sender(kSenderBytes);
        EXPECT_FALSE(s.box.has("Pulpit/Qrv 2026.lnk"));
        EXPECT_FALSE(s.box.has("baza/install/26.01.070.zip"));
    }
}

std::string kit_sender(const Scene& s) {
    std::ifstream in(s.box.dir / "kit" / "ksef" / "qrv.ksef.exe", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database of the kit's version: one company already there, and a second one step behind when
// asked, for a step that fails.
void make_database(Scene& s, bool ok, bool lagging = false, bool companies = true) {
    sample::DatabaseOptions o{.version = "026.01.070", .program_version = "26.01.040", .ok = ok};
    o.companies.clear();
    if (companies) o.companies.push_back({.number = 1});
    if (lagging) o.companies.push_back({.number = 2, .version = "026.01.069"});
    sample::make_database(s.box.host("baza"), o);
}

bool fail_company_2(Session&, const upgrade::RunContext&, const std::string& cFirmDir, const std::string&,
                    const std::string&, const std::string&) {
    if (cFirmDir.find("firma2") != std::string::npos) throw rt::RuntimeError("Uszkodzona tabela", rt::kGenOpen);
    return true;
}
const upgrade::CompanyStep kFailingChain[] = {{"070", &fail_company_2}};

// The duration stored for the workstation under a class (its field 3 + class).
double stored_duration(const Scene& s, int klasa) {
    double found = 0;
    for (const auto& row : read_rows(s.box.host("baza/str/nazwy.dbf")))
        if (row.at(static_cast<std::size_t>(2 + klasa)).num() > 0) found = row.at(static_cast<std::size_t>(2 + klasa)).num();
    return found;
}

// The clock jumps two minutes at the first disk test after the start; the run began at 23:59.
void two_minutes_at_the_disk_test(Scene& s) {
    s.box.clock.secs = 23 * 3600 + 59 * 60;
    s.watch([&s, moved = false](const std::string&, const std::string& host) mutable {
        if (!moved && host.find(std::string(kScratchMark)) != std::string::npos) {
            moved = true;
            s.box.clock.advance(120);
        }
    });
}

TEST(Instaluj, FinishedUpgradeWritesRegistryThenProgramThenZipAndClosesTheScreen) {
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "database already complete" : "database run");
        Scene s;
        make_database(s, complete);
        two_minutes_at_the_disk_test(s);
        s.run();
        fs::reset_faults();

        EXPECT_EQ(s.writes, (std::vector<std::string>{"registry", "program", "zip"}));
        ASSERT_FALSE(s.ui.shown.empty());
        EXPECT_EQ(s.ui.shown.back().kind, ui::AlarmKind::Message);
        EXPECT_EQ(s.ui.shown.back().title, "Powodzenie!");
        EXPECT_EQ(s.ui.shown.back().text, pl("Instalacja zakończona powodzeniem."_pl));
        EXPECT_TRUE(s.koniec);
        EXPECT_TRUE(s.form.enabled);
        s.expect_progress_gone();
        // The window of the database run, or else the program update's own.
        std::vector<std::string> windows;
        for (const auto& shown : s.ui.shown)
            if (shown.what == "PREPARE_INS") windows.push_back(shown.text);
        EXPECT_EQ(windows, std::vector<std::string>{complete ? "Instalacja nowej wersji programu"
                                                             : "Aktualizacja Bazy Danych"});
        s.expect_sender(kit_sender(s));
        EXPECT_TRUE(s.box.has("baza/install/26.01.070.zip"));
        const double took = stored_duration(s, 2);
        EXPECT_GE(took, 120);
        EXPECT_LT(took, 180);
        EXPECT_EQ(s.box.session.klasa_czasu, 1);
    }
}

TEST(Instaluj, SomeCompaniesFailedZipThenProgramThenRegistryAndTheWarningOverTheWindow) {
    Scene s;
    make_database(s, false, true);
    s.watch();
    s.run({kFailingChain, {}});
    fs::reset_faults();

    EXPECT_EQ(s.writes, (std::vector<std::string>{"zip", "program", "registry"}));
    std::size_t warning = s.ui.shown.size();
    for (std::size_t i = 0, alarm = 0; i < s.ui.shown.size(); ++i) {
        if (s.ui.shown[i].what != "ALARM") continue;
        if (s.ui.shown[i].title == pl("Ostrzeżenie!"_pl)) {
            warning = i;
            EXPECT_EQ(s.ui.windows_under_alarm.at(alarm), 1);
        }
        ++alarm;
    }
    ASSERT_LT(warning, s.ui.shown.size());
    EXPECT_EQ(s.ui.shown[warning].text, pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl));
    EXPECT_EQ(warning, s.ui.shown.size() - 1) << "nothing after the warning";
    EXPECT_TRUE(s.koniec);
    EXPECT_TRUE(s.form.enabled);
    EXPECT_EQ(s.form.focus_log, std::vector<std::string>{"screen"});
    s.expect_progress_gone();
    s.expect_sender(kit_sender(s));
    EXPECT_TRUE(s.box.has("baza/public/ins_raport.txt"));
}

TEST(Instaluj, UpgradeStoppedAfterTheDatabaseRunLeavesTheScreenOpenAndTheProgramAlone) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        std::string title, text;  // the text's beginning
    } cases[] = {
        {"no company", [](Scene& s) { make_database(s, false, false, false); }, pl("Błąd instalacji"_pl),
         pl("Baza danych nie zawiera żadnej firmy!"_pl)},
        {"reference table missing",
         [](Scene& s) {
             make_database(s, false);
             stdfs::remove(s.box.host("baza/str/ue.dbf"));
         },
         pl("Błąd instalacji"_pl), pl("Instalacja przerwana przez błąd:;Nie można otworzyć tabeli"_pl)},
        {"program disk test fails",
         [](Scene& s) {
             make_database(s, false);
             s.watch([armed = false, prog = s.box.host(kProgRel).string()](const std::string&,
                                                                           const std::string& host) mutable {
                 if (!armed && host.starts_with(prog) && host.find(std::string(kScratchMark)) != std::string::npos) {
                     armed = true;
                     fs::fail_nth(fs::Op::Mutation, 1);
                 }
             });
         },
         pl("Błąd nr ("_pl), pl("Na dysku lokalnym nie można"_pl)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.watch();
        c.arrange(s);
        s.run();
        fs::reset_faults();

        ASSERT_FALSE(s.ui.shown.empty());
        EXPECT_EQ(s.ui.shown.back().title.rfind(c.title, 0), 0u) << s.ui.shown.back().title;
        EXPECT_EQ(s.ui.shown.back().text.rfind(c.text, 0), 0u) << s.ui.shown.back().text;
        EXPECT_TRUE(s.writes.empty());
        EXPECT_FALSE(s.koniec);
        EXPECT_TRUE(s.form.enabled);
        EXPECT_EQ(s.form.focus_log, std::vector<std::string>{"screen"});
        s.expect_progress_gone();
        s.expect_sender(kSenderBytes);
    }
}

TEST(Instaluj, WhatDidNotReachItsPlaceIsReportedInsteadOfTheSuccess) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& op, const std::string& host)> fails;
        std::string named;  // in the message
        bool koniec;
    } cases[] = {
        {"a program file",
         [](const std::string& op, const std::string& host) {
             return op == "replace" && host.ends_with(kProgRel + "/ot4xb.dll");
         },
         ".\\ot4xb.dll", false},
        {"the ZIP copy", [](const std::string& op, const std::string&) { return op == "zip"; },
         pl("Nie udało się zapisać kopii instalacji;C:\\baza\\install\\26.01.070.zip"_pl), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        make_database(s, true);
        s.watch([&c](const std::string& op, const std::string& host) {
            if (c.fails(op, host)) fs::fail_nth(fs::Op::Noted, 1);
        });
        s.run();
        fs::reset_faults();

        for (const auto& shown : s.ui.shown) EXPECT_NE(shown.title, "Powodzenie!");
        ASSERT_FALSE(s.ui.shown.empty());
        const auto& last = s.ui.shown.back();
        EXPECT_EQ(last.title, pl("Błąd instalacji"_pl));
        EXPECT_EQ(last.text.rfind(pl("Instalacja nie została zakończona poprawnie."_pl), 0), 0u) << last.text;
        EXPECT_NE(last.text.find(c.named), std::string::npos) << last.text;
        EXPECT_EQ(s.koniec, c.koniec);
        EXPECT_TRUE(s.form.enabled);
        s.expect_progress_gone();
        s.expect_sender(kit_sender(s));
    }
}

// The update's failure list says of each entry what failed: the copies under the heading that
// names them, given again where copies follow another failure, any other failure in its own words;
// the first five are shown, the rest counted.
TEST(Instaluj, EachFailureOfTheProgramUpdateSaysWhatFailed) {
    ProgramUpdate update;
    update.failed = {failed_because(pl("Nie można odczytać katalogu"_pl), ".\\mask\\", 13),
                     failed_copy(".\\qrv.exe", 28),
                     failed_copy(".\\wk.dbf -> wersja.dbf", 28),
                     failed_because(pl("Nie można usunąć pliku"_pl), "C:\\baza\\txt\\faktura.txt", 1),
                     failed_copy(".\\txt\\puw_1.txt", 28),
                     failed_because(pl("Nie można zablokować rekordu"_pl), "C:\\baza\\wersja.dbf", 5),
                     failed_copy(".\\ksef\\qrv.ksef.exe", 28)};
    EXPECT_EQ(failure_text(update, true, "C:\\baza\\install\\26.01.070.zip", 0),
              pl("Instalacja nie została zakończona poprawnie.;Nie można odczytać katalogu .\\mask\\ (osCode: 13);"
                 "Nie udało się skopiować do katalogu programu:;.\\qrv.exe (osCode: 28);.\\wk.dbf -> wersja.dbf "
                 "(osCode: 28);Nie można usunąć pliku C:\\baza\\txt\\faktura.txt (osCode: 1);Nie udało się "
                 "skopiować do katalogu programu:;.\\txt\\puw_1.txt (osCode: 28);oraz 2 innych plików;Usuń "
                 "przyczynę i uruchom aktualizację jeszcze raz."_pl));
    update.failed = {failed_because(pl("Nie można odczytać pliku"_pl), "C:\\Qrv\\aktualizacja_w_toku.txt", 13)};
    EXPECT_EQ(failure_text(update, false, "C:\\baza\\install\\26.01.070.zip", 24),
              pl("Instalacja nie została zakończona poprawnie.;Nie można odczytać pliku "
                 "C:\\Qrv\\aktualizacja_w_toku.txt (osCode: 13);Nie udało się zapisać kopii instalacji;"
                 "C:\\baza\\install\\26.01.070.zip (osCode: 24);Usuń przyczynę i uruchom aktualizację jeszcze "
                 "raz."_pl));
    // A copy that failed with no refusal of the host (a kit file changed while copied) names no code.
    EXPECT_EQ(failure_text(ProgramUpdate{}, false, "C:\\baza\\install\\26.01.070.zip", 0),
              pl("Instalacja nie została zakończona poprawnie.;Nie udało się zapisać kopii instalacji;"
                 "C:\\baza\\install\\26.01.070.zip;Usuń przyczynę i uruchom aktualizację jeszcze raz."_pl));
    EXPECT_EQ(failure_text(ProgramUpdate{}, true, "C:\\baza\\install\\26.01.070.zip", 0), "");
}

TEST(Instaluj, KitWithoutASenderLeavesTheUsersOwnInPlace) {
    Scene s;
    make_database(s, true);
    stdfs::remove(s.box.dir / "kit" / "ksef" / "qrv.ksef.exe");
    s.run();
    EXPECT_TRUE(s.koniec);
    s.expect_sender(kSenderBytes);
}

}  // namespace
}  // namespace qrv::installer
