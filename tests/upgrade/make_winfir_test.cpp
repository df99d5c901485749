#include "upgrade/make_winfir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "lib/files/files.h"
#include "lib/tables/catalogue.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "testkit/company/company.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using namespace qrv::literals;
using testkit::company::Sandbox;
using testkit::company::file_names;
namespace stdfs = std::filesystem;

using testkit::company::folder_contents;

std::vector<std::string> numbers_called() {
    std::vector<std::string> out;
    for (const auto& c : chain_calls()) out.push_back(c.number);
    return out;
}

struct Company : ::testing::Test {
    Sandbox b;
    RunContext run{",AT,"};
    void SetUp() override {
        chain_calls().clear();
        b.session.wersja_b = "026.01.070";
        stdfs::create_directories(b.host("db/str"));
        testkit::tables::make_table(b.host("db/str"), "dane.dbf",
                                    testkit::tables::schema("NAZWA C 12; KWOTA N 12 2; OPIS M; NOWE N 3"));
    }
    void upgrade(const std::string& db_version, int nr = 1) {
        MAKE_WINFIR(b.session, run, test_chain(), kDb + "firma" + std::to_string(nr) + "\\", kProg, kDb, db_version);
    }
    // The upgrade of company 1 fails, naming the file (a path below the database folder) and the
    // host's error number.
    // description: the failure's, when given.
    void expect_failure(const std::string& db_version, const std::string& file, int os_code,
                        const std::string& description = {}) {
        try {
            upgrade(db_version);
            ADD_FAILURE() << "the company went through";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.filename, kDb + file);
            EXPECT_EQ(e.osCode, os_code);
            if (!description.empty()) {
                EXPECT_EQ(e.description, description);
            }
        }
    }
};

TEST_F(Company, ChainStartsAboveTheCompanyVersion) {
    struct Case {
        const char* company;
        const char* database;
        const char* first_step;  // "" for none
        const char* wersja;      // what every step is given, and the record after the floor rule
    };
    const Case cases[] = {
        {"026.01.040", "026.01.040", "041", "026.01.040"},
        {"026.01.069", "026.01.001", "070", "026.01.069"},
        {"022.05.010", "026.01.010", "012", "026.01.010"},  // the floor rule lifts it to the database
        {"022.05.010", "022.09.001", "001", "022.05.010"},  // a database below the floor: no lift
        {"026.01.070", "026.01.040", "", "026.01.070"},
        {"026.02.001", "026.01.040", "", "026.02.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.company) + " in " + c.database);
        chain_calls().clear();
        fixture::make_company(b, {1, c.company});
        upgrade(c.database);
        auto calls = numbers_called();
        if (std::string(c.first_step).empty()) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(version_of(b, "db/firma1/"), c.wersja);
            EXPECT_TRUE(b.has("db/firma1/bak/stary.tmp")) << "a company up to date is not touched";
            continue;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.first_step);
        EXPECT_EQ(calls.back(), "070");
        for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LT(calls[i - 1], calls[i]);
        for (const auto& call : chain_calls()) EXPECT_EQ(call.wersja, c.wersja);
        EXPECT_EQ(version_of(b, "db/firma1/"), "026.01.070");
        EXPECT_TRUE(file_names(b.host("db/firma1/bak")).empty());
        stdfs::remove_all(b.host("db/firma1"));
    }
}

// A run killed between a step's stamp and the removal of its note leaves the note; the next run
// takes it away, though it has nothing else to do for the company. The note of a step still to
// come is the step's.
TEST_F(Company, NoteOfAStampedStepGoesWithTheNextRun) {
    const CompanyStep chain[] = {{"070", test_chain().chain.back().run, "mtua.070"}};
    for (const char* version : {"026.01.070", "026.01.069"}) {
        SCOPED_TRACE(version);
        fixture::make_company(b, {1, version});
        b.put("db/firma1/mtua.070", "3:12345");
        MAKE_WINFIR(b.session, run, {chain, {}}, kDb + "firma1\\", kProg, kDb, "026.01.070");
        EXPECT_EQ(b.has("db/firma1/mtua.070"), std::string(version) == "026.01.069");
        stdfs::remove_all(b.host("db/firma1"));
    }
}

// A company listed without a folder, or with a folder that is no company's, is passed over; one
// that lost a key table, or whose version record cannot be read, fails naming the table and why,
// and nothing of it is touched.
TEST_F(Company, KeyTablesDecideBetweenPassedOverAndFailed) {
    struct Case {
        const char* label;
        std::vector<const char*> removed;  // "" removes the whole folder
        const char* description;           // nullptr: passed over
        const char* filename;
        int os_code;
    };
    const Case cases[] = {
        {"no folder", {""}, nullptr, "", 0},
        {"a folder without any key table", {"wersja.dbf", "firma.dbf", "ks_dok.dbf"}, nullptr, "", 0},
        {"no wersja.dbf", {"wersja.dbf"}, "Brak tabeli", "C:\\db\\firma1\\wersja.dbf", 2},
        {"no firma.dbf", {"firma.dbf"}, "Brak tabeli", "C:\\db\\firma1\\firma.dbf", 2},
        {"no ks_dok.dbf", {"ks_dok.dbf"}, "Brak tabeli", "C:\\db\\firma1\\ks_dok.dbf", 2},
        {"neither firma.dbf nor ks_dok.dbf", {"firma.dbf", "ks_dok.dbf"}, "Brak tabeli",
         "C:\\db\\firma1\\firma.dbf", 2},
        {"a damaged wersja.dbf", {}, "Corruption detected: wrong record length", "C:\\db\\firma1\\wersja.dbf", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fixture::make_company(b, {1, "026.01.040"});
        b.put("db/firma1/ins_raport.txt", "r");
        if (c.removed.empty()) testkit::tables::damage_header(b.host("db/firma1/wersja.dbf"));
        for (const char* f : c.removed) stdfs::remove_all(b.host("db/firma1") / f);
        std::map<std::string, std::string> before;
        if (stdfs::exists(b.host("db/firma1"))) before = folder_contents(b.host("db/firma1"));
        chain_calls().clear();
        if (!c.description) {
            EXPECT_NO_THROW(upgrade("026.01.040"));
        } else {
            try {
                upgrade("026.01.040");
                ADD_FAILURE() << "passed over";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.description, c.description);
                EXPECT_EQ(e.filename, c.filename);
                if (c.os_code >= 0) {
                    EXPECT_EQ(e.osCode, c.os_code);
                }
            }
        }
        EXPECT_TRUE(chain_calls().empty());
        if (stdfs::exists(b.host("db/firma1"))) {
            EXPECT_EQ(folder_contents(b.host("db/firma1")), before);
        }
        stdfs::remove_all(b.host("db/firma1"));
    }
}

TEST_F(Company, ScratchFoldersEmptiedUnlessMarked) {
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        fixture::make_company(b, {1, "026.01.068"});
        b.put("db/firma1/bak/k/x.dbf", "x");
        b.put("db/firma1/ins_raport.txt", "r");
        if (marked) b.put("db/firma1/bak/w51.txt", "");
        upgrade("026.01.068");
        EXPECT_FALSE(b.has("db/firma1/ins_raport.txt"));
        EXPECT_EQ(b.has("db/firma1/bak/stary.tmp"), marked);
        EXPECT_EQ(b.has("db/firma1/bak/k/x.dbf"), marked);
        stdfs::remove_all(b.host("db/firma1"));
    }
}

TEST_F(Company, AFailingStepStopsTheChainWithTheStampsBeforeIt) {
    fixture::make_company(b, {1, "026.01.040", true, true});
    EXPECT_THROW(upgrade("026.01.040"), rt::RuntimeError);
    EXPECT_EQ(numbers_called().back(), "048");
    EXPECT_EQ(version_of(b, "db/firma1/"), "026.01.046");
    EXPECT_TRUE(b.session.workspace.aliases().empty());
}

// Company 1 at 026.01.068 with a rebuilt "dane.dbf" staged in "bak\" whose swap was written down but
// not carried out.
void company_with_a_swap_staged_in_scratch(Sandbox& b) {
    fixture::make_company(b, {1, "026.01.068"});
    testkit::tables::make_table(b.host("db/firma1/bak"), "adane.dbf",
                                testkit::tables::schema("NAZWA C 12; KWOTA N 10 2; OPIS M; NOWE N 3"),
                                {{"Nowy", 1.0, "memo", 5.0}});
    b.put("db/firma1/dane.dbf.~sw", kDb + "firma1\\bak\\adane.dbf\n1");
}

TEST_F(Company, UnfinishedSwapIsCompletedBeforeScratchIsEmptied) {
    company_with_a_swap_staged_in_scratch(b);
    upgrade("026.01.068");
    const auto rows = testkit::tables::read_rows(b.host("db/firma1/dane.dbf"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2].str(), "memo");
    EXPECT_FALSE(b.has("db/firma1/dane.dbf.~sw"));
}

// A folder whose swap notes the host will not list may hold one: the company fails saying that the
// folder could not be read (no swap was looked at, so none is said to have failed), naming it and
// the host's error number, before its chain and before "bak\" is emptied, and the next run carries
// the swap out.
TEST_F(Company, SwapNotesThatCannotBeListedFailTheCompany) {
    company_with_a_swap_staged_in_scratch(b);
    {
        fs::FaultScope faults;
        fs::refuse_for_good(fs::Op::List, 1, EIO);
        expect_failure("026.01.068", "firma1\\", EIO, std::string("Nie można odczytać katalogu"_pl));
        ASSERT_TRUE(fs::refused_for_good());
        EXPECT_EQ(stdfs::path(fs::refused_for_good()->host).filename(), "firma1");
    }
    EXPECT_TRUE(numbers_called().empty());
    EXPECT_TRUE(b.has("db/firma1/bak/adane.dbf"));
    upgrade("026.01.068");
    EXPECT_EQ(testkit::tables::read_rows(b.host("db/firma1/dane.dbf")).at(0)[2].str(), "memo");
    EXPECT_FALSE(b.has("db/firma1/dane.dbf.~sw"));
}

TEST_F(Company, MissingExchangeRateIndexIsRebuilt) {
    fixture::make_company(b, {1, "026.01.068"});
    testkit::tables::make_table(b.host("db/str"), "euro.dbf", testkit::tables::schema("DATA D; USD N 10 4"),
                                {{rt::Date::from_ymd(2026, 1, 2), 4.0}});
    upgrade("026.01.070");
    EXPECT_EQ(testkit::company::cdx_tags(b.host("db/str/euro.cdx")),
              (std::vector<std::pair<std::string, std::string>>{{"DAT", "dtos(data)"}}));
}

TEST_F(Company, OldCompanyIsReindexedWholeWithTheExtraTags) {
    for (int klasa : {2, 7}) {
        SCOPED_TRACE(klasa);
        b.session.klasa_czasu = klasa;
        testkit::company::make_company(b.host("db/firma1"), 3);
        fixture::make_company(b, {1, "013.01.001"});
        testkit::tables::make_table(b.host("db/firma1"), "ksef_nip.dbf", testkit::tables::schema("NIP C 10"),
                                    {{"2"}, {"1"}});
        // With the fields both of its catalogue tags read.
        testkit::tables::make_table(b.host("db/firma1"), "ks_dok.dbf",
                                    testkit::tables::schema("LPP C 10; TM C 1; DATAK D"),
                                    {{"0000000001", "K", rt::Date::from_ymd(2013, 1, 2)}});
        b.put("db/firma1/ksef_nip.cdx", "stary");
        b.put("db/firma1/rob1.tmp", "x");
        static const lib::CatalogueRow extra[] = {{"ksef_nip", true, {{{"nip", "nip"}}}},
                                                  {"ksef_bzs", true, {{{"lpf", "lppf"}, {"lpp", "lpp"}}}}};
        MAKE_WINFIR(b.session, run, {test_chain().chain, extra}, kDb + "firma1\\", kProg, kDb, "013.01.001");
        EXPECT_EQ(numbers_called().front(), "001");
        EXPECT_EQ(b.session.klasa_czasu, std::max(klasa, 5));
        EXPECT_FALSE(b.has("db/firma1/rob1.tmp"));
        EXPECT_EQ(testkit::company::cdx_tags(b.host("db/firma1/ksef_nip.cdx")),
                  (std::vector<std::pair<std::string, std::string>>{{"NIP", "nip"}}));
        EXPECT_FALSE(b.has("db/firma1/ksef_bzs.cdx"));
        EXPECT_EQ(testkit::company::cdx_tags(b.host("db/firma1/ks_dok.cdx")),
                  (std::vector<std::pair<std::string, std::string>>{{"LPP", "lpp"}, {"DAT", "tm+dtos(datak)"}}));
        stdfs::remove_all(b.host("db/firma1"));
        chain_calls().clear();
    }
}

// The re-index done, its note the host will not let go: the company fails, naming the note and the
// host's error number, rather than leave a note that claims a re-index under way; the next run,
// the disk willing, re-indexes it again and takes the note away.
TEST_F(Company, ReindexNoteThatCannotBeTakenAwayFailsTheCompany) {
    testkit::company::make_company(b.host("db/firma1"), 3);
    fixture::make_company(b, {1, "013.01.001"});
    testkit::tables::make_table(b.host("db/firma1"), "ks_dok.dbf", testkit::tables::schema("LPP C 10; TM C 1; DATAK D"),
                                {{"0000000001", "K", rt::Date::from_ymd(2013, 1, 2)}});
    const std::string note = b.host("db/firma1/indeksy_w_toku.txt").string();
    {
        fs::FaultScope faults;
        fs::set_change_hook([&](fs::Op, const char* op, const std::string& host) {
            if (host == note && std::string_view(op) == "erase") fs::refuse_changes_to(host, EIO);
        });
        expect_failure("013.01.001", "firma1\\indeksy_w_toku.txt", EIO);
    }
    EXPECT_TRUE(b.has("db/firma1/indeksy_w_toku.txt"));
    upgrade("013.01.001");
    EXPECT_FALSE(b.has("db/firma1/indeksy_w_toku.txt"));
}

}  // namespace
}  // namespace qrv::upgrade
