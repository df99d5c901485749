// The run over a sample database from the sample-kit builders, with the company steps of the
// steps layer: the shared catalogue's keys meet the declared shared tables, and every company ends
// at the kit's version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/screen/scripted_ui.h"
#include "steps/ksef.h"
#include "steps/steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "upgrade/shared_indexes.h"
#include "upgrade/upgrade_run.h"

namespace qrv::upgrade {
namespace {

using testkit::company::Sandbox;
namespace sample = testkit::sample;
namespace stdfs = std::filesystem;

// Turns each ksef table with tags into a catalogue row named by the file minus its last four
// characters; tags beyond the row's slots are dropped.
std::vector<lib::CatalogueRow> ksef_rows() {
    std::vector<lib::CatalogueRow> out;
    for (const auto& t : steps::ksef_tables()) {
        if (t.tags.empty()) continue;
        lib::CatalogueRow row{t.file.substr(0, t.file.size() - 4), true, {}};
        std::copy_n(t.tags.begin(), std::min(t.tags.size(), row.tag_slots.size()), row.tag_slots.begin());
        out.push_back(row);
    }
    return out;
}

TEST(SampleRun, EveryCompanyAtTheKitsVersionAndTheWholeSharedCatalogue) {
    Sandbox b;
    // The session's versions name the target that every company must reach.
    b.session.wersja_b = "026.01.070";
    b.session.wersja_p = "26.01.070";
    sample::make_kit(b.dir / "kit");
    // Companies start below, between and at the target version, the third needing no raise.
    sample::make_database(b.host("db"), {.version = "026.01.040",
                                         .ok = false,
                                         .companies = {{.number = 1, .version = "026.01.040"},
                                                       {.number = 2, .version = "026.01.058"},
                                                       {.number = 3, .version = "026.01.070"}}});
    stdfs::create_directories(b.host("prog"));
    // The ksef rows go in as extra catalogue rows beside the company chain.
    const auto extra = ksef_rows();
    ui::ScriptedUi ui;
    std::unique_ptr<ui::ProgressWindow> win;
    const std::string result = UPGRADE_NOWEJ_BAZY(b.session, ui, {steps::company_chain(), extra}, ui.make_window(),
                                                  "C:\\prog\\", "C:\\db\\", "026.01.040", win);
    // "00" is success; a failing run prints the database's ins_raport.txt.
    EXPECT_EQ(result, "00") << (b.get("db/public/ins_raport.txt").value_or(""));
    for (int nr : {1, 2, 3}) {
        const auto rec = testkit::company::snapshot(b.host("db/firma" + std::to_string(nr) + "/wersja.dbf"));
        // A company's version is the first field of the first record of its wersja.dbf.
        EXPECT_EQ(rec.records.at(0).values.at(0).str(), "026.01.070") << nr;
    }
    for (const auto& r : shared_index_catalogue()) {
        // The catalogue folder's last character is dropped before it is joined into a path.
        const std::string folder(r.folder.substr(0, r.folder.size() - 1));
        // Optional tables that the sample lacks need no index; every other listed table must have
        // its .cdx.
        if (r.row.only_when_present && !b.has("db/" + folder + "/" + std::string(r.row.table) + ".dbf")) continue;
        EXPECT_TRUE(b.has("db/" + folder + "/" + std::string(r.row.table) + ".cdx")) << r.row.table;
    }
}

}  // namespace
}  // namespace qrv::upgrade
