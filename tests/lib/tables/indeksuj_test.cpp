/*
 * Tests for INDEKSUJ, which builds one index file for each table in the company catalogue inside a
 * sandbox company folder. The first test checks the tag names and keys in catalogue order. It
 * compares, tag by tag, the record order the engine reads against an independent reader and
 * against an external dump tool. It also checks that left-over work files are removed, the ok
 * flags in ntx.dbf, and that a second run writes identical bytes. The other tests cover tables the
 * company lacks, a table whose key cannot be built, a missing ntx.dbf and a table the host refuses
 * to read. Every test, and every case within a test, starts from a fresh Company.
 */
#include <gtest/gtest.h>

#include "testkit/index_walk/index_walk.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tables/catalogue.h"
#include "lib/tables/indeksuj.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/table/workspace.h"
#include "testkit/company/company.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"

namespace qrv::lib {
namespace {

using testkit::company::cdx_tags;
using testkit::company::make_company;
using testkit::company::Sandbox;
using testkit::company::snapshot;
namespace stdfs = std::filesystem;

// Turns the catalogue's backslash-separated table path into a host-relative one, so "a\\b" becomes
// "a/b" and can be joined under the sandbox folder.
std::string host_rel(const CatalogueRow& row) {
    std::string rel(row.table);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

// The cast through unsigned char keeps bytes above 127 from reaching std::toupper as negative
// values, which would be undefined.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A fresh sandbox with firma1 filled by make_company. folder() gives the Windows-style path that
// INDEKSUJ takes, and ok_flags() reads the second field of each ntx.dbf record as a logical, in
// file order.
struct Company {
    Sandbox b;
    Company() { make_company(b.host("firma1")); }
    std::string folder() const { return Sandbox::win("firma1/"); }
    std::vector<bool> ok_flags() const {
        std::vector<bool> out;
        for (const auto& r : snapshot(b.host("firma1/ntx.dbf")).records) out.push_back(r.values[1].logical());
        return out;
    }
};

TEST(Indeksuj, BuildsTheWholeCatalogueAsTheReaderWalksIt) {
    Company c;
    // Left-overs: an index of a table outside the catalogue, the work files, an old client index.
    for (const char* f : {"ksef_bs.cdx", "dsto.dbf", "dsto.lpp", "st_dd.dbf", "ppk_tree.dbf", "p_wyp1.dbf", "wpu.dbf",
                          "wp.dbf", "wh.dbf", "whw.dbf", "klient/klient.cdx"})
        c.b.put(std::string("firma1/") + f, "stale");
    // The run must close every alias it opened and must never pause to retry, even though the
    // folder holds stale files.
    ASSERT_TRUE(INDEKSUJ(c.b.session, c.folder()));
    EXPECT_TRUE(c.b.session.workspace.aliases().empty());
    EXPECT_TRUE(c.b.pauser.pauses.empty());

    std::vector<testkit::TagWalk> walks;
    std::vector<std::vector<std::uint32_t>> ours;
    int tags = 0;
    for (const auto& row : company_catalogue()) {
        SCOPED_TRACE(std::string(row.table));
        const stdfs::path dbf = c.b.host("firma1/" + host_rel(row) + ".dbf");
        const stdfs::path cdx = c.b.host("firma1/" + host_rel(row) + ".cdx");
        // ASSERT ends the test at the first missing index instead of piling up follow-on failures.
        ASSERT_TRUE(stdfs::exists(cdx));
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& t : row.tags()) expected.emplace_back(upper(t.name), std::string(t.key));
        EXPECT_EQ(cdx_tags(cdx), expected) << "tags in catalogue order";
        for (const auto& t : row.tags()) {
            walks.push_back({cdx, upper(t.name)});
            // The engine's order for each tag is stored at the same position as its walk, so the
            // reader's results further on can be compared index by index.
            ours.push_back(testkit::engine_order(dbf, cdx, upper(t.name)));
            ++tags;
        }
    }
    // Pins the total number of tags across the catalogue, so adding or removing a tag there means
    // changing this count.
    EXPECT_EQ(tags, 259);
    const auto theirs = testkit::reader_order(c.b.dir.path(), walks);
    ASSERT_EQ(theirs.size(), walks.size()) << "the reader walked every tag";
    for (std::size_t i = 0; i < walks.size(); ++i) {
        EXPECT_EQ(theirs[i], ours[i]) << walks[i].cdx << " " << walks[i].tag;
        // Every tag walk must give six record numbers.
        EXPECT_EQ(ours[i].size(), 6u);
    }

    // The tool itself agrees with the loop above, here on the descending key.
    {
        const stdfs::path cdx = c.b.host("firma1/p_hour.cdx");
        // Each output line of the tool ends with a record number after its last space; the loop
        // below parses that number, and std::stoul skips the trailing newline.
        FILE* p = ::popen(("/usr/bin/index_dump --type=char " + cdx.string() + " RMC").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<std::uint32_t> tool;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            tool.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(line.find_last_of(' ') + 1))));
        }
        ::pclose(p);
        EXPECT_EQ(tool, testkit::engine_order(c.b.host("firma1/p_hour.dbf"), cdx, "RMC"));
    }

    // klient/klient.cdx is left out of this absence check, unlike the other stale files.
    for (const char* f : {"ksef_bs.cdx", "dsto.dbf", "dsto.lpp", "st_dd.dbf", "ppk_tree.dbf", "p_wyp1.dbf", "wpu.dbf",
                          "wp.dbf", "wh.dbf", "whw.dbf"})
        EXPECT_FALSE(c.b.has(std::string("firma1/") + f)) << f;
    EXPECT_EQ(c.ok_flags(), (std::vector<bool>{true, false, true})) << "a deleted record keeps its flag";

    // A second run writes the same index files.
    std::map<std::string, std::string> first;
    // The dereference relies on every index having been asserted to exist above.
    for (const auto& row : company_catalogue()) first[host_rel(row)] = *c.b.get("firma1/" + host_rel(row) + ".cdx");
    ASSERT_TRUE(INDEKSUJ(c.b.session, c.folder()));
    for (const auto& row : company_catalogue())
        EXPECT_EQ(c.b.get("firma1/" + host_rel(row) + ".cdx"), first[host_rel(row)]) << row.table;
}

// Table-driven. A case's result and ok flags are checked only when it does not throw.
TEST(Indeksuj, MissingTablesFailedRebuildsAndNoNtx) {
    struct Case {
        const char* label;
        std::vector<std::string> remove;  // host paths under the company folder
        bool break_st_gn;                 // st_gn without the field its key needs, after a first whole run
        bool result;
        std::vector<bool> ok;
        bool throws;
    };
    const Case cases[] = {
        {"tables the company lacks are no failure", {"sld_buff.dbf", "p_ald.dbf", "tabele.dbf"}, false, true,
         {true, false, true}, false},
        {"a table whose index cannot be built: the flags of the first run go false", {}, true, false,
         {false, false, false}, false},
        {"no ntx.dbf: the run ends with a run-time error after the rebuild", {"ntx.dbf"}, false, false, {}, true},
        {"no ntx.dbf and a failed rebuild: the same error", {"ntx.dbf"}, true, false, {}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        Company c;
        // A first whole run sets the flags to true and indexes st_gn before it is broken, so the
        // case can see those flags go false.
        if (k.break_st_gn) {
            ASSERT_TRUE(INDEKSUJ(c.b.session, c.folder()));
            ASSERT_EQ(c.ok_flags(), (std::vector<bool>{true, false, true}));
        }
        for (const auto& r : k.remove) stdfs::remove(c.b.host("firma1/" + r));
        if (k.break_st_gn) {
            stdfs::remove(c.b.host("firma1/st_gn.dbf"));
            // The new st_gn holds only an INNE field, so the key its catalogue tag needs cannot be
            // evaluated.
            testkit::tables::make_table(c.b.host("firma1"), "st_gn.dbf", testkit::tables::schema("INNE C 4"), {{"x"}});
        }
        if (k.throws) {
            EXPECT_THROW(INDEKSUJ(c.b.session, c.folder()), rt::RuntimeError);
        } else {
            EXPECT_EQ(INDEKSUJ(c.b.session, c.folder()), k.result);
            EXPECT_EQ(c.ok_flags(), k.ok);
        }
        // Every alias is closed even on the path that throws.
        EXPECT_TRUE(c.b.session.workspace.aliases().empty());
        for (const auto& r : k.remove) {
            // Drops ".dbf" (4 characters), so "p_ald.dbf" becomes "p_ald.cdx".
            std::string cdx = r.substr(0, r.size() - 4) + ".cdx";
            EXPECT_FALSE(c.b.has("firma1/" + cdx)) << "nothing is created for " << r;
        }
        // Every other table got its index all the same, the last row included.
        EXPECT_TRUE(c.b.has("firma1/wspolnik.cdx"));
        EXPECT_TRUE(c.b.has("firma1/p_hour.cdx"));
        if (!k.break_st_gn) {
            EXPECT_EQ(cdx_tags(c.b.host("firma1/st_gn.cdx")).size(), 1u);
        }
    }
}

// A table the host will not let be looked at may well be the company's: it is no table the company
// lacks, its index is not made, and the re-index fails naming it with the host's number.
TEST(Indeksuj, ATableThatCannotBeLookedAtFailsTheReindexNamingIt) {
    Company c;
    fs::FaultScope faults;
    // Reads of v_inne.dbf fail with EIO, so the table exists but cannot be inspected.
    fs::refuse_reads_of(c.b.host("firma1/v_inne.dbf").string(), EIO);
    // Receives the first error the run met, for the checks below.
    rt::RuntimeError first("");
    EXPECT_FALSE(INDEKSUJ(c.b.session, c.folder(), &first));
    EXPECT_EQ(first.filename, Sandbox::win("firma1/v_inne.dbf"));
    EXPECT_EQ(first.osCode, EIO);
    EXPECT_EQ(first.genCode, rt::kGenRead);
    // Because one table failed, every flag is false, not only the flag for that table.
    EXPECT_EQ(c.ok_flags(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(c.b.has("firma1/wspolnik.cdx")) << "every other table gets its index";
}

}  // namespace
}  // namespace qrv::lib
