/*
 * Each test builds a Company at the version just below one of steps 003, 005, 006, 012 and 013,
 * writes only the tables and fields that step reads, and calls the step through the chain. The
 * results are checked as dumped fields joined by "|", the index tags the step leaves, and the
 * version record's stamp. Where a step acts only under some settings, a case table runs the same
 * data under each setting and states the outcome it expects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "company_tables.h"
#include "platform/runtime/error.h"
#include "step_fixture.h"

namespace qrv::steps::test {
namespace {

using testkit::company::cdx_tags;
using testkit::company::file_names;
using Lines = std::vector<std::string>;
using Tags = std::vector<std::pair<std::string, std::string>>;
namespace stdfs = std::filesystem;

rt::Value day(int y, int m, int d) { return rt::Value(rt::Date::from_ymd(y, m, d)); }

TEST(Step003, KsefRulesFieldsAndTheRecentPeriods) {
    struct Case {
        const char* v_inne_at;  // the version whose structure v_inne has
        std::size_t fields;     // before
    };
    // v_inne is written once with the 13-field structure of version 026.01.002 and once with the
    // current 15-field one; both must end the same.
    for (const Case& k : {Case{"026.01.002", 13}, Case{"", 15}}) {
        SCOPED_TRACE(k.fields);
        Company c("026.01.001", "001");
        // After the step, the first firma record's KSEF_RULES reads 202604 and the second keeps
        // 202502.
        write_table(c.host(""), "firma", declared("firma"), {{{"KSEF_RULES", "202501"}}, {{"KSEF_RULES", "202502"}}});
        const auto v_inne = declared("v_inne", k.v_inne_at);
        ASSERT_EQ(v_inne.size(), k.fields);
        write_table(c.host(""), "v_inne", v_inne, {{{"RMC", "202601"}, {"TYP", "A"}}});
        // Of these rows only 202010 and 202512 survive; the 202009 row, the blank-RMC row and the
        // 202601 row are gone.
        write_table(c.host(""), "v_jpkd", declared("v_jpkd"),
                    {{{"RMC", "202009"}, {"NRK", "1"}}, {{"RMC", "202010"}, {"NRK", "2"}}, {{"NRK", "3"}},
                     {{"RMC", "202512"}, {"NRK", "4"}}, {{"RMC", "202601"}, {"NRK", "5"}}},
                    {5});
        // Its only row, from 201912, leaves the table empty.
        write_table(c.host(""), "v7_jpk", declared("v7_jpk"), {{{"RMC", "201912"}, {"NRK", "1"}}});
        write_table(c.host(""), "v_jpke", declared("v_jpke"),
                    {{{"GRUPA", "A"}, {"RMC", "202011"}, {"NRK", "7"}, {"DATA_DOK", day(2020, 11, 3)}}});
        // The templates carry a field the company's tables lack.
        auto newer = [](const char* t) {
            auto s = declared(t);
            s.push_back({"NOWE", 'C', 2, 0});
            return s;
        };
        // The dump of v_jpkd below reads the template's NOWE field, empty, so the company's table
        // must take the template structure.
        for (const char* t : {"v_jpke", "v_jpkd", "v7_jpk"}) write_table(c.str(""), t, newer(t), {});

        EXPECT_EQ(c.call("003", "026.01.001"), "026.01.003");
        EXPECT_EQ(dump(c.host("firma.dbf"), {"ksef_rules"}), (Lines{"202604", "202502"}));
        EXPECT_EQ(dump(c.host("v_inne.dbf"), {"rmc", "nr_ksef", "ksef_serw"}), (Lines{"202601||"}));
        EXPECT_EQ(dump(c.host("v_jpkd.dbf"), {"rmc", "nrk", "nowe"}), (Lines{"202010|2|", "202512|4|"}));
        EXPECT_EQ(dump(c.host("v7_jpk.dbf"), {"rmc"}), Lines{});
        EXPECT_EQ(dump(c.host("v_jpke.dbf"), {"grupa", "rmc", "nrk", "data_dok"}), (Lines{"A|202011|7|20201103"}));
        EXPECT_EQ(cdx_tags(c.host("v_inne.cdx")), (Tags{{"RMC", "rmc+typ"}}));
        EXPECT_EQ(cdx_tags(c.host("v_jpkd.cdx")), (Tags{{"RMC", "rmc+nrk"}}));
        EXPECT_EQ(cdx_tags(c.host("v_jpke.cdx")), (Tags{{"RMC", "grupa+rmc+nrk+dtos(data_dok)"}, {"KAS", "kas"}}));
        EXPECT_EQ(cdx_tags(c.host("v7_jpk.cdx")), (Tags{{"RMC", "rmc+nrk"}}));
        // The step must leave no work files in the program's temp folder.
        EXPECT_TRUE(file_names(c.b.host("prog/temp")).empty());
        EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.003"), std::string("003")));
    }
}

// Each partner is GZUS, PRZ52 and P52 in, then P52 expected after banding.
TEST(Step005, PartnerAmountsByBand) {
    struct Partner {
        const char* gzus;
        double prz52, p52, after;
    };
    // With GZUS "T", PRZ52 up to 60000 gives 5537.18, above it up to 300000 gives 9228.64, and
    // above that 16611.55. A zero PRZ52 keeps P52 at 100, a zero P52 stays 0, and GZUS "N" is
    // untouched.
    const Partner partners[] = {
        {"T", 60000, 100, 5537.18},     {"T", 60000.01, 100, 9228.64}, {"T", 300000, 100, 9228.64},
        {"T", 300000.01, 100, 16611.55}, {"T", 0, 100, 100},            {"T", 60000, 0, 0},
        {"N", 60000, 100, 100},
    };
    struct Case {
        const char* ryczalt;
        bool banded;
    };
    // Only an uppercase "R" bands; lowercase "r" and blank keep every P52 as written.
    for (const Case& k : {Case{"R", true}, Case{"r", false}, Case{" ", false}}) {
        SCOPED_TRACE(k.ryczalt);
        Company c("026.01.003", "003");
        write_table(c.host(""), "firma", declared("firma"), {{{"RYCZALT", k.ryczalt}, {"KSEF_SERW", "E"}}});
        std::vector<Named> rows;
        Lines expected;
        for (const Partner& p : partners) {
            rows.push_back({{"GZUS", p.gzus}, {"PRZ52", p.prz52}, {"P52", p.p52}});
            // The expected text goes through rt::Value so it is formatted as dump formats the
            // field.
            expected.push_back(rt::Value(k.banded ? p.after : p.p52).to_text());
        }
        write_table(c.host(""), "wspolnik", declared("wspolnik"), rows);
        EXPECT_EQ(c.call("005", "026.01.003"), "026.01.005");
        EXPECT_EQ(dump(c.host("wspolnik.dbf"), {"p52"}), expected);
        // KSEF_SERW "E" becomes "P" whether or not the company is banded.
        EXPECT_EQ(dump(c.host("firma.dbf"), {"ksef_serw"}), Lines{"P"});
    }
}

// No wspolnik table is written: a flat-rate company throws and stays at 003, while any other is
// stamped 005.
TEST(Step005, WithoutPartnersOnlyAFlatRateCompanyFails) {
    for (const char* ryczalt : {"R", "N"}) {
        Company c("026.01.003", "003");
        write_table(c.host(""), "firma", declared("firma"), {{{"RYCZALT", ryczalt}}});
        if (std::string(ryczalt) == "R") {
            EXPECT_THROW(c.call("005", "026.01.003"), rt::RuntimeError);
            EXPECT_EQ(c.stamp().first, "026.01.003");
        } else {
            EXPECT_EQ(c.call("005", "026.01.003"), "026.01.005");
            EXPECT_EQ(c.stamp().first, "026.01.005");
        }
        EXPECT_TRUE(c.b.session.workspace.aliases().empty()) << "a failed step closes what it opened";
    }
}

TEST(Step006, MethodFieldAddedOnce) {
    // firma is written once with the 026.01.005 structure and once with the current one.
    for (const char* at : {"026.01.005", ""}) {
        Company c("026.01.005", "005");
        write_table(c.host(""), "firma", declared("firma", at), {{{"NR", 1}}});
        const std::string before = *c.b.get("db/f1/firma.dbf");
        EXPECT_EQ(c.call("006", "026.01.005"), "026.01.006");
        const auto after = declared("firma");
        EXPECT_EQ(testkit::company::snapshot(c.host("firma.dbf")).structure, after);
        // When firma already has the current structure, the step must leave its file byte for byte
        // as it was.
        if (!*at) {
            EXPECT_EQ(*c.b.get("db/f1/firma.dbf"), before);
        }
        EXPECT_EQ(dump(c.host("firma.dbf"), {"nr", "metoda_zd"}), Lines{"1|0"});
    }
}

// A refund gets one appended RF line unless it already has an RF line whose KAS is not "T".
TEST(Step012, RefundLinesGiven) {
    Company c("026.01.007", "007");
    write_table(c.host(""), "ks_ref", declared("ks_ref"),
                {{{"LPP", "R1"}, {"NETTO", 100.0}, {"BRUTTO", 108.0}, {"VAT", 8.0}},
                 {{"LPP", "R2"}},
                 {{"LPP", "R3"}, {"NETTO", 10.0}, {"BRUTTO", 10.8}, {"VAT", 0.8}},
                 {{"LPP", "R4"}},
                 {{"LPP", "R5"}},
                 {{"LPP", "R6"}, {"NETTO", 1.0}},
                 {{"LPP", "R6"}, {"NETTO", 2.0}}});
    // Every line is marked KOR "N".
    auto line = [](const char* plik, const char* lpp_g, const char* kas) {
        return Named{{"PLIK", plik}, {"LPP_G", lpp_g}, {"KAS", kas}, {"KOR", "N"}};
    };
    write_table(c.host(""), "vat_ptu", declared("vat_ptu"),
                {line("RX", "R1", "N"), line("RF", "R2", "T"), line("RF", "R2", "N"), line("RF", "R3", "T"),
                 line("RF", "R3", "T"), line("RF", "R4", "N"), line("RF", "R4", "T"), line("RF", "R5", " "),
                 line("RF", "R5", "T")});
    EXPECT_EQ(c.call("012", "026.01.007"), "026.01.012");
    const Lines after = dump(c.host("vat_ptu.dbf"), {"plik", "lpp_g", "lpp", "p1", "kn", "kb", "kv", "p2", "kas", "kor"});
    // The nine lines written plus three appended, for R1 (only an RX line), R3 (only "T" lines)
    // and R6 (no lines). R6 takes the first of its two ks_ref records, NETTO 1.
    ASSERT_EQ(after.size(), 12u);
    EXPECT_EQ(Lines(after.begin() + 9, after.end()),
              (Lines{"RF|R1|| 8|100|108|8| 8|N|N", "RF|R3|| 8|10|10.8|0.8| 8|N|N", "RF|R6|| 8|1|0|0| 8|N|N"}));
    EXPECT_EQ(cdx_tags(c.host("vat_ptu.cdx")), (Tags{{"LPG", "plik+lpp_g+kor"}, {"KAS", "kas"}}));
}

TEST(Step013, PurchaseTotalsOfNonFlatRateCompanies) {
    struct Case {
        const char* ryczalt;
        std::size_t oss_size;
        bool changes;
    };
    // The expected KWOTA3 is KWOTA1+KWOTA2 for purchases ("P"): 123 and 3, though "D" in P35 gives
    // 0. The 0.01 already there is kept, and the sale ("S") stays 0.
    const Named docs[] = {
        {{"TK", "P"}, {"KWOTA1", 100.0}, {"KWOTA2", 23.0}},
        {{"TK", "P"}, {"P35", "D"}, {"KWOTA1", 100.0}, {"KWOTA2", 23.0}},
        {{"TK", "P"}, {"P35", "X"}, {"KWOTA1", 1.0}, {"KWOTA2", 2.0}},
        {{"TK", "P"}, {"KWOTA1", 100.0}, {"KWOTA2", 23.0}, {"KWOTA3", 0.01}},
        {{"TK", "S"}, {"KWOTA1", 100.0}, {"KWOTA2", 23.0}},
    };
    // Only the blank-RYCZALT case, with a 2001-byte v_oss, changes the totals.
    for (const Case& k : {Case{" ", 2001, true}, Case{"N", 2000, false}, Case{"r", 2001, false}, Case{"R", 5000, false}}) {
        SCOPED_TRACE(std::string(k.ryczalt) + " " + std::to_string(k.oss_size));
        Company c("026.01.012", "012");
        write_table(c.host(""), "firma", declared("firma"), {{{"RYCZALT", k.ryczalt}}});
        write_table(c.host(""), "ks_dok", declared("ks_dok"), std::vector<Named>(std::begin(docs), std::end(docs)));
        // v_oss.dbf is written as raw bytes of the case's length, not as a table.
        c.b.put("db/f1/v_oss.dbf", std::string(k.oss_size, 'x'));
        EXPECT_EQ(c.call("013", "026.01.012"), "026.01.013");
        EXPECT_EQ(dump(c.host("ks_dok.dbf"), {"kwota3"}),
                  k.changes ? (Lines{"123", "0", "3", "0.01", "0"}) : (Lines{"0", "0", "0", "0.01", "0"}));
        // ks_dok.cdx exists afterwards only in the case where the totals change.
        EXPECT_EQ(c.b.has("db/f1/ks_dok.cdx"), k.changes);
        EXPECT_EQ(c.stamp().first, "026.01.013");
    }
}

}  // namespace
}  // namespace qrv::steps::test
