#include "upgrade/companies_behind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "upgrade/make_winfir.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

// Whether a company is behind is judged as the company's own upgrade judges it, and without a
// write: the floor rule lifts a company older than "023.01.001" only in its run, and a re-index
// still to be done keeps a company at the kit's version behind.
TEST(CompaniesBehind, OneCompanyIsBehindWhereItsUpgradeWouldWorkOnIt) {
    struct Case {
        const char* label;
        const char* company;   // "" lists it without a folder
        const char* database;  // the database's version handed to the judgement
        bool reindex_note;
        bool damaged_record;
        bool behind;
    };
    const Case cases[] = {
        {"below the kit's version", "026.01.040", "026.01.070", false, false, true},
        {"at the kit's version", "026.01.070", "026.01.070", false, false, false},
        {"above the kit's version", "026.01.080", "026.01.070", false, false, false},
        {"older than the floor, in a database past it", "022.05.010", "026.01.070", false, false, false},
        {"older than the floor, in a database below it", "022.05.010", "022.09.001", false, false, true},
        {"at the kit's version with its re-index still to be done", "026.01.070", "026.01.070", true, false, true},
        {"listed without a folder", "", "026.01.070", false, false, false},
        {"with a version record that cannot be read", "026.01.040", "026.01.070", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.session.wersja_b = "026.01.070";
        const bool folder = *c.company != '\0';
        make_company(b, {.nr = 1, .baza = folder ? c.company : "026.01.040", .folder = folder});
        if (c.reindex_note) b.put("db/firma1/" + std::string(kReindexNote), "026.01.040\r\n");
        if (c.damaged_record) testkit::tables::damage_header(b.host("db/firma1/wersja.dbf"));
        const auto before = testkit::company::folder_contents(b.host("db/firma1"));
        EXPECT_EQ(company_behind(b.session, kDb + "firma1\\", c.database), c.behind);
        EXPECT_EQ(testkit::company::folder_contents(b.host("db/firma1")), before);
        EXPECT_TRUE(b.session.workspace.aliases().empty()) << "every table it opened is closed";
    }
}

// The database is behind when one company of "install.dbf" is; a record the office deleted, a
// company listed without its folder and an "install.dbf" that cannot be read leave nothing to do.
TEST(CompaniesBehind, DatabaseIsBehindWhenOneListedCompanyIs) {
    struct Case {
        const char* label;
        std::vector<CompanySpec> companies;
        std::vector<std::uint32_t> deleted;  // records of "install.dbf" marked deleted
        bool damaged_list;
        bool behind;
    };
    const Case cases[] = {
        {"every company at the kit's version", {{1, "026.01.070"}, {2, "026.01.070"}}, {}, false, false},
        {"the last one below it", {{1, "026.01.070"}, {2, "026.01.070"}, {3, "026.01.040"}}, {}, false, true},
        {"the one below deleted from the list", {{1, "026.01.070"}, {2, "026.01.040"}}, {2}, false, false},
        {"the one below listed without its folder",
         {{1, "026.01.070"}, {.nr = 2, .baza = "026.01.040", .folder = false}}, {}, false, false},
        {"an unreadable list", {{1, "026.01.040"}}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.session.wersja_b = "026.01.070";
        make_database(b, {.baza = "026.01.070", .ok = "T", .companies = c.companies});
        if (!c.deleted.empty()) {
            std::vector<testkit::tables::Row> rows;
            for (const CompanySpec& company : c.companies) rows.push_back({static_cast<double>(company.nr)});
            stdfs::remove(b.host("db/install.dbf"));
            testkit::tables::make_table(b.host("db"), "install.dbf", testkit::tables::schema("NR N 4; NAZWA C 10"),
                                        rows, c.deleted);
        }
        if (c.damaged_list) testkit::tables::damage_header(b.host("db/install.dbf"));
        b.session.settings.deleted = false;
        EXPECT_EQ(any_company_behind(b.session, kDb, "026.01.070"), c.behind);
        EXPECT_TRUE(b.session.workspace.aliases().empty());
        EXPECT_FALSE(b.session.settings.deleted) << "the setting of deleted records is given back";
    }
}

}  // namespace
}  // namespace qrv::upgrade
