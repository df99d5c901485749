/*
 * Checks NTX_PUB, which writes the .cdx index of each table in shared_index_catalogue under the
 * database's str, public and pit folders. The fixture builds a database with no companies and
 * opens a progress window whose bar the first test reads. The first test compares each written tag
 * list and each tag's record order with the catalogue and with an independent reader. The second
 * removes or spoils tables and checks which ones are listed missing or failed and which keep their
 * old index. The third rebuilds a second time while a mutation hook checks that no catalogued
 * index is ever absent.
 */
#include "upgrade/shared_indexes.h"

#include <gtest/gtest.h>

#include "testkit/index_walk/index_walk.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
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

// Gathers every .cdx name in the three shared folders as "folder/name", so a set comparison also
// catches an index written where the catalogue names none; the size test keeps a bare ".cdx" out.
std::set<std::string> cdx_files(const Sandbox& b) {
    std::set<std::string> out;
    for (const char* folder : {"str", "public", "pit"})
        for (const auto& name : testkit::company::file_names(b.host(std::string("db/") + folder)))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".cdx") out.insert(std::string(folder) + "/" + name);
    return out;
}

// Drops the last character of the row's folder, so the rest joins host paths with "/" and matches
// the names that cdx_files builds.
std::string host_folder(const SharedIndexRow& r) { return std::string(r.folder.substr(0, r.folder.size() - 1)); }

struct SharedIndexes : ::testing::Test {
    Sandbox b;
    ui::ScriptedUi ui;
    std::unique_ptr<ui::ProgressWindow> win;
    void SetUp() override {
        make_database(b, {.companies = {}});
        win = ui.PREPARE_INS(ui.make_window(), "x");
    }
    // Field 4 of the first fpit record reads 99 where the payment sums did not run and 50 where
    // they did, as the expectations below show.
    double fpit_paid() {
        return testkit::company::snapshot(b.host("db/public/fpit.dbf")).records.at(0).values.at(4).num();
    }
};

TEST_F(SharedIndexes, EveryCatalogueRowAndNothingElse) {
    // The true last argument goes with fpit staying at 99 at the end of this test, so the sums are
    // left out.
    const SharedIndexOutcome out = NTX_PUB(b.session, ui, kDb, true);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.missing.empty());
    std::set<std::string> expected;
    std::vector<testkit::TagWalk> walks;
    std::vector<std::vector<std::uint32_t>> ours;
    // Each catalogue row's index must hold the row's tags in order, with the names upper-cased
    // through upper852 and the keys as written; each tag's record order, as the engine walks it,
    // is kept for the comparison with the reader.
    for (const auto& r : shared_index_catalogue()) {
        SCOPED_TRACE(std::string(r.row.table));
        expected.insert(host_folder(r) + "/" + std::string(r.row.table) + ".cdx");
        const stdfs::path dir = b.host("db/" + host_folder(r));
        const stdfs::path cdx = dir / (std::string(r.row.table) + ".cdx");
        std::vector<std::pair<std::string, std::string>> tags;
        for (const auto& t : r.row.tags()) tags.push_back({text::upper852(t.name), std::string(t.key)});
        ASSERT_EQ(testkit::company::cdx_tags(cdx), tags);
        for (const auto& t : tags) {
            walks.push_back({cdx, t.first});
            ours.push_back(testkit::engine_order(dir / (std::string(r.row.table) + ".dbf"), cdx, t.first));
        }
    }
    // 43 distinct index paths, and cdx_files must find exactly these, none extra and none lacking.
    EXPECT_EQ(expected.size(), 43u);
    EXPECT_EQ(cdx_files(b), expected);
    // reader_order walks all collected tags in one call and must return one order per walk in the
    // same sequence, so theirs[i] lines up with ours[i].
    const auto theirs = testkit::reader_order(b.dir.path(), walks);
    ASSERT_EQ(theirs.size(), walks.size()) << "the reader walked every tag";
    for (std::size_t i = 0; i < walks.size(); ++i) EXPECT_EQ(theirs[i], ours[i]) << walks[i].cdx << " " << walks[i].tag;

    // The index phase is the last one on the bar; its total and count are held at these exact
    // values.
    const auto& phase = ui.bar().phases.back();
    EXPECT_EQ(phase.captions.front(), std::string("Tworzenie indeksów..."_pl));
    EXPECT_DOUBLE_EQ(phase.total, 15);
    EXPECT_DOUBLE_EQ(phase.count, 18);
    EXPECT_DOUBLE_EQ(fpit_paid(), 99.0) << "the sums are not asked for";
}

TEST_F(SharedIndexes, MissingTablesArePassedOverAndAFailedOneKeepsItsIndex) {
    struct Case {
        const char* label;
        std::vector<std::string> remove;
        const char* broken;  // a table made anew without the fields its keys read
        std::vector<std::string> missing;
        std::vector<SharedIndexOutcome::Failure> failed;
        bool sums;
    };
    const Case cases[] = {
        {"no wzorce and no z52_rok", {"str/wzorce.dbf", "public/z52_rok.dbf"}, nullptr, {}, {}, true},
        {"a z52_rok that cannot be indexed does not count", {}, "z52_rok.dbf", {}, {}, true},
        {"a missing own", {"public/own.dbf"}, nullptr, {"C:\\db\\public\\own.dbf"}, {}, true},
        {"a missing reference table", {"str/gus_d.dbf"}, nullptr, {"C:\\db\\str\\gus_d.dbf"}, {}, true},
        {"a missing payment table: nothing to sum", {"public/pit_zap.dbf"}, nullptr, {"C:\\db\\public\\pit_zap.dbf"}, {}, false},
        {"an own that cannot be indexed",
         {},
         "own.dbf",
         {},
         {{"C:\\db\\public\\own.dbf", std::string("Nie można utworzyć indeksu lpp: "_pl)}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox fresh;
        make_database(fresh, {.companies = {}});
        for (const auto& rel : c.remove) stdfs::remove(fresh.host("db/" + rel));
        // Both broken cases name public tables, so the replacement is written into public.
        if (c.broken) testkit::tables::make_table(fresh.host("db/public"), c.broken, testkit::tables::schema("X C 2"));
        const SharedIndexOutcome out = NTX_PUB(fresh.session, ui, kDb, false);
        // Aliases opened by NTX_PUB are closed again even when tables are missing or fail.
        EXPECT_TRUE(fresh.session.workspace.aliases().empty());
        EXPECT_EQ(out.missing, c.missing);
        ASSERT_EQ(out.failed.size(), c.failed.size());
        for (std::size_t i = 0; i < c.failed.size(); ++i) {
            EXPECT_EQ(out.failed[i].table, c.failed[i].table);
            // rfind(prefix, 0) == 0 is a starts-with check: the cause opens with the fixed text,
            // and the next check requires more text after it.
            EXPECT_EQ(out.failed[i].cause.rfind(c.failed[i].cause, 0), 0u) << out.failed[i].cause;
            EXPECT_GT(out.failed[i].cause.size(), c.failed[i].cause.size()) << "the engine's own reason follows";
        }
        EXPECT_TRUE(out.sums_failed.empty());
        // Every table that is there has its index; one that could not be indexed keeps the old one.
        for (const auto& r : shared_index_catalogue()) {
            const std::string rel = "db/" + host_folder(r) + "/" + std::string(r.row.table);
            if (!fresh.has(rel + ".dbf")) {
                EXPECT_FALSE(fresh.has(rel + ".cdx")) << rel;
                continue;
            }
            // Only a counted row's index is held to its old content; the case list shows that a
            // broken z52_rok produces no failure entry.
            if (c.broken && std::string(r.row.table) + ".dbf" == c.broken) {
                if (r.counted) {
                    EXPECT_EQ(fresh.get(rel + ".cdx"), "stary indeks") << rel;
                }
                continue;
            }
            EXPECT_TRUE(fresh.has(rel + ".cdx")) << rel;
        }
        EXPECT_FALSE(fresh.has("db/pit/pit.cdx"));
        // fpit shows whether the sums ran: 50 when they did, 99 when a missing pit_zap.dbf or a
        // failed own.dbf kept them from running.
        if (fresh.has("db/public/fpit.dbf")) {
            EXPECT_DOUBLE_EQ(testkit::company::snapshot(fresh.host("db/public/fpit.dbf")).records.at(0).values.at(4).num(),
                             c.sums ? 50.0 : 99.0);
        }
    }
}

TEST_F(SharedIndexes, NoTableIsWithoutAnIndexWhileTheyAreRebuilt) {
    ASSERT_TRUE(NTX_PUB(b.session, ui, kDb, true).ok());
    std::vector<std::string> indexes;
    for (const auto& r : shared_index_catalogue())
        indexes.push_back("db/" + host_folder(r) + "/" + std::string(r.row.table) + ".cdx");
    fs::FaultScope faults;
    long checks = 0;
    // The hook fires on each file mutation of the second run and asserts that every catalogued
    // index exists at that moment, so an index removed before its replacement is written fails
    // here.
    fs::set_mutation_hook([&](const char*, const std::string&) {
        ++checks;
        for (const auto& rel : indexes) ASSERT_TRUE(b.has(rel)) << rel << " at mutation " << checks;
    });
    ASSERT_TRUE(NTX_PUB(b.session, ui, kDb, true).ok());
    // More checks than there are index files shows that the hook was actually exercised during the
    // rebuild.
    EXPECT_GT(checks, 43);
}

}  // namespace
}  // namespace qrv::upgrade
