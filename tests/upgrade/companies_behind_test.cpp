#include "upgrade/companies_behind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "upgrade/make_winfir.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

// Whether a company is behind is judged as the company's own upgrade judges it, and without a
// write: the floor rule lifts a company older than "023.01.001" only in its run, a re-index still to
// be done keeps a company at the kit's version behind, and a damaged company is one the run has to
// fail and report. The upgrade of the same folder afterwards works on it, fails it or passes it by,
// as the look told.
TEST(CompaniesBehind, OneCompanyIsBehindWhereItsUpgradeWouldWorkOnItOrFailIt) {
    enum class Damage { none, header, cut, no_record, no_version_table, no_key_table };
    enum class Upgrade { passes_by, works, fails };
    struct Case {
        const char* label;
        const char* company;   // "" lists it without a folder
        const char* database;  // the database's version handed to the judgement
        bool reindex_note;
        Damage damage;
        bool behind;
        Upgrade upgrade;
    };
    const Case cases[] = {
        {"below the kit's version", "026.01.040", "026.01.070", false, Damage::none, true, Upgrade::works},
        {"at the kit's version", "026.01.070", "026.01.070", false, Damage::none, false, Upgrade::passes_by},
        {"above the kit's version", "026.01.080", "026.01.070", false, Damage::none, false, Upgrade::passes_by},
        {"older than the floor, in a database past it", "022.05.010", "026.01.070", false, Damage::none, false,
         Upgrade::passes_by},
        {"older than the floor, in a database below it", "022.05.010", "022.09.001", false, Damage::none, true,
         Upgrade::works},
        {"at the kit's version with its re-index still to be done", "026.01.070", "026.01.070", true, Damage::none, true,
         Upgrade::works},
        {"listed without a folder", "", "026.01.070", false, Damage::none, false, Upgrade::passes_by},
        {"a folder without any key table", "026.01.040", "026.01.070", false, Damage::no_key_table, false,
         Upgrade::passes_by},
        {"with a version record whose header is damaged", "026.01.070", "026.01.070", false, Damage::header, true,
         Upgrade::fails},
        {"with a version record cut to 20 bytes", "026.01.070", "026.01.070", false, Damage::cut, true, Upgrade::fails},
        {"with a version record without a record", "026.01.070", "026.01.070", false, Damage::no_record, false,
         Upgrade::passes_by},
        {"without its version record", "026.01.070", "026.01.070", false, Damage::no_version_table, true,
         Upgrade::fails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.session.wersja_b = "026.01.070";
        chain_calls().clear();
        const bool folder = *c.company != '\0';
        make_company(b, {.nr = 1, .baza = folder ? c.company : "026.01.040", .folder = folder});
        const stdfs::path record = b.host("db/firma1/wersja.dbf");
        if (c.reindex_note) b.put("db/firma1/" + std::string(kReindexNote), "026.01.040\r\n");
        switch (c.damage) {
            case Damage::none: break;
            case Damage::header: testkit::tables::damage_header(record); break;
            case Damage::cut: stdfs::resize_file(record, 20); break;
            case Damage::no_record:
                stdfs::remove(record);
                testkit::tables::make_table(b.host("db/firma1"), "wersja.dbf",
                                            testkit::tables::schema("BAZA C 10; NR N 5 2; WARIANT C 3"));
                break;
            case Damage::no_version_table: stdfs::remove(record); break;
            case Damage::no_key_table:
                for (const char* key : {"wersja.dbf", "firma.dbf", "ks_dok.dbf"}) stdfs::remove(b.host("db/firma1") / key);
                break;
        }
        const auto before = testkit::company::folder_contents(b.host("db/firma1"));
        EXPECT_EQ(company_behind(b.session, kDb + "firma1\\", c.database), c.behind);
        EXPECT_EQ(testkit::company::folder_contents(b.host("db/firma1")), before);
        EXPECT_TRUE(b.session.workspace.aliases().empty()) << "every table it opened is closed";

        // The floor rule's record aside, a company passed by keeps its folder as it was.
        auto without_record = [&b] {
            auto files = testkit::company::folder_contents(b.host("db/firma1"));
            files.erase("wersja.dbf");
            return files;
        };
        const auto kept = without_record();
        stdfs::create_directories(b.host("db/str"));
        testkit::tables::make_table(b.host("db/str"), "dane.dbf",
                                    testkit::tables::schema("NAZWA C 12; KWOTA N 12 2; OPIS M; NOWE N 3"));
        RunContext run{","};
        Upgrade done = Upgrade::passes_by;
        try {
            MAKE_WINFIR(b.session, run, test_chain(), kDb + "firma1\\", kProg, kDb, c.database);
            if (!chain_calls().empty() || without_record() != kept) done = Upgrade::works;
        } catch (const rt::RuntimeError& e) {
            // Failed on the record before any work, or failed in a work it began (the re-index of
            // this small folder).
            done = e.filename == kDb + "firma1\\wersja.dbf" ? Upgrade::fails : Upgrade::works;
        }
        EXPECT_EQ(done, c.upgrade);
        lib::CLOSEALL(b.session);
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
