/*
 * Tests the installer's time estimate. duration_class picks a speed class from the kit's speed
 * table, and duration_text turns seconds into Polish parts. POKAZ_CZAS and ZAPISZ_PREDKOSC read
 * and write the workstation table "str/nazwy.dbf" of the database. The Estimate fixture builds
 * that table and the kit's "str/speed.dbf" in a sandbox and names the workstation KASA1. A
 * scripted UI records every question shown. Each POKAZ_CZAS or ZAPISZ_PREDKOSC test also checks
 * that no work-area alias is left open after the call.
 */
#include "installer/duration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "lib/screen/scripted_ui.h"

using namespace qrv;
using namespace qrv::literals;
using namespace qrv::installer;
using qrv::testkit::company::Sandbox;
using qrv::testkit::tables::make_table;
using qrv::testkit::tables::read_rows;
using qrv::testkit::tables::Row;
using qrv::testkit::tables::schema;

namespace {

// Copies the literal's view into a std::string, so it compares directly with the UI's recorded
// strings.
std::string pl(std::string_view s) { return std::string(s); }

// Worked cases. Since "25.01.050" leaves 25.01.060 (5) and 25.01.070 (3), so the largest is 5.
// Since "25.01.060" leaves only 25.01.070, giving 3. Since "25.01.070" leaves no row, so the floor
// of 1 applies. The older "24.01.001" takes all three rows. An empty table also gives 1.
TEST(DurationClass, LargestSpeedAboveTheLastUpgradeAtLeastOne) {
    const std::vector<SpeedRow> kit = {{"25.01.040", 2}, {"25.01.060", 5}, {"25.01.070", 3}};
    struct Case {
        const char* since;
        int klasa;
    } cases[] = {
        {"25.01.050", 5},
        {"25.01.060", 3},  // not above itself
        {"25.01.070", 1},
        {"24.01.001", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_class(kit, c.since), c.klasa) << c.since;
    EXPECT_EQ(duration_class({}, "25.01.050"), 1);
}

TEST(DurationText, PartsAboveZeroOnly) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3725.4, "1 godz. 2 min. 5 sek. "},
        {86400, "1 dni "},
        {59.6, "60 sek. "},
        {90061, "1 dni 1 godz. 1 min. 1 sek. "},
        {120, "2 min. "},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

// A database with its workstation table (classes 1 … 5 in fields 4 … 8) and a kit with its speed
// table.
struct Estimate : ::testing::Test {
    Sandbox box;
    ui::ScriptedUi ui;
    // Drive C of the sandbox maps to its host folder, so this database is box.host("baza").
    const std::string baza = "C:\\baza\\";

    // The row POKAZ_CZAS and ZAPISZ_PREDKOSC look for, or add, is the one named after this
    // session's network name.
    void SetUp() override { box.session.nazwa_sieciowa = "KASA1"; }
    // K1 … K5 hold the recorded duration, in seconds, of each class.
    void workstations(const std::vector<Row>& rows) {
        std::filesystem::create_directories(box.host("baza/str"));
        make_table(box.host("baza/str"), "nazwy.dbf",
                   schema("NAZWA C 20; OPIS C 10; DATA D; K1 N 12 2; K2 N 12 2; K3 N 12 2; K4 N 12 2; K5 N 12 2"), rows);
    }
    // Each row gives the speed class of one kit version; duration_class takes the largest above
    // the last upgrade.
    void speeds(const std::vector<Row>& rows) {
        std::filesystem::create_directories(box.dir / "kit" / "str");
        make_table(box.dir / "kit" / "str", "speed.dbf", schema("WERSJA C 9; SPEED N 2"), rows);
    }
    std::vector<Row> stored() { return read_rows(box.host("baza/str/nazwy.dbf")); }
    // The name is padded to the field's 20 characters and the date left empty, so rows compare
    // equal to what the code writes.
    static Row station(const char* name, std::vector<double> durations) {
        Row r{testkit::company::padded(name, 20), testkit::company::padded("", 10), rt::Value(rt::Date())};
        for (double d : durations) r.emplace_back(d);
        return r;
    }
};

// KASA1 already has a row here, so only the missing speed table, and then class 9 (past K5), are
// what keep the estimate silent.
TEST_F(Estimate, GoesOnSilentlyWithoutAnythingToShow) {
    workstations({station("KASA1", {10, 20, 30, 40, 50})});
    EXPECT_TRUE(POKAZ_CZAS(box.session, ui, baza, "25.01.050"));  // no speed table in the kit
    speeds({{"25.01.060", 9.0}});
    EXPECT_TRUE(POKAZ_CZAS(box.session, ui, baza, "25.01.050"));  // a class the table has no field for
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(box.session.workspace.aliases().empty());
}

// The new KASA1 row has zero durations, so there is nothing to estimate from and no question.
TEST_F(Estimate, AddsTheMissingWorkstationRowAndShowsNothing) {
    workstations({station("KASA2", {100, 0, 0, 0, 0})});
    speeds({{"25.01.060", 1.0}});
    EXPECT_TRUE(POKAZ_CZAS(box.session, ui, baza, "25.01.050"));
    EXPECT_TRUE(ui.shown.empty());
    auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0].str(), testkit::company::padded("KASA1", 20).str());
}

// "  KASA1" with leading spaces still matches, so no row is added. Only 25.01.060 lies above
// 25.01.050, giving class 5, whose K5 of 3725.4 s is shown. Answer 1 goes on; 2 or 0 returns
// false.
TEST_F(Estimate, AsksWithTheRecordedDurationOfTheClass) {
    workstations({station("KASA2", {1, 1, 1, 1, 1}), station("  KASA1", {7, 8, 9, 10, 3725.4})});
    speeds({{"25.01.040", 2.0}, {"25.01.060", 5.0}});
    struct Case {
        int answer;
        bool go_on;
    } cases[] = {{1, true}, {2, false}, {0, false}};
    for (const auto& c : cases) {
        // A fresh UI each case, so the single recorded question is that case's own.
        ui::ScriptedUi ui;
        ui.answer(c.answer);
        EXPECT_EQ(POKAZ_CZAS(box.session, ui, baza, "25.01.050"), c.go_on) << c.answer;
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].kind, ui::AlarmKind::Question);
        EXPECT_EQ(ui.shown[0].title, pl("Czas instalacji (wskaźnik=5)"_pl));
        EXPECT_EQ(ui.shown[0].text, pl("Instalacja potrwa w przybliżeniu;1 godz. 2 min. 5 sek. "_pl));
        EXPECT_EQ(ui.shown[0].buttons, (std::vector<std::string>{pl("Potwierdź"_pl), "Zrezygnuj"}));
    }
    EXPECT_EQ(stored().size(), 2u);
}

// The second call must find the row the first one added, so the table stays at two rows. The
// measurement goes only into the K field of the session's class.
TEST_F(Estimate, StoresUnderTheClassOfTheMoment) {
    struct Case {
        int klasa;
        std::vector<double> durations;  // of the new row, classes 1 … 5
    } cases[] = {
        {2, {0, 123.45, 0, 0, 0}},
        {5, {0, 0, 0, 0, 123.45}},
        {1, {123.45, 0, 0, 0, 0}},
        {6, {0, 0, 0, 0, 0}},  // a class past the table's fields stores nothing
    };
    for (const auto& c : cases) {
        workstations({station("KASA2", {1, 1, 1, 1, 1})});
        box.session.klasa_czasu = c.klasa;
        ZAPISZ_PREDKOSC(box.session, 123.45, baza);
        ZAPISZ_PREDKOSC(box.session, 123.45, baza);  // finds the row it added
        auto rows = stored();
        ASSERT_EQ(rows.size(), 2u) << c.klasa;
        EXPECT_EQ(rows[0], station("KASA2", {1, 1, 1, 1, 1})) << c.klasa;
        EXPECT_EQ(rows[1], station("KASA1", c.durations)) << c.klasa;
    }
    EXPECT_TRUE(box.session.workspace.aliases().empty());
}

// The estimate and the measurement are no part of the books: a workstation table the host will not
// let them write loses the row or the measurement, and the upgrade goes on.
TEST_F(Estimate, WorkstationTableTheHostWillNotWriteIsPassedOver) {
    struct Case {
        const char* name;
        const char* station;  // the row already there
        bool estimate;        // POKAZ_CZAS, else ZAPISZ_PREDKOSC
    } cases[] = {
        {"the estimate adding its row", "KASA2", true},
        {"the measurement adding its row", "KASA2", false},
        {"the measurement written into its row", "KASA1", false},
    };
    // Class 1 is known, so the estimate reaches the point of adding KASA1's row before the write
    // is refused.
    speeds({{"25.01.060", 1.0}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workstations({station(c.station, {1, 1, 1, 1, 1})});
        const auto before = box.get("baza/str/nazwy.dbf");
        fs::FaultScope faults;
        // Every change to nazwy.dbf fails with EIO, yet no RuntimeError may escape and the file
        // must stay byte for byte as it was.
        fs::refuse_changes_to(box.host("baza/str/nazwy.dbf").string(), EIO);
        try {
            if (c.estimate)
                EXPECT_TRUE(POKAZ_CZAS(box.session, ui, baza, "25.01.050"));
            else
                ZAPISZ_PREDKOSC(box.session, 123.45, baza);
        } catch (const rt::RuntimeError& e) {
            ADD_FAILURE() << "the upgrade stops on " << e.description;
        }
        EXPECT_TRUE(ui.shown.empty());
        EXPECT_TRUE(box.session.workspace.aliases().empty());
        EXPECT_EQ(box.get("baza/str/nazwy.dbf"), before);
    }
}

// Without nazwy.dbf the measurement creates no table.
TEST_F(Estimate, StoresNothingWithoutTheDatabaseTable) {
    ZAPISZ_PREDKOSC(box.session, 10, baza);
    EXPECT_FALSE(box.has("baza/str/nazwy.dbf"));
    EXPECT_TRUE(box.session.workspace.aliases().empty());
}

}  // namespace
