// The first installation: every refusal with its message and the field it hands back, the new
// database made from the kit, the adoption of an existing database (also of the following year and
// through a database run), the roads that stop before the program is installed, and what a broken
// kit or a failing disk leaves reported instead of a success.
#include "installer/first_install.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <variant>

#include "installer/folder_checks.h"
#include "installer/registry_entries.h"
#include "installer/zip_copy.h"
#include "lib/files/files.h"
#include "lib/registry/xbpreg.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/folder_owner.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "steps/steps.h"
#include "testkit/company/sandbox.h"
#include "upgrade/upgrade_run.h"
#include "testkit/sample/sample.h"
#include "tests/installer/fake_form.h"
#include "tests/platform/shell/lnkinfo.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;
namespace sample = testkit::sample;

std::string pl(std::string_view s) { return std::string(s); }

struct Fixture {
    Sandbox box;
    ui::ScriptedUi ui;
    FakeForm form;

    explicit Fixture(const sample::KitOptions& kit = {}) {
        sample::make_kit(box.dir / "kit", kit);
        box.session.wersja_p = std::string(testkit::schema::kNewestProgram);
        box.session.wersja_b = std::string(testkit::schema::kNewestDb);
        box.session.roczek = "2026";
        box.session.cPulpit = "C:\\Pulpit\\";
        box.session.cMenu = "C:\\Menu\\Programs\\";
        stdfs::create_directories(box.host("Pulpit"));
        stdfs::create_directories(box.host("Menu/Programs"));
        // An empty program folder; the database folder is made on the question.
        stdfs::create_directories(box.host("Qrv/2026"));
        form.area = {600, 240};
        form.program = "C:\\Qrv\\2026";
        form.database = "C:\\Dane\\";
    }

    bool run(const upgrade::CompanySteps& steps = steps::company_steps()) {
        bool koniec = true;
        INSTALUJ_PIERWSZA(box.session, ui, form, koniec, steps);
        return koniec;
    }

    const ui::ScriptedUi::Shown* last_alarm() const {
        for (auto it = ui.shown.rbegin(); it != ui.shown.rend(); ++it)
            if (it->what == "ALARM") return &*it;
        return nullptr;
    }

    bool empty_folder(std::string_view rel) const {
        return stdfs::is_directory(box.host(rel)) && stdfs::is_empty(box.host(rel));
    }

    rt::Value field(std::string_view rel, const char* name) const {
        auto snap = testkit::company::snapshot(box.host(rel));
        for (std::size_t i = 0; i < snap.structure.size(); ++i)
            if (snap.structure[i].name == name && !snap.records.empty()) return snap.records[0].values[i];
        return {};
    }
};

// The scratch folder's first creation that a passing disk test makes, counted once.
long folders_made_by_a_disk_test() {
    Sandbox box;
    stdfs::create_directories(box.host("t"));
    fs::reset_faults();
    EXPECT_EQ(TEST_QRV(box.session, "C:\\t\\", "Test"), 0);
    const long n = fs::operations_seen(fs::Op::MakeFolder);
    fs::reset_faults();
    return n;
}

void database_marks(Fixture& f, bool memo) {
    for (const char* mark : {"Dane/wersja.dbf", "Dane/install.dbf", "Dane/semafor.dbf", "Dane/str/ks_dok.dbf"})
        f.box.put(mark, "marks only");
    if (memo) f.box.put("Dane/str/klient.fpt", "memo");
}

void database(Fixture& f, sample::DatabaseOptions o = {}) {
    o.companies = {};
    sample::make_database(f.box.host("Dane"), o);
}

TEST(InstalujPierwsza, RefusesWithItsMessageAndHandsBackTheField) {
    using Answer = std::variant<int, std::string>;
    const std::string long_db = "C:\\" + std::string(57, 'd') + "\\";  // 61 characters with the "\"
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::vector<Answer> answers;
        std::string title, text, focus;
        std::function<void(Fixture&)> after = nullptr;
    } cases[] = {
        {"blank program field", [](Fixture& f) { f.form.program = "   "; }, {}, "Katalog Programu",
         pl("Katalog do instalacji Programu jest pusty!"_pl), "program"},
        {"blank database field", [](Fixture& f) { f.form.database = ""; }, {}, "Katalog bazy danych",
         pl("Katalog do instalacji Bazy Danych jest pusty!"_pl), "database"},
        {"program folder at a drive's root", [](Fixture& f) { f.form.program = "C:\\"; }, {}, "Katalog Programu",
         pl("Katalog do instalacji Programu nie może być;głównym katalogiem dysku!"_pl), "program"},
        {"database folder under Windows", [](Fixture& f) { f.form.database = "C:\\Windows\\Dane"; }, {},
         "Katalog Bazy", pl("Katalog do instalacji Bazy danych nie powinien zawierać słowa \"WINDOWS\"!"_pl),
         "database"},
        {"folders equal but for case and the final backslash",
         [](Fixture& f) {
             f.form.program = "C:\\Qrv\\Dane\\";
             f.form.database = "  c:\\qrv\\DANE ";
         },
         {}, pl("Błędne katalogi"_pl), pl("Katalogi do instalacji Bazy Danych;i programu muszą być rózne!"_pl),
         "database"},
        {"database folder longer than baza.dbf holds, refused before anything is made",
         [&](Fixture& f) {
             f.form.program = "C:\\Nowy";
             f.form.database = long_db;
         },
         {}, "Katalog bazy danych",
         pl("Ścieżka katalogu Bazy Danych jest zbyt długa;(może mieć najwyżej 60 znaków)!"_pl), "database",
         [](Fixture& f) { EXPECT_FALSE(f.box.has("Nowy")); }},
        {"missing program folder not to be made", [](Fixture& f) { f.form.program = "C:\\Nowy\\2026"; }, {2},
         "Brak Katalogu", "Katalog dla Programu nie istnieje!", "program", [](Fixture& f) {
             EXPECT_FALSE(f.box.has("Nowy"));
             EXPECT_EQ(f.last_alarm()->buttons, (std::vector<std::string>{pl("Założyć"_pl), pl("Rezygnuję"_pl)}));
         }},
        {"program folder made level by level, database folder's question closed",
         [](Fixture& f) { f.form.program = "C:\\Nowy\\a\\b"; }, {1, 0}, "Brak Katalogu",
         "Katalog dla Bazy Danych nie istnieje!", "database",
         [](Fixture& f) {
             EXPECT_TRUE(f.empty_folder("Nowy/a/b"));
             EXPECT_FALSE(f.box.has("Dane"));
         }},
        {"program folder that cannot be made",
         [](Fixture& f) {
             f.form.program = " C:\\Nowy\\2026 ";
             fs::fail_nth(fs::Op::MakeFolder, 1, 5, 10);
         },
         {1}, pl("Błędna nazwa"_pl), pl("Nie jest możliwe założenie katalogu dla Programu; C:\\Nowy\\2026  (osCode: 5)"_pl),
         "program"},
        {"program folder holding only a hidden file",
         [](Fixture& f) {
             f.box.put("Qrv/2026/.ukryty", "x");
             stdfs::create_directories(f.box.host("Dane"));
         },
         {},
         pl("Błąd katalogu"_pl), pl("Katalog w którym zostanie zainstalowany Program;musi być pusty!"_pl),
         "program"},
        {"database folder holding only a text file",
         [](Fixture& f) {
             stdfs::create_directories(f.box.host("Qrv/2026"));
             f.box.put("Dane/notatki.txt", "x");
         },
         {}, pl("Błąd katalogu"_pl), pl("Katalog w którym zostanie zainstalowana Baza danych;musi być pusty!"_pl),
         "database"},
        {"database folder holding only a hidden sub-folder",
         [](Fixture& f) {
             stdfs::create_directories(f.box.host("Qrv/2026"));
             stdfs::create_directories(f.box.host("Dane/.kosz"));
         },
         {}, pl("Błąd katalogu"_pl), pl("Katalog w którym zostanie zainstalowana Baza danych;musi być pusty!"_pl),
         "database"},
        {"database marks without the customers' memo file, never overwritten",
         [](Fixture& f) {
             stdfs::create_directories(f.box.host("Qrv/2026"));
             database_marks(f, false);
         },
         {}, pl("Błąd katalogu"_pl), pl("Baza danych w tym katalogu jest niekompletna;(brak pliku STR\\KLIENT.FPT)!"_pl),
         "database", [](Fixture& f) { EXPECT_EQ(f.box.get("Dane/wersja.dbf"), "marks only"); }},
        {"disk test failing in the program folder",
         [](Fixture& f) {
             stdfs::create_directories(f.box.host("Qrv/2026"));
             stdfs::create_directories(f.box.host("Dane"));
             fs::fail_nth(fs::Op::MakeFolder, 1);
         },
         {}, pl("Błąd nr (3)"_pl),
         pl("Na dysku lokalnym nie można przeprowadzić wszystkich operacji;prawdopodobnie są blokowane przez "
            "program antywirusowy, lub;użytkownik ma zbyt ograniczone uprawnienia!"_pl),
         "program"},
        {"disk test failing in the database folder",
         [](Fixture& f) {
             const long n = folders_made_by_a_disk_test();
             stdfs::create_directories(f.box.host("Qrv/2026"));
             stdfs::create_directories(f.box.host("Dane"));
             fs::fail_nth(fs::Op::MakeFolder, n + 1);
         },
         {}, pl("Błąd nr (3)"_pl),
         pl("Na dysku sieciowym nie można przeprowadzić wszystkich operacji;prawdopodobnie są blokowane przez "
            "program antywirusowy, lub;użytkownik ma zbyt ograniczone uprawnienia!"_pl),
         "database", [](Fixture& f) { EXPECT_TRUE(f.empty_folder("Dane")); }},
        {"database version record that cannot be opened",
         [](Fixture& f) {
             stdfs::create_directories(f.box.host("Qrv/2026"));
             database_marks(f, true);
         },
         {}, pl("Błąd pliku!"_pl), pl("Nie mogę otworzyć pliku *wersja.dbf* Instalacja przerwana!"_pl),
         "database"},
        {"database of an earlier year", [](Fixture& f) { database(f, {.year = "2025"}); }, {}, pl("Błąd"_pl),
         pl("Instalacja programu do bazy na rok 2025;jest niemożliwa!"_pl), "database"},
        {"database two years on", [](Fixture& f) { database(f, {.year = "2028"}); }, {}, pl("Błąd"_pl),
         pl("Instalacja programu do bazy na rok 2028;jest niemożliwa!"_pl), "database"},
        {"database newer than the kit",
         [](Fixture& f) { database(f, {.version = "026.01.080", .program_version = "26.01.080"}); }, {},
         pl("Błąd instalacji"_pl),
         pl("Istniejąca wersja bazy danych (026.01.080) wymaga przynajmniej wersji 26.01.080 programu "
            "WinQrv.; Zainstaluj wyższą wersję programu"_pl),
         "screen", [](Fixture& f) { EXPECT_TRUE(f.empty_folder("Qrv/2026")); }},
        {"following year not confirmed", [](Fixture& f) { database(f, {.year = "2027"}); }, {2}, "Uwaga!",
         pl("Instalujesz program na rok 2027. Potwierdź!;Jeżeli potwierdzisz musisz wskazać katalog z programem "
            "na rok 2026!"_pl),
         "database"},
        {"following year, chooser given up", [](Fixture& f) { database(f, {.year = "2027"}); }, {1, ""}, "Uwaga!",
         pl("Instalujesz program na rok 2027. Potwierdź!;Jeżeli potwierdzisz musisz wskazać katalog z programem "
            "na rok 2026!"_pl),
         "database"},
        {"following year, a folder without the program",
         [](Fixture& f) {
             database(f, {.year = "2027"});
             f.box.put("Stary/wersja.dbf", "x");
         },
         {1, "C:\\Stary\\", 2}, pl("błąd!"_pl),
         pl("Wskazany katolog nie zawiera programu QRV!;Czy chcesz wybrać inny katalog?"_pl), "database",
         [](Fixture& f) {
             EXPECT_EQ(f.last_alarm()->buttons, (std::vector<std::string>{"Wybieram dalej", pl("Rezygnuję"_pl)}));
         }},
        {"following year, a program whose record cannot be read",
         [](Fixture& f) {
             database(f, {.year = "2027"});
             f.box.put("Stary/wersja.dbf", "x");
             f.box.put("Stary/qrv.exe", "x");
         },
         {1, "C:\\Stary\\", 0}, pl("błąd!"_pl),
         pl("Wskazany katolog nie zawiera programu QRV!;Czy chcesz wybrać inny katalog?"_pl), "database"},
        {"following year, a program of another year",
         [](Fixture& f) {
             database(f, {.year = "2027"});
             sample::make_program(f.box.host("Stary"), {.year = "2025"});
         },
         {1, "C:\\Stary\\", 2}, pl("błąd!"_pl),
         pl("Wskazany katolog nie zawiera programu QRV na rok 2026!;Czy chcesz wybrać inny katalog?"_pl),
         "database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::FaultScope faults;
        Fixture f;
        if (c.setup) c.setup(f);
        for (const auto& a : c.answers) std::visit([&](const auto& v) { f.ui.answer(v); }, a);
        EXPECT_FALSE(f.run());
        EXPECT_TRUE(f.ui.all_answers_taken());
        const auto* shown = f.last_alarm();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title, c.title);
        EXPECT_EQ(shown->text, c.text);
        EXPECT_EQ(f.form.focused(), c.focus);
        EXPECT_TRUE(f.form.enabled);
        EXPECT_FALSE(f.box.has("Qrv/2026/baza.dbf"));
        EXPECT_EQ(f.ui.open_wait_windows, 0);
        if (c.after) c.after(f);
    }
}

std::vector<std::string> names(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string registry_text(Fixture& f, const std::string& key, const char* name) {
    XbpReg k(rt::Value(key), {}, {}, f.box.session.registry);
    rt::Value v = k.Status() ? k.GetValue(name) : rt::Value();
    return v.is_char() ? v.str() : "<none>";
}

// The program folder as an installation from the sample kit lays it out.
void expect_program_folder(Fixture& f, const std::string& year) {
    for (const char* sub : {"czytaj.to", "export/zus", "export/edek", "export/crm", "export/gus", "export/nfz",
                            "mask", "varnmon", "install", "setings", "temp/arch", "txt", "dek"})
        EXPECT_TRUE(stdfs::is_directory(f.box.host(std::string("Qrv/2026/") + sub))) << sub;
    for (const auto& file : sample::program_files()) EXPECT_TRUE(f.box.has("Qrv/2026/" + file)) << file;
    EXPECT_TRUE(f.box.has("Qrv/2026/qrv.ksef.exe"));
    EXPECT_EQ(names(f.box.host("Qrv/2026/varnmon")), (std::vector<std::string>{"faktura.frm", "pit36.frm"}));
    EXPECT_EQ(names(f.box.host("Qrv/2026/dek")), (std::vector<std::string>{"deklar.dek"}));
    EXPECT_EQ(names(f.box.host("Qrv/2026/txt")), names(f.box.dir / "kit/txt"));
    EXPECT_EQ(f.field("Qrv/2026/wersja.dbf", "ROK").str(), year);
    EXPECT_EQ(f.field("Qrv/2026/wersja.dbf", "QRV").str(), "26.01.070");
    EXPECT_EQ(f.field("Qrv/2026/baza.dbf", "PATH").str(), testkit::company::padded("C:\\Dane\\", 60).str());
    EXPECT_FALSE(f.box.has("Qrv/2026/DllOk.txt"));
}

void expect_registry(Fixture& f, const std::string& year) {
    const std::string key = std::string(kProductKey) + year;
    EXPECT_EQ(registry_text(f, key, "Program"), "C:\\Qrv\\2026\\");
    EXPECT_EQ(registry_text(f, key, "Baza"), "C:\\Dane\\");
    EXPECT_EQ(registry_text(f, key, "Rok"), year);
    EXPECT_EQ(registry_text(f, std::string(kUninstallKey) + year, "InstallLocation"), "C:\\Qrv\\2026\\");
    for (const std::string& rel : {"Pulpit/Qrv " + year + ".lnk", "Menu/Programs/Varnisko/Qrv-" + year + "/Qrv-" +
                                                                     year + ".lnk"}) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(f.box.has(rel));
        auto shown = testing_lnk::lnkinfo(f.box.host(rel).string());
        EXPECT_EQ(shown["Local path"], "C:\\Qrv\\2026\\qrv.exe") << shown[""];
        EXPECT_EQ(shown["Working directory"], "C:\\Qrv\\2026\\");
        EXPECT_EQ(shown["Description"], " Program QRV na rok " + year);
    }
}

void expect_finished(Fixture& f, bool koniec) {
    EXPECT_TRUE(koniec);
    const auto* last = f.last_alarm();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->kind, ui::AlarmKind::Message);
    EXPECT_EQ(last->title, "Koniec instalacji");
    EXPECT_EQ(last->text, pl("Instalacja programu zakończyła się powodzeniem."_pl));
    EXPECT_EQ(f.form.focused(), "screen");
    if (!f.ui.bars.empty()) {
        EXPECT_FALSE(f.ui.bar().live);
    }
    EXPECT_EQ(f.ui.open_progress_windows, 0);
}

TEST(InstalujPierwsza, NewDatabaseFromTheSampleKit) {
    Fixture f;
    f.form.database = "C:\\Dane";  // no final backslash: the same folder
    f.ui.answer(1);                 // "Założyć"
    const bool koniec = f.run();
    expect_finished(f, koniec);

    EXPECT_EQ(names(f.box.host("Dane")),
              (std::vector<std::string>{"install", "public", "semafor.dbf", "str", "wersja.dbf"}));
    EXPECT_TRUE(f.empty_folder("Dane/str/zest"));
    EXPECT_EQ(names(f.box.host("Dane/str/xml")),
              (std::vector<std::string>{"jpk_v7m.xsd", "kody_us.xml", "ksef_fa3.xsd"}));
    EXPECT_TRUE(f.box.has("Dane/str/nazwy.dbf"));
    EXPECT_TRUE(f.box.has("Dane/public/pub_dat.dbf"));
    EXPECT_EQ(f.box.get("Dane/wersja.dbf"), f.box.get("../kit/wb.dbf"));
    EXPECT_EQ(f.box.get("Dane/semafor.dbf"), f.box.get("../kit/str/semafor.dbf"));
    EXPECT_FALSE(f.box.has("Dane/install.dbf"));
    EXPECT_EQ(names(f.box.host("Dane/install")), (std::vector<std::string>{"26.01.070.zip"}));
    EXPECT_EQ(ZIPMETRYKA(f.box.session, "C:\\Dane\\install\\26.01.070.zip"), "QRVVarnisko-QX");

    expect_program_folder(f, "2026");
    expect_registry(f, "2026");

    // The database's bar, the archive's, then the program's, all at the screen's place for it.
    const auto& bar = f.ui.bars.at(0);
    EXPECT_EQ(f.ui.bars.size(), 1u);
    EXPECT_EQ(bar.parent, f.form.window());
    EXPECT_DOUBLE_EQ(bar.x, 20);
    EXPECT_DOUBLE_EQ(bar.y, 72);
    EXPECT_DOUBLE_EQ(bar.width, 560);
    ASSERT_EQ(bar.phases.size(), 3u);
    EXPECT_EQ(bar.phases[0].total, 11);
    EXPECT_EQ(bar.phases[0].count, 11);
    EXPECT_EQ(bar.phases[0].captions.front(), "Instalacja nowej bazy danych...");
    EXPECT_EQ(bar.phases[2].total, 42);
    EXPECT_EQ(bar.phases[2].count, 112);  // 4 of 42 drawn, the rest past the end
    EXPECT_EQ(bar.phases[2].captions.front(), pl("Kopiowanie plików programu..."_pl));
}

TEST(InstalujPierwsza, AdoptsAnExistingDatabase) {
    struct Case {
        const char* name;
        sample::DatabaseOptions db;
        std::vector<std::variant<int, std::string>> answers;
        bool run_and_zip;
        std::string year;
    } cases[] = {
        {"complete, of the kit's version: neither run nor copy", {}, {}, false, "2026"},
        {"of the kit's version but not marked complete", {.ok = false}, {}, true, "2026"},
        {"older, with a company to bring up",
         {.version = "026.01.060", .program_version = "26.01.060", .companies = {{.number = 1, .version = "026.01.060"}}},
         {},
         true,
         "2026"},
        {"of the following year, after a folder of the wrong year",
         {.year = "2027"},
         {1, "C:\\Inny\\", 1, "C:\\Stary\\"},
         false,
         "2027"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        sample::make_database(f.box.host("Dane"), c.db);
        sample::make_program(f.box.host("Stary"), {.workstation = "KASA2"});
        sample::make_program(f.box.host("Inny"), {.year = "2025"});
        for (const auto& a : c.answers) std::visit([&](const auto& v) { f.ui.answer(v); }, a);
        const bool koniec = f.run();
        expect_finished(f, koniec);
        EXPECT_TRUE(f.ui.all_answers_taken());
        expect_program_folder(f, c.year);
        expect_registry(f, c.year);
        EXPECT_EQ(f.box.has("Dane/install/26.01.070.zip"), c.run_and_zip);
        EXPECT_EQ(f.ui.open_progress_windows, 0);
        EXPECT_EQ(f.field("Dane/wersja.dbf", "OK").str(), "T");
        EXPECT_EQ(f.field("Dane/wersja.dbf", "BAZA").str(), "026.01.070");
        // The program folder is the kit's: the next upgrade runs no program-folder step again.
        EXPECT_EQ(f.field("Dane/wersja.dbf", "QRV").str(), "26.01.070");
        if (!c.db.companies.empty()) {
            EXPECT_EQ(f.field("Dane/firma1/wersja.dbf", "BAZA").str(), "026.01.070");
        }
        // The shortcuts start the program under the name of its settings, with a database run or without.
        for (const std::string& rel : {"Pulpit/Qrv " + c.year + ".lnk",
                                       "Menu/Programs/Varnisko/Qrv-" + c.year + "/Qrv-" + c.year + ".lnk"})
            EXPECT_EQ(testing_lnk::lnkinfo(f.box.host(rel).string())["Command line arguments"],
                      c.year == "2027" ? "/NKASA2" : "")
                << rel;
        if (c.year == "2027") {
            EXPECT_EQ(f.box.get("Qrv/2026/setings/ns.cfg"), f.box.get("Stary/setings/ns.cfg"));
            // The chooser opens again where the user was last.
            std::vector<std::string> starts;
            for (const auto& s : f.ui.shown)
                if (s.what == "VQXDIRSELECT") {
                    starts.push_back(s.text);
                    EXPECT_TRUE(s.keep_open);
                }
            EXPECT_EQ(starts, (std::vector<std::string>{"", "C:\\Inny\\"}));
        } else {
            EXPECT_TRUE(f.empty_folder("Qrv/2026/setings"));
        }
    }
}

// Fails as a step does whose rebuilt table was staged in the program folder's "temp\" when the
// company's table turned out damaged.
bool failing_step(Session& s, const upgrade::RunContext&, const std::string&, const std::string& cProgDir,
                  const std::string&, const std::string&) {
    lib::WRITEFILE(s, cProgDir + "temp\\v_jpke.dbf", "staged");
    throw rt::RuntimeError("uszkodzona tabela");
}
constexpr upgrade::CompanyStep kFailingChain[] = {{"070", failing_step}};

TEST(InstalujPierwsza, DatabaseRunThatDoesNotFinishStopsBeforeTheProgram) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        bool failing_company;
        std::string title, text;
        bool zip;
    } cases[] = {
        {"a company failed", nullptr, true, pl("Ostrzeżenie!"_pl),
         pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl), true},
        {"no company in the database", [](Fixture& f) { f.box.put("Dane/install.dbf", ""); }, false,
         pl("Błąd instalacji"_pl), pl("Baza danych nie zawiera żadnej firmy,;lub uszkodzony plik \"install.dbf\""_pl), false},
        {"a shared table missing raises an error inside the run",
         [](Fixture& f) {
             stdfs::remove(f.box.host("Dane/str/ue.dbf"));
             stdfs::remove(f.box.dir / "kit/str/ue.dbf");
         },
         false, pl("Błąd instalacji"_pl),
         pl("Nie można otworzyć tabeli;C:\\Dane\\str\\ue.dbf"_pl), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Not marked complete, so a record left as it was is told from one the run wrote.
        sample::make_database(f.box.host("Dane"), {.version = "026.01.060", .program_version = "26.01.060",
                                                   .ok = false,
                                                   .companies = {{.number = 1, .version = "026.01.060"}}});
        if (c.setup) c.setup(f);
        upgrade::CompanySteps steps = steps::company_steps();
        if (c.failing_company) steps.chain = kFailingChain;
        EXPECT_FALSE(f.run(steps));
        const auto* last = f.last_alarm();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->title, c.title);
        EXPECT_EQ(last->text, c.text);
        EXPECT_EQ(f.form.focused(), "screen");
        EXPECT_TRUE(f.form.enabled);
        // As the checks found it, so that the installation can be tried again.
        EXPECT_TRUE(f.empty_folder("Qrv/2026"));
        EXPECT_EQ(f.box.has("Dane/install/26.01.070.zip"), c.zip);
        EXPECT_NE(f.field("Dane/wersja.dbf", "OK").str(), "T");
        EXPECT_EQ(f.ui.open_progress_windows, 0);
        if (!f.ui.bars.empty()) {
            EXPECT_FALSE(f.ui.bar().live);
        }
        EXPECT_TRUE(registry_text(f, std::string(kProductKey) + "2026", "Program") == "<none>");
    }
}

TEST(InstalujPierwsza, FailedCopiesAreReportedInsteadOfASuccess) {
    struct Case {
        const char* name;
        const char* missing_kit_file;
        std::string named;
        bool database_made;
    } cases[] = {
        // The kit is checked before anything is made.
        {"the database's version record", "wb.dbf", ".\\wb.dbf", false},
        {"the program's version record", "wk.dbf", ".\\wk.dbf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        stdfs::remove(f.box.dir / "kit" / c.missing_kit_file);
        stdfs::create_directories(f.box.host("Dane"));
        EXPECT_FALSE(f.run());
        const auto* last = f.last_alarm();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->title, pl("Błąd instalacji"_pl));
        EXPECT_NE(last->text.find(c.named), std::string::npos) << last->text;
        for (const auto& s : f.ui.shown) EXPECT_NE(s.title, "Koniec instalacji");
        EXPECT_EQ(f.form.focused(), "screen");
        if (!f.ui.bars.empty()) {
            EXPECT_FALSE(f.ui.bar().live);
        }
        EXPECT_FALSE(f.box.has("Qrv/2026/baza.dbf"));
        EXPECT_EQ(f.box.has("Dane/install/26.01.070.zip"), c.database_made);
        EXPECT_EQ(registry_text(f, std::string(kProductKey) + "2026", "Program"), "<none>");
    }
}

TEST(InstalujPierwsza, KitCopyThatCannotBeKeptIsSaidAtTheEnd) {
    Fixture f;
    sample::make_database(f.box.host("Dane"), {.version = "026.01.060", .program_version = "26.01.060",
                                               .companies = {{.number = 1, .version = "026.01.060"}}});
    // A file where the copy's folder should be: the archive cannot be written (ENOTDIR).
    stdfs::remove_all(f.box.host("Dane/install"));
    f.box.put("Dane/install", "not a folder");
    EXPECT_TRUE(f.run());
    const auto* last = f.last_alarm();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->kind, ui::AlarmKind::MessageAlert);
    EXPECT_EQ(last->title, "Koniec instalacji");
    EXPECT_EQ(last->text,
              pl("Program został zainstalowany, ale nie udało się zapisać;kopii instalacji w katalogu "
                 "C:\\Dane\\install\\ (osCode: 20)!"_pl));
    expect_program_folder(f, "2026");
}

constexpr int kKilled = 77;

// Runs the installation in a child that dies at the first change `at` picks (given the change and
// the host path); true when it did.
bool killed_at(Fixture& f, const std::function<bool(std::string_view, const std::string&)>& at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::set_mutation_hook([&](const char* op, const std::string& host) {
            if (at(op, host)) ::_exit(kKilled);
        });
        try {
            f.run();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

// A first installation onto an existing database, killed while it works: what it left of its own
// in the new program folder does not refuse the next attempt, which goes through; while a file of
// the user's lies beside it, the folder is refused as before and the file kept.
TEST(InstalujPierwsza, KilledInstallationLeavesNothingThatRefusesTheNextAttempt) {
    struct Case {
        const char* label;
        std::function<bool(std::string_view, const std::string&)> at;
    } cases[] = {
        {"in the database run, as the company is brought up",
         [](std::string_view, const std::string& host) { return host.find("/Dane/firma1/") != std::string::npos; }},
        {"in the program folder's disk test, while a field is added",
         [](std::string_view, const std::string& host) {
             const auto scratch = host.find("/Qrv/2026/Test" + std::string(kScratchMark));
             return scratch != std::string::npos && host.find("/~qrv", scratch) != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        sample::make_database(f.box.host("Dane"), {.version = "026.01.040", .program_version = "26.01.040",
                                                   .ok = false,
                                                   .companies = {{.number = 1, .version = "026.01.040", .records = 2}}});
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(f, c.at));
        }
        ASSERT_FALSE(f.empty_folder("Qrv/2026")) << "the killed run left its work in the program folder";

        f.box.put("Qrv/2026/moje.txt", "dane biura");
        EXPECT_FALSE(f.run());
        ASSERT_NE(f.last_alarm(), nullptr);
        EXPECT_EQ(f.last_alarm()->text, pl("Katalog w którym zostanie zainstalowany Program;musi być pusty!"_pl));
        EXPECT_EQ(f.box.get("Qrv/2026/moje.txt"), "dane biura");

        stdfs::remove(f.box.host("Qrv/2026/moje.txt"));
        f.ui.shown.clear();
        expect_finished(f, f.run());
        expect_program_folder(f, "2026");
        EXPECT_EQ(f.field("Dane/wersja.dbf", "BAZA").str(), "026.01.070");
        EXPECT_EQ(f.field("Dane/firma1/wersja.dbf", "BAZA").str(), "026.01.070");
        for (const auto& e : stdfs::recursive_directory_iterator(f.box.host("Qrv/2026")))
            EXPECT_EQ(e.path().filename().string().find("~qrv"), std::string::npos) << e.path();
        EXPECT_TRUE(f.empty_folder("Qrv/2026/temp/arch"));
        EXPECT_EQ(names(f.box.host("Qrv/2026/temp")), (std::vector<std::string>{"arch"}));
    }
}

// A "temp\" of the user's in the chosen program folder, without the program's mark, refuses it
// as any other content does, and stays.
TEST(InstalujPierwsza, FolderHoldingOnlyATempOfTheUsersIsRefused) {
    Fixture f;
    sample::make_database(f.box.host("Dane"), {});
    stdfs::create_directories(f.box.host("Qrv/2026/temp"));
    EXPECT_FALSE(f.run());
    ASSERT_NE(f.last_alarm(), nullptr);
    EXPECT_EQ(f.last_alarm()->text, pl("Katalog w którym zostanie zainstalowany Program;musi być pusty!"_pl));
    EXPECT_TRUE(f.empty_folder("Qrv/2026/temp"));
}

// Two folders' contents alike, told by name: a table's bytes say nothing to whoever reads a failure.
void expect_same(const std::map<std::string, std::string>& actual, const std::map<std::string, std::string>& expected) {
    std::vector<std::string> a, e;
    for (const auto& [rel, bytes] : actual) a.push_back(rel);
    for (const auto& [rel, bytes] : expected) e.push_back(rel);
    ASSERT_EQ(a, e);
    for (const auto& [rel, bytes] : actual) EXPECT_TRUE(bytes == expected.at(rel)) << rel << " differs";
}

bool under(const std::string& host, std::string_view rel) { return host.find(rel) != std::string::npos; }

// The database folder as an installation left it, each file with its bytes; the kit's copy by its
// comment, since an archive records when it was written.
std::map<std::string, std::string> database_folder(Fixture& f) {
    auto contents = testkit::company::folder_contents(f.box.host("Dane"));
    for (auto& [rel, bytes] : contents)
        if (rel.ends_with(".zip")) bytes = ZIPMETRYKA(f.box.session, "C:\\Dane\\" + rel);
    return contents;
}

// The database folder an uninterrupted installation from the sample kit makes.
const std::map<std::string, std::string>& new_database_folder() {
    static const auto made = [] {
        Fixture f;
        f.ui.answer(1);  // "Założyć"
        EXPECT_TRUE(f.run());
        return database_folder(f);
    }();
    return made;
}

// The installation's retry ends as an uninterrupted one from the sample kit.
void expect_installed_as_if_never_stopped(Fixture& f) {
    f.ui.shown.clear();
    expect_finished(f, f.run());
    expect_program_folder(f, "2026");
    expect_same(database_folder(f), new_database_folder());
}

void expect_database_folder_refused(Fixture& f) {
    EXPECT_FALSE(f.run());
    ASSERT_NE(f.last_alarm(), nullptr);
    EXPECT_EQ(f.last_alarm()->text, pl("Katalog w którym zostanie zainstalowana Baza danych;musi być pusty!"_pl));
    EXPECT_EQ(f.form.focused(), "database");
}


// A first installation making a new database, killed: the next attempt clears what the killed run
// made, and only that. While a file of the user's lies in the folder, anywhere, the attempt is
// refused and nothing there is touched; without it, the installation ends as an uninterrupted one.
TEST(InstalujPierwsza, KilledMakingOfANewDatabaseIsClearedByTheNextAttempt) {
    struct Case {
        const char* label;
        std::function<bool(std::string_view, const std::string&)> at;
        const char* users_file;
        bool made_database;                        // else only a disk test's folder, which goes
        const char* left_by_the_archive = nullptr;  // what the archive's writer leaves when killed
    } cases[] = {
        {"in the database folder's disk test, while a field is added",
         [](std::string_view, const std::string& host) {
             const auto scratch = host.find("/Dane/Test" + std::string(kScratchMark));
             return scratch != std::string::npos && host.find("/~qrv", scratch) != std::string::npos;
         },
         "moje.txt", false},
        {"as the folder is marked, before the mark lists anything",
         [](std::string_view op, const std::string& host) { return op == "write" && host.ends_with("/Dane/.qrv-owner"); },
         "moje.txt", true},
        {"at the first table copied into str",
         [](std::string_view op, const std::string& host) { return op == "copy" && under(host, "/Dane/str/"); },
         "str/moje.dbf", true},
        {"as a shared table is renamed into place",
         [](std::string_view op, const std::string& host) {
             return op == "replace" && host.ends_with("/Dane/public/pub_dat.dbf");
         },
         "public/moje.dbf", true},
        {"at the database's version record",
         [](std::string_view, const std::string& host) { return under(host, "/Dane/wersja.dbf"); }, "moje.txt",
         true},
        {"at the database's version record, a copied table written to since",
         [](std::string_view, const std::string& host) { return under(host, "/Dane/wersja.dbf"); },
         "str/klient.dbf", true},
        {"while the kit's copy is written",
         [](std::string_view op, const std::string& host) { return op == "zip" && under(host, "/Dane/install/"); },
         "install/moje.zip", true, "Dane/install/26.01.070.zip.Ab12Cd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        stdfs::create_directories(f.box.host("Dane"));
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(f, c.at));
        }
        if (c.left_by_the_archive) f.box.put(c.left_by_the_archive, "PK");
        ASSERT_FALSE(f.empty_folder("Dane")) << "the killed run left nothing to clear";

        const std::string users_file = std::string("Dane/") + c.users_file;
        f.box.put(users_file, "dane biura");
        auto kept = testkit::company::folder_contents(f.box.host("Dane"));
        if (!c.made_database) kept = {{c.users_file, "dane biura"}};
        expect_database_folder_refused(f);
        expect_same(testkit::company::folder_contents(f.box.host("Dane")), kept);

        stdfs::remove(f.box.host(users_file));
        expect_installed_as_if_never_stopped(f);
    }
}

// The n-th change (of the kind op, any when "") to the file whose host path ends with tail.
std::function<bool(std::string_view, const std::string&)> nth_change(std::string tail, int n, std::string op = {}) {
    auto seen = std::make_shared<int>(0);
    return [=](std::string_view o, const std::string& host) {
        return host.ends_with(tail) && (op.empty() || o == op) && ++*seen == n;
    };
}

// A first installation with a new database, or onto an existing one that its run brings up.
enum class Road { NewDatabase, ExistingDatabase };

// The kit of the walks: the sample's, with the print template the office's walk stopped at.
sample::KitOptions walk_kit() { return {.templates = {"f_kraj.txt"}}; }

void prepare(Fixture& f, Road road) {
    if (road == Road::NewDatabase) {
        stdfs::create_directories(f.box.host("Dane"));
        return;
    }
    sample::make_database(f.box.host("Dane"), {.version = "026.01.040", .program_version = "26.01.040", .ok = false,
                                               .companies = {{.number = 1, .version = "026.01.040", .records = 2}}});
}

struct Installed {
    std::map<std::string, std::string> program, database;
};

Installed installed(Fixture& f) {
    return {testkit::company::folder_contents(f.box.host("Qrv/2026")), database_folder(f)};
}

// What an uninterrupted installation of the walks' kit leaves, by road.
const Installed& undisturbed(Road road) {
    static std::map<Road, Installed> made;
    auto it = made.find(road);
    if (it == made.end()) {
        Fixture f(walk_kit());
        prepare(f, road);
        EXPECT_TRUE(f.run());
        it = made.emplace(road, installed(f)).first;
    }
    return it->second;
}

// A folder's contents without the work folders in it.
std::map<std::string, std::string> without_work_folders(std::map<std::string, std::string> contents) {
    std::erase_if(contents, [](const auto& entry) { return entry.first.starts_with("~qrv"); });
    return contents;
}

void expect_as_undisturbed(Fixture& f, Road road) {
    expect_program_folder(f, "2026");
    expect_registry(f, "2026");
    const Installed now = installed(f);
    expect_same(now.program, undisturbed(road).program);
    expect_same(now.database, undisturbed(road).database);
}

// What the host will not let be written or go on the way onto an existing database stops the
// installation, naming the file and the host's code; the retry, once the host lets it, ends as an
// uninterrupted installation:
// - the database's record of the program installed onto it, once the program's files are in place
//   (the error escaped the installation);
// - the database run's mark in the program folder's temp\, which would stay in the installed
//   program's folder for good (the installation said it succeeded); nothing of the program is put
//   in place.
TEST(InstalujPierwsza, WhatTheHostRefusesOntoAnExistingDatabaseStopsTheInstallation) {
    struct Case {
        const char* label;
        const char* op;
        const char* tail;
        int error;
        bool after_the_program;  // refused only once the program's files are in place
        std::string text;
    } cases[] = {
        {"the program version the database records", "write", "/Dane/wersja.dbf", EACCES, true,
         "Write error (osCode: 13);C:\\Dane\\wersja.dbf"},
        {"the run's mark in temp\\", "erase", "/Qrv/2026/temp/.qrv-owner", EPERM, false,
         pl("Nie można usunąć pliku C:\\Qrv\\2026\\temp\\.qrv-owner (osCode: 1);Instalacja przerwana!"_pl)},
    };
    undisturbed(Road::ExistingDatabase);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f(walk_kit());
        prepare(f, Road::ExistingDatabase);
        {
            fs::FaultScope faults;
            // The database run writes the record too, before the program's files are there.
            const stdfs::path program = f.box.host("Qrv/2026/qrv.exe");
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                if (std::string_view(op) == c.op && host.ends_with(c.tail) &&
                    (!c.after_the_program || stdfs::exists(program)))
                    fs::refuse_changes_to(host, c.error);
            });
            EXPECT_FALSE(f.run());
        }
        ASSERT_NE(f.last_alarm(), nullptr);
        EXPECT_EQ(f.last_alarm()->title, pl("Błąd instalacji"_pl));
        EXPECT_EQ(f.last_alarm()->text, c.text);
        // Stopped before the program's files, it put nothing of them in place.
        if (!c.after_the_program) {
            EXPECT_FALSE(f.box.has("Qrv/2026/baza.dbf"));
        }
        f.ui.shown.clear();
        expect_finished(f, f.run());
        expect_as_undisturbed(f, Road::ExistingDatabase);
    }
}

// A first installation killed at a change of its own, while the program's files are copied, as its
// records are written and its marks say how far it got, at the shortcuts and as the marks are taken
// off: the next attempt into the same folders takes it up, clearing what it made and making it
// again, or finishing it where it stood whole. While a file of the user's lies in the program
// folder, the attempt is refused and neither folder is touched; without it, the installation ends
// as an uninterrupted one. A program folder the user emptied by hand (the mark too) leaves the new
// database for the next attempt to clear, since no program relies on it yet.
TEST(InstalujPierwsza, KilledInstallationIsTakenUpByTheNextAttempt) {
    using Road::ExistingDatabase, Road::NewDatabase;
    // The points between these, the full sweep takes too.
    const bool full_sweep = std::getenv("QRV_FULL_SWEEP") != nullptr;
    struct Case {
        const char* label;
        Road road;
        std::function<bool(std::string_view, const std::string&)> at;
        bool emptied_by_hand = false;
        bool in_full_sweep_only = false;
    } cases[] = {
        {"copying the program's files", NewDatabase, nth_change("/Qrv/2026/dek/deklar.dek.~qrv", 2)},
        {"copying the program's files, the program folder emptied by hand", NewDatabase,
         nth_change("/Qrv/2026/dek/deklar.dek.~qrv", 2), true},
        {"as the program folder's mark lists what it will hold", NewDatabase,
         nth_change("/Qrv/2026/.qrv-owner", 1, "write"), false, true},
        {"as the database's mark says that a program relies on it", NewDatabase,
         nth_change("/Dane/.qrv-owner", 2, "write")},
        {"as the program folder's mark says what baza.dbf holds", NewDatabase,
         nth_change("/Qrv/2026/.qrv-owner", 2, "write"), false, true},
        {"as baza.dbf is put in place", NewDatabase, nth_change("/Qrv/2026/baza.dbf", 1, "replace")},
        {"as the program's version record with its year is put in place", NewDatabase,
         nth_change("/Qrv/2026/wersja.dbf", 2, "replace"), false, true},
        {"as the program folder's mark says that the installation stands whole", NewDatabase,
         nth_change("/Qrv/2026/.qrv-owner", 4, "write")},
        {"at the desktop shortcut", NewDatabase, nth_change("/Pulpit/Qrv 2026.lnk", 1)},
        {"as the database's mark is taken off", NewDatabase, nth_change("/Dane/.qrv-owner", 1, "erase")},
        {"as the program folder's mark is taken off", NewDatabase, nth_change("/Qrv/2026/.qrv-owner", 1, "erase")},
        {"between making the database run's temp\\ and marking it", ExistingDatabase,
         nth_change("/Qrv/2026/temp/.qrv-owner", 1)},
        {"as the database run's temp\\ goes, its mark gone", ExistingDatabase,
         nth_change("/Qrv/2026/temp", 1, "rmdir")},
        {"copying a print template", ExistingDatabase, nth_change("/Qrv/2026/txt/f_kraj.txt.~qrv", 1)},
        {"as baza.dbf is put in place", ExistingDatabase, nth_change("/Qrv/2026/baza.dbf", 1, "replace"), false,
         true},
        {"at the start menu's shortcut", ExistingDatabase, nth_change("/Qrv-2026/Qrv-2026.lnk", 1)},
        {"as the program folder's mark is taken off", ExistingDatabase,
         nth_change("/Qrv/2026/.qrv-owner", 1, "erase"), false, true},
    };
    for (const auto& c : cases) {
        if (c.in_full_sweep_only && !full_sweep) continue;
        SCOPED_TRACE(std::string(c.road == NewDatabase ? "new database, " : "existing database, ") + c.label);
        undisturbed(c.road);
        Fixture f(walk_kit());
        prepare(f, c.road);
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(f, c.at));
        }
        ASSERT_FALSE(f.empty_folder("Qrv/2026")) << "the killed run left nothing in the program folder";

        f.box.put("Qrv/2026/moje.txt", "dane biura");
        const Installed left = installed(f);
        EXPECT_FALSE(f.run());
        ASSERT_NE(f.last_alarm(), nullptr);
        EXPECT_EQ(f.last_alarm()->text, pl("Katalog w którym zostanie zainstalowany Program;musi być pusty!"_pl));
        EXPECT_EQ(f.form.focused(), "program");
        // Only the work folder the killed run wrote a record in goes, its maker gone.
        expect_same(installed(f).program, without_work_folders(left.program));
        expect_same(installed(f).database, left.database);

        if (c.emptied_by_hand) {
            stdfs::remove_all(f.box.host("Qrv/2026"));
            stdfs::create_directories(f.box.host("Qrv/2026"));
        } else {
            stdfs::remove(f.box.host("Qrv/2026/moje.txt"));
        }
        f.ui.shown.clear();
        expect_finished(f, f.run());
        expect_as_undisturbed(f, c.road);
    }
}

// Killed once a program relies on the new database (its mark says so; "baza.dbf" is being put in
// place, or the installation stood whole): an installation of another program folder onto it is
// refused and leaves it as it is, mark and all. The retry into the killed run's own folders still
// takes the installation up, clearing both folders with the program folder as the run left it, or
// finishing it.
TEST(InstalujPierwsza, NewDatabaseAKilledInstallationReliesOnIsLeftToIt) {
    const std::function<bool(std::string_view, const std::string&)> points[] = {
        nth_change("/Qrv/2026/baza.dbf", 1, "replace"), nth_change("/Pulpit/Qrv 2026.lnk", 1)};
    for (const auto& at : points) {
        undisturbed(Road::NewDatabase);
        Fixture f(walk_kit());
        prepare(f, Road::NewDatabase);
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(f, at));
        }
        const auto left = database_folder(f);
        ASSERT_EQ(left.count(".qrv-owner"), 1u);
        stdfs::create_directories(f.box.host("Drugi"));
        f.form.program = "C:\\Drugi\\";
        expect_database_folder_refused(f);
        expect_same(database_folder(f), left);
        EXPECT_TRUE(f.empty_folder("Drugi"));

        f.form.program = "C:\\Qrv\\2026";
        f.ui.shown.clear();
        expect_finished(f, f.run());
        expect_as_undisturbed(f, Road::NewDatabase);
    }
}

// Killed as "baza.dbf" is put in place, with a program relying on the new database: the next
// attempt clears the database first and the program folder after it, which tells whose the
// database was. While a file of the user's lies in the database folder, neither is cleared and the
// database folder is refused. An attempt killed between the two leaves the program folder to tell
// the next one, which ends as an uninterrupted installation.
TEST(InstalujPierwsza, DatabaseGoesBeforeTheProgramFolderThatTellsWhoseItWas) {
    undisturbed(Road::NewDatabase);
    Fixture f(walk_kit());
    prepare(f, Road::NewDatabase);
    {
        fs::FaultScope faults;
        ASSERT_TRUE(killed_at(f, nth_change("/Qrv/2026/baza.dbf", 1, "replace")));
    }
    f.box.put("Dane/str/moje.txt", "dane biura");
    const Installed left = installed(f);
    expect_database_folder_refused(f);
    expect_same(installed(f).program, without_work_folders(left.program));
    expect_same(installed(f).database, left.database);

    stdfs::remove(f.box.host("Dane/str/moje.txt"));
    {
        fs::FaultScope faults;
        ASSERT_TRUE(killed_at(f, nth_change("/Qrv/2026/qrv.exe", 1, "erase")));
    }
    EXPECT_TRUE(f.empty_folder("Dane"));
    EXPECT_TRUE(f.box.has("Qrv/2026/.qrv-owner"));
    f.ui.shown.clear();
    expect_finished(f, f.run());
    expect_as_undisturbed(f, Road::NewDatabase);
}

// The host refuses the mark at the end of the installation. One that cannot say that a program
// relies on the database, or that the installation stands whole, stops it before anything outside
// the folders is written, and the run clears what it made; one that cannot be taken off stops it
// with everything in place. Either way the message names the mark, and the retry, once the host
// lets it, ends as an uninterrupted installation.
TEST(InstalujPierwsza, MarkTheHostRefusesStopsTheInstallationAndTheRetryTakesItUp) {
    struct Case {
        const char* tail;
        const char* op;
        int nth;
        std::string text;
        bool in_place;  // the program and the registry stay
    } cases[] = {
        {"/Dane/.qrv-owner", "write", 2,
         pl("Nie udało się utworzyć lub skopiować:;C:\\Dane\\.qrv-owner (osCode: 1);Instalacja przerwana!"_pl), false},
        {"/Qrv/2026/.qrv-owner", "write", 4,
         pl("Nie udało się utworzyć lub skopiować:;C:\\Qrv\\2026\\.qrv-owner (osCode: 1);Instalacja przerwana!"_pl), false},
        {"/Dane/.qrv-owner", "erase", 1, pl("Nie można usunąć pliku C:\\Dane\\.qrv-owner (osCode: 1);Instalacja przerwana!"_pl),
         true},
        {"/Qrv/2026/.qrv-owner", "erase", 1,
         pl("Nie można usunąć pliku C:\\Qrv\\2026\\.qrv-owner (osCode: 1);Instalacja przerwana!"_pl), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.tail);
        undisturbed(Road::NewDatabase);
        Fixture f(walk_kit());
        prepare(f, Road::NewDatabase);
        {
            fs::FaultScope faults;
            int seen = 0;
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                if (op == std::string_view(c.op) && host.ends_with(c.tail) && ++seen == c.nth) fs::refuse_changes_to(host);
            });
            EXPECT_FALSE(f.run());
        }
        ASSERT_NE(f.last_alarm(), nullptr);
        EXPECT_EQ(f.last_alarm()->title, pl("Błąd instalacji"_pl));
        EXPECT_EQ(f.last_alarm()->text, c.text);
        EXPECT_EQ(f.form.focused(), "screen");
        EXPECT_FALSE(f.ui.bar().live);
        EXPECT_EQ(f.box.has("Qrv/2026/baza.dbf"), c.in_place);
        EXPECT_EQ(registry_text(f, std::string(kProductKey) + "2026", "Program"),
                  c.in_place ? "C:\\Qrv\\2026\\" : "<none>");
        // What the run made is cleared; a mark that could not go stays for the next attempt.
        if (!c.in_place) {
            for (const auto& name : names(f.box.host("Qrv/2026"))) EXPECT_EQ(name, io::kOwnerFile);
        }

        f.ui.shown.clear();
        expect_finished(f, f.run());
        expect_as_undisturbed(f, Road::NewDatabase);
    }
}

// The disk fills while the new database is copied: the run says what it could not copy and clears
// what it made; once the disk has room again, the next attempt goes through.
TEST(InstalujPierwsza, NewDatabaseStoppedByAFullDiskIsClearedAndTheRetrySucceeds) {
    Fixture f;
    stdfs::create_directories(f.box.host("Dane"));
    {
        fs::FaultScope faults;
        bool full = false;
        fs::set_mutation_hook([&](const char*, const std::string& host) {
            if (full || !host.ends_with("/Dane/wersja.dbf.~qrv")) return;
            full = true;
            fs::fail_nth(fs::Op::Copy, 1, ENOSPC, 1000000);
        });
        EXPECT_FALSE(f.run());
        ASSERT_TRUE(full);
    }
    ASSERT_NE(f.last_alarm(), nullptr);
    EXPECT_EQ(f.last_alarm()->title, pl("Błąd instalacji"_pl));
    EXPECT_EQ(f.last_alarm()->text,
              pl("Nie udało się utworzyć lub skopiować:;.\\wb.dbf -> wersja.dbf (osCode: 28);.\\str\\semafor.dbf (osCode: 28);Instalacja przerwana!"_pl));
    EXPECT_EQ(f.form.focused(), "screen");
    EXPECT_TRUE(f.empty_folder("Dane"));
    expect_installed_as_if_never_stopped(f);
}

// Where the host keeps no locks the folder cannot be marked: the database is made as ever.
TEST(InstalujPierwsza, NewDatabaseIsMadeWhereTheFolderCannotBeMarked) {
    new_database_folder();  // made before the host is changed
    Fixture f;
    stdfs::create_directories(f.box.host("Dane"));
    fs::FaultScope faults;
    bool refused = false;
    fs::set_mutation_hook([&](const char* op, const std::string& host) {
        if (refused || std::string_view(op) != "create" || !host.ends_with("/Dane/.qrv-owner")) return;
        refused = true;
        fs::fail_nth(fs::Op::Lock, 1, ENOLCK);
    });
    expect_installed_as_if_never_stopped(f);
    EXPECT_TRUE(refused);
}

// Another installer making a database in the folder still runs: its work is left alone and the
// folder refused; once it is gone, the next attempt clears what it made and goes through.
TEST(InstalujPierwsza, NewDatabaseAnotherInstallerIsMakingIsLeftAlone) {
    Fixture f;
    stdfs::create_directories(f.box.host("Dane"));
    int there[2], go_on[2];
    ASSERT_EQ(::pipe(there), 0);
    ASSERT_EQ(::pipe(go_on), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        fs::set_mutation_hook([&](const char*, const std::string& host) {
            if (!under(host, "/Dane/public/")) return;
            char byte = 1;
            if (::write(there[1], &byte, 1) != 1 || ::read(go_on[0], &byte, 1) < 0) ::_exit(3);
            ::_exit(kKilled);  // never let on: the parent kills it
        });
        f.run();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(there[0], &byte, 1), 1);
    const auto working = testkit::company::folder_contents(f.box.host("Dane"));
    expect_database_folder_refused(f);
    expect_same(testkit::company::folder_contents(f.box.host("Dane")), working);

    ::kill(other, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    for (int fd : {there[0], there[1], go_on[0], go_on[1]}) ::close(fd);
    expect_installed_as_if_never_stopped(f);
}

// A database folder holding a database is never cleared: not when a first installation onto it
// was killed, nor when companies came into a folder where the making of a new database was killed.
TEST(InstalujPierwsza, ExistingDatabaseIsNeverCleared) {
    struct Case {
        const char* label;
        std::function<void(Fixture&)> database;
        std::function<bool(std::string_view, const std::string&)> at;
    } cases[] = {
        {"an existing database, killed in its folder's disk test",
         [](Fixture& f) { sample::make_database(f.box.host("Dane"), {.companies = {{.number = 1}}}); },
         [](std::string_view, const std::string& host) { return under(host, "/Dane/Test" + std::string(kScratchMark)); }},
        {"companies put where a new database's making was killed",
         [](Fixture& f) { stdfs::create_directories(f.box.host("Dane")); },
         [](std::string_view op, const std::string& host) { return op == "zip" && under(host, "/Dane/install/"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        c.database(f);
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(f, c.at));
        }
        if (!f.box.has("Dane/install.dbf")) {
            sample::make_database(f.box.host("Firmy"), {.companies = {{.number = 1}}});
            stdfs::copy(f.box.host("Firmy/install.dbf"), f.box.host("Dane/install.dbf"));
            stdfs::copy(f.box.host("Firmy/firma1"), f.box.host("Dane/firma1"), stdfs::copy_options::recursive);
        }
        std::vector<std::string> kept;
        for (const auto& [rel, bytes] : testkit::company::folder_contents(f.box.host("Dane")))
            if (rel.find(kScratchMark) == std::string::npos) kept.push_back(rel);
        f.ui.shown.clear();
        f.run();
        for (const auto& rel : kept) EXPECT_TRUE(stdfs::exists(f.box.host("Dane/" + rel))) << rel;
        EXPECT_TRUE(f.box.has("Dane/firma1/ks_dok.dbf"));
    }
}

}  // namespace
}  // namespace qrv::installer
