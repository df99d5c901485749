// Every step of the chain from 003 to 030 over a generated company: run again on its own output it
// changes nothing (018 exchanges its two settings back), and every index file they build walks in
// an independent reader in the order of our engine.
#include <gtest/gtest.h>

#include "testkit/index_walk/index_walk.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "company_tables.h"
#include "platform/table/workspace.h"
#include "step_fixture.h"
#include "steps/frame.h"

namespace qrv::steps::test {
namespace {

using testkit::company::cdx_tags;
using testkit::company::snapshot;
using testkit::company::Snapshot;
namespace stdfs = std::filesystem;

// The steps in the order both tests run them; the second test applies all of them one after
// another to one company.
const char* const kSteps[] = {"003", "005", "006", "007", "012", "013", "015", "016",
                              "017", "018", "023", "024", "025", "027", "029", "030"};

// What a step stamps: step 016 stamps 017's version.
std::string stamped(std::string_view number) { return version_of(number == "016" ? "017" : number); }

// Each step runs on a company generated at the previous step's version, then runs again on that
// output; the second output must match the first table for table.
TEST(Rerun, EachStepOnItsOwnOutputChangesNothing) {
    for (const char* number : kSteps) {
        SCOPED_TRACE(number);
        const std::string prev = previous(number);
        Generated g(prev);
        const auto before = tables_in(g.c.host(""));
        ASSERT_EQ(g.c.call(number, version_of(prev)), stamped(number));
        auto once = tables_in(g.c.host(""));
        // Puts the version record back to what it held before the first call, so the second call
        // starts from the same stamp and differs from the first only in the tables it finds.
        g.c.version(version_of(prev), prev);
        ASSERT_EQ(g.c.call(number, version_of(prev)), stamped(number));
        auto twice = tables_in(g.c.host(""));
        // Step 018 exchanges two settings in ksef_p, so a second run restores the original: the
        // table must differ after one run and match after two. It is then dropped from both maps
        // so the loop below compares only the other tables.
        if (std::string(number) == "018") {
            EXPECT_EQ(twice.at("ksef_p.dbf"), before.at("ksef_p.dbf")) << "exchanged back";
            EXPECT_NE(once.at("ksef_p.dbf"), before.at("ksef_p.dbf"));
            once.erase("ksef_p.dbf");
            twice.erase("ksef_p.dbf");
        }
        for (const auto& [name, snap] : once) EXPECT_EQ(twice.at(name), snap) << name;
        // The loop above checks only the tables of the first run, so the sizes catch a table that
        // appears only after the second.
        EXPECT_EQ(twice.size(), once.size());
    }
}

// Our engine's order for each tag is taken one at a time, while the independent reader walks every
// tag in one batch; the results line up by index with walks.
TEST(Rerun, IndexesOfTheStepsWalkInAnIndependentReader) {
    Generated g("001");
    // Every step is given "026.01.001" as the company version.
    for (const char* number : kSteps) ASSERT_EQ(g.c.call(number, "026.01.001"), stamped(number));
    std::vector<testkit::TagWalk> walks;
    std::vector<std::vector<std::uint32_t>> ours;
    for (const auto& e : stdfs::directory_iterator(g.c.host(""))) {
        if (e.path().extension() != ".cdx") continue;
        const stdfs::path dbf = stdfs::path(e.path()).replace_extension(".dbf");
        const Snapshot table = snapshot(dbf);
        for (const auto& [tag, key] : cdx_tags(e.path())) {
            // A key that is exactly one field's name (the key upper-cased, matched to the name)
            // walks as 'N' when that field is a date or a number; for example "d_dost" on a D
            // field gives 'N'. Any other key, expressions included, walks as 'C'.
            char type = 'C';
            for (const auto& f : table.structure)
                if (f.name.size() == key.size() &&
                    std::equal(key.begin(), key.end(), f.name.begin(), [](char a, char b) { return std::toupper(a) == b; }))
                    type = f.type == 'D' || f.type == 'N' ? 'N' : 'C';
            walks.push_back({e.path(), tag, type});
            ours.push_back(testkit::engine_order(dbf, e.path(), tag));
        }
    }
    // More than 20 tags, so a walk that finds almost no index files fails here.
    ASSERT_GT(walks.size(), 20u);
    const auto theirs = testkit::reader_order(g.c.b.dir.path(), walks);
    ASSERT_EQ(theirs.size(), walks.size()) << "the reader walked every tag";
    for (std::size_t i = 0; i < walks.size(); ++i)
        EXPECT_EQ(theirs[i], ours[i]) << walks[i].cdx.filename() << " " << walks[i].tag;
}

}  // namespace
}  // namespace qrv::steps::test
