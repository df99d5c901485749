// The folder checks and the duration records on a kit and a database as the samples build them.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/duration.h"
#include "installer/folder_checks.h"
#include "lib/screen/scripted_ui.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"

using namespace qrv;
using namespace qrv::literals;
using namespace qrv::installer;
using qrv::testkit::company::Sandbox;

namespace {

// Lists every entry under dir, at any depth, as its path relative to dir, a colon and its size in
// bytes (0 for anything that is not a regular file). Two equal lists therefore mean the same names
// and sizes, not the same contents.
std::vector<std::string> tree(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string() + ":" +
                      std::to_string(e.is_regular_file() ? e.file_size() : 0));
    // Directory iteration has no set order, so the list is sorted to make two walks of the same
    // tree compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SampleKit, DiskTestLeavesTheDatabaseAsItWas) {
    Sandbox box;
    testkit::sample::make_database(box.host("baza"));
    const auto before = tree(box.host("baza"));
    ui::ScriptedUi ui;
    // SA_BLEDY on the sample database must return false, and the tree check after it catches any
    // file it created, removed or resized.
    EXPECT_FALSE(SA_BLEDY(box.session, ui, "C:\\baza\\", "B"));
    EXPECT_EQ(tree(box.host("baza")), before);
}

TEST(SampleKit, DurationRecordedThenEstimated) {
    Sandbox box;
    testkit::sample::make_kit(box.dir / "kit");
    testkit::sample::make_database(box.host("baza"));
    box.session.nazwa_sieciowa = "KASA1";
    const std::string baza = "C:\\baza\\";
    {
        ui::ScriptedUi ui;
        // With no row recorded yet, POKAZ_CZAS still returns true but shows nothing.
        EXPECT_TRUE(POKAZ_CZAS(box.session, ui, baza, "26.01.040"));  // no row yet: added, nothing shown
        EXPECT_TRUE(ui.shown.empty());
    }
    box.session.klasa_czasu = 3;  // the kit's class of an upgrade past 26.01.060
    ZAPISZ_PREDKOSC(box.session, 615.2, baza);
    ui::ScriptedUi ui;
    // Queues the scripted answer for the one message POKAZ_CZAS is expected to show.
    ui.answer(1);
    EXPECT_TRUE(POKAZ_CZAS(box.session, ui, baza, "26.01.040"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, std::string("Czas instalacji (wskaźnik=3)"_pl));
    // The estimate agrees with the 615.2 recorded above read as seconds: 10 × 60 + 15 = 615.
    EXPECT_EQ(ui.shown[0].text, std::string("Instalacja potrwa w przybliżeniu;10 min. 15 sek. "_pl));
}

}  // namespace
