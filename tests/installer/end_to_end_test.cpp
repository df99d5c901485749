// A workstation's life with the installer: a first installation from one kit into empty folders,
// the accounting program adding a company, then the upgrade of that installation with the next kit.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/first_install.h"
#include "installer/program_steps.h"
#include "installer/registry_entries.h"
#include "installer/upgrade_install.h"
#include "installer/zip_copy.h"
#include "lib/registry/xbpreg.h"
#include "lib/screen/scripted_ui.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "tests/installer/fake_form.h"
#include "tests/platform/shell/lnkinfo.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;
namespace sample = testkit::sample;

// Copies the literal's view into a std::string for comparison with recorded UI text.
std::string pl(std::string_view s) { return std::string(s); }

// The first record's value of a field, trimmed.
std::string field(const stdfs::path& dbf, const char* name) {
    auto snap = testkit::company::snapshot(dbf);
    for (std::size_t i = 0; i < snap.structure.size(); ++i)
        if (snap.structure[i].name == name && !snap.records.empty()) {
            std::string v = snap.records[0].values[i].str();
            while (!v.empty() && v.back() == ' ') v.pop_back();
            return v;
        }
    return "<none>";
}

std::string registry_text(Sandbox& box, const std::string& key, const char* name) {
    XbpReg k(rt::Value(key), {}, {}, box.session.registry);
    rt::Value v = k.Status() ? k.GetValue(name) : rt::Value();
    return v.is_char() ? v.str() : "<none>";
}

// The kit folder is replaced whole, so nothing of the earlier kit survives. The session's versions
// are set to match the new kit.
void use_kit(Sandbox& box, const std::string& program_version, const std::string& db_version) {
    stdfs::remove_all(box.dir / "kit");
    sample::make_kit(box.dir / "kit",
                     {.program_version = program_version, .db_version = db_version, .templates = kit_templates()});
    box.session.wersja_p = program_version;
    box.session.wersja_b = db_version;
}

TEST(EndToEnd, FirstInstallationThenUpgradeWithTheNextKit) {
    Sandbox box;
    box.session.roczek = "2026";
    box.session.cPulpit = "C:\\Pulpit\\";
    box.session.cMenu = "C:\\Menu\\";
    stdfs::create_directories(box.host("Pulpit"));
    stdfs::create_directories(box.host("Menu"));
    // Polish letters in both folders: code page 852 inside, the ANSI code page in the registry.
    const std::string prog = pl("C:\\Biuro Łódź\\Qrv\\"_pl), db = pl("C:\\Księgi\\"_pl);
    // The same folders as host-relative paths, for looking at the sandbox's files.
    const std::string prog_rel = "Biuro Łódź/Qrv", db_rel = "Księgi";
    // The product key gets the session year appended, matching roczek.
    const std::string key = std::string(kProductKey) + "2026";
    FakeForm form;
    form.area = {630, 230};
    form.program = prog;
    // Typed without its trailing backslash, yet baza.dbf must record db with one, so the installer
    // adds it.
    form.database = pl("C:\\Księgi"_pl);

    // The first installation, from the kit of 26.01.060, into folders that do not exist yet.
    use_kit(box, "26.01.060", "026.01.060");
    {
        ui::ScriptedUi ui;
        // One answer for each folder that does not exist yet.
        ui.answer(1).answer(1);  // "Założyć", both folders
        bool koniec = false;
        INSTALUJ_PIERWSZA(box.session, ui, form, koniec);
        ASSERT_TRUE(koniec) << (ui.alarm_texts().empty() ? "" : ui.alarm_texts().back());
        EXPECT_EQ(ui.shown.back().text, pl("Instalacja programu zakończyła się powodzeniem."_pl));
    }
    EXPECT_EQ(field(box.host(prog_rel + "/wersja.dbf"), "QRV"), "26.01.060");
    EXPECT_EQ(field(box.host(prog_rel + "/baza.dbf"), "PATH"), db);
    EXPECT_EQ(field(box.host(db_rel + "/wersja.dbf"), "BAZA"), "026.01.060");
    EXPECT_TRUE(box.has(db_rel + "/install/26.01.060.zip"));
    EXPECT_EQ(registry_text(box, key, "Wersja_Programu"), "26.01.060");
    // The registry holds the folder in code page 1250, converted from the internal 852.
    EXPECT_EQ(registry_text(box, key, "Baza"), text::cp852_to_cp1250(db));

    // The accounting program makes a company in the new database.
    {
        // The company is built in a scratch folder and copied in, leaving the installed database's
        // own wersja.dbf untouched.
        const stdfs::path scratch = box.dir / "accounting";
        sample::make_database(scratch, {.version = "026.01.060", .program_version = "26.01.060",
                                        .companies = {{.number = 1, .version = "026.01.060"}}});
        stdfs::copy(scratch / "install.dbf", box.host(db_rel + "/install.dbf"));
        stdfs::copy(scratch / "firma1", box.host(db_rel + "/firma1"), stdfs::copy_options::recursive);
    }

    // The upgrade with the kit of 26.01.070.
    use_kit(box, "26.01.070", "026.01.070");
    {
        ui::ScriptedUi ui;
        bool koniec = false;
        // The form carries the same program folder into the upgrade.
        form.program = prog;
        INSTALUJ(box.session, ui, form, koniec);
        ASSERT_TRUE(koniec) << (ui.alarm_texts().empty() ? "" : ui.alarm_texts().back());
        EXPECT_EQ(ui.shown.back().text, pl("Instalacja zakończona powodzeniem."_pl));
        // Every progress window opened during the upgrade must be closed by its end.
        EXPECT_EQ(ui.open_progress_windows, 0);
    }
    EXPECT_EQ(field(box.host(prog_rel + "/wersja.dbf"), "QRV"), "26.01.070");
    EXPECT_EQ(field(box.host(prog_rel + "/wersja.dbf"), "ROK"), "2026");
    // DllOk.txt must hold exactly the kit's wk.dbf.
    EXPECT_EQ(box.get(prog_rel + "/DllOk.txt"), box.get("../kit/wk.dbf"));
    EXPECT_EQ(field(box.host(prog_rel + "/baza.dbf"), "PATH"), db);
    EXPECT_EQ(field(box.host(db_rel + "/wersja.dbf"), "BAZA"), "026.01.070");
    EXPECT_EQ(field(box.host(db_rel + "/wersja.dbf"), "OK"), "T");
    EXPECT_EQ(field(box.host(db_rel + "/firma1/wersja.dbf"), "BAZA"), "026.01.070");
    // One copy of the kit: the last one installed.
    EXPECT_EQ(testkit::company::file_names(box.host(db_rel + "/install")), (std::set<std::string>{"26.01.070.zip"}));
    // The archive's metadata names the product.
    EXPECT_EQ(ZIPMETRYKA(box.session, db + "install\\26.01.070.zip"), "QRVVarnisko-QX");
    EXPECT_EQ(registry_text(box, key, "Wersja_Programu"), "26.01.070");
    EXPECT_EQ(registry_text(box, key, "Wersja_Bazy"), "026.01.070");
    EXPECT_EQ(registry_text(box, key, "Program"), text::cp852_to_cp1250(prog));
    // Both shortcuts point at the program in UTF-8, as the .lnk reader reports it, converted from
    // code page 852.
    for (const char* rel : {"Pulpit/Qrv 2026.lnk", "Menu/Varnisko/Qrv-2026/Qrv-2026.lnk"}) {
        SCOPED_TRACE(rel);
        auto shown = testing_lnk::lnkinfo(box.host(rel).string());
        EXPECT_EQ(shown["Local path"], text::cp852_to_utf8(prog + "qrv.exe")) << shown[""];
        EXPECT_EQ(shown["Working directory"], text::cp852_to_utf8(prog));
        EXPECT_EQ(shown["Description"], " Program QRV na rok 2026");
    }
}

}  // namespace
}  // namespace qrv::installer
