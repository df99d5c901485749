// The upgrade module's data routines that no installation flow calls.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "lib/engine/engine_setup.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "testkit/company/sandbox.h"
#include "upgrade/module_routines.h"

namespace qrv::upgrade {
namespace {

namespace tk = testkit::tables;
using testkit::company::Sandbox;
using rt::Date;
using rt::Value;

// Builds the dates of the case tables below from year, month and day.
Date ymd(int y, int m, int d) { return Date::from_ymd(y, m, d); }

// Gives each test its own sandbox; tables are written to its host folder and opened in its
// session.
class Module : public ::testing::Test {
protected:
    Sandbox box;
    // Works only because box is declared first, so it is built before this reference binds to it.
    Session& s = box.session;
    std::filesystem::path dir = box.host();

    void SetUp() override { std::filesystem::create_directories(dir); }
    // Opens a table of dir exclusively unless shared is set, and returns its work area so the test
    // can position or index it.
    table::WorkArea& open(const char* file, const char* alias, bool shared = false) {
        return s.workspace.use(dir / file, alias, {.shared = shared});
    }
};

// --- PACKUJ and USUN_VZ ---

TEST_F(Module, PackujPacksAtOnceOrGivesUpSilentlyAfterSixAttempts) {
    // Three records, one of them marked deleted, so a pack that succeeds leaves two.
    tk::make_table(dir, "t.dbf", tk::schema("A C 3"), {{"a"}, {"b"}, {"c"}}, {2});
    open("t.dbf", "t");
    PACKUJ(s);
    EXPECT_EQ(s.workspace.select("t").reccount(), 2u);
    EXPECT_TRUE(box.pauser.pauses.empty());
    s.workspace.close_all();

    // A shared open cannot be packed: six attempts, 0.2 s between them, nothing raised.
    tk::make_table(dir, "u.dbf", tk::schema("A C 3"), {{"a"}, {"b"}}, {1});
    open("u.dbf", "u", true);
    EXPECT_NO_THROW(PACKUJ(s));
    // Six attempts leave five gaps, each recorded as 20, which the comment above puts at 0.2 s.
    EXPECT_EQ(box.pauser.pauses, (std::vector<int>{20, 20, 20, 20, 20}));
    EXPECT_EQ(s.workspace.select("u").reccount(), 2u);
}

TEST_F(Module, UsunVzMarksItsVatLinesAndDeletesTheRecord) {
    // Record 1 is the document removed; record 2 has a VAT line of its own that must stay blank.
    tk::make_table(dir, "vz.dbf", tk::schema("LPP C 10"), {{"A000000001"}, {"A000000002"}});
    tk::make_table(dir, "vat_ptu.dbf", tk::schema("PLIK C 2;LPP_G C 10;KOR C 1;KAS C 1"),
                   {{"VZ", "A000000001", "N", " "},
                    {"VZ", "A000000001", "T", " "},
                    {"VZ", "A000000001", "N", " "},
                    {"KS", "A000000001", "N", " "},
                    {"VZ", "A000000002", "N", " "}});
    auto& ptu = open("vat_ptu.dbf", "ptu");
    // Only the VZ rows of the current document with KOR N get T, as the expected column shows: the
    // KOR T row, the KS row and the other document's row stay blank.
    ptu.ord_create(dir / "vat_ptu.cdx", "lpg", "plik+lpp_g+kor");
    auto& vz = open("vz.dbf", "vz");
    vz.go_to(1);
    // The routine leaves vz current whatever was selected before the call.
    s.workspace.select("ptu");  // another area selected before the call
    USUN_VZ(s);
    EXPECT_EQ(s.workspace.current()->alias(), "vz");
    EXPECT_TRUE(vz.deleted());
    std::vector<std::string> kas;
    ptu.ord_set_focus("");
    for (ptu.go_top(); !ptu.eof(); ptu.skip()) kas.push_back(ptu.value("kas").str());
    EXPECT_EQ(kas, (std::vector<std::string>{"T", " ", "T", " ", " "}));

    // A record without VAT lines is still deleted.
    s.workspace.select("ptu").ord_set_focus("lpg");
    tk::make_table(dir, "none.dbf", tk::schema("LPP C 10"), {{"B000000009"}});
    s.workspace.close("vz");
    // Another file is opened under the same alias because the routine works on the area called vz.
    open("none.dbf", "vz").go_to(1);
    USUN_VZ(s);
    EXPECT_TRUE(s.workspace.select("vz").deleted());
}

// --- OBLICZ_DE_MINIMIS ---

TEST(DeMinimis, GuardsAndWorkedExamples) {
    // The rate enters as a percent, and column and row are read only when fixed is false.
    struct Case {
        double amount, instalment, rate;
        Date data;
        int column, row;
        bool fixed;
        double expected;
    } cases[] = {
        {100000, 25, 5, ymd(2016, 3, 1), 2, 1, false, 180.8205},
        {100000, 30, 5, ymd(2016, 3, 1), 2, 1, false, 145.2644},
        {100000, 25, 5, ymd(2016, 3, 1), 2, 1, true, 376.2636},
        {100000, 25, 5, ymd(2008, 6, 30), 2, 1, false, 0},
        {9.99, 25, 5, ymd(2016, 3, 1), 2, 1, false, 0},
        {100000, 0.5, 5, ymd(2016, 3, 1), 2, 1, false, 0},
        {100000, 25, 0.99, ymd(2016, 3, 1), 2, 1, false, 0},
        {100000, 25, 5, Date(), 2, 1, false, 0},
        // The date is looked at first: before it, amounts that are no number give no aid either.
        {NAN, 25, 5, ymd(2008, 6, 30), 2, 1, false, 0},
        {100000, NAN, INFINITY, ymd(2008, 6, 30), 2, 1, false, 0},
    };
    // Each zero row trips one guard: a date just before the earliest one given aid in the next
    // test, an amount of 9.99, an instalment of 0.5, a rate of 0.99, or an empty date.
    for (const Case& c : cases) {
        const double got = OBLICZ_DE_MINIMIS(c.amount, c.instalment, c.rate, c.data, Value(c.column), Value(c.row),
                                             Value(c.fixed));
        EXPECT_NEAR(got, c.expected, 0.0001) << c.amount << " " << c.instalment << " " << c.data.dtos();
    }
}

TEST(DeMinimis, BaseRateInForceOnTheDateAndSingleInstalment) {
    // One instalment of the whole amount: X - amount * rate * d, with d = 1 / (1 + base + 0.04).
    auto single = [](double base) {
        // Single-instalment aid is the discounted interest rounded to cents minus its exact value:
        // with base 0.0642, 5000/1.1042 ≈ 4528.1652 rounds to 4528.17, giving about 0.0048.
        const double d = 1 / (1 + base + 0.04);
        return std::round(100000 * 0.05 * d * 100) / 100 - 100000 * 0.05 * d;
    };
    // Rate 5 enters as 0.05 and the fixed margin as 0.04; the base depends on the date, 0.0642
    // here and 0.0183 below, and max clips a negative rounding gain to zero.
    EXPECT_NEAR(OBLICZ_DE_MINIMIS(100000, 100, 5, ymd(2008, 7, 1), Value(), Value(), Value(true)),
                std::max(single(0.0642), 0.0), 1e-9);
    EXPECT_NEAR(OBLICZ_DE_MINIMIS(100000, 150, 5, ymd(2016, 2, 15), Value(), Value(), Value(true)),
                std::max(single(0.0183), 0.0), 1e-9);
    // Rate and amount at the same figure: the aid of a single instalment is never negative.
    EXPECT_GE(OBLICZ_DE_MINIMIS(100000, 100, 5, ymd(2020, 1, 1), Value(1), Value(5), Value(false)), 0);
}

TEST(DeMinimis, DamagedArgumentsAreClearErrors) {
    const Date d = ymd(2016, 3, 1);
    // Each case damages one argument; a NaN amount raises an error here, while before the cut-off
    // date it gave 0 because the date is checked first.
    struct Case {
        double amount;
        Value column, row, fixed;
    } cases[] = {
        {100000, Value(4), Value(1), Value(false)},  {100000, Value(2), Value(0), Value(false)},
        {100000, Value(2), Value(6), Value(false)},  {100000, Value("2"), Value(1), Value(false)},
        {100000, Value(1.5), Value(1), Value(false)}, {100000, Value(2), Value(1), Value("F")},
        {NAN, Value(2), Value(1), Value(false)},     {INFINITY, Value(2), Value(1), Value(true)},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(OBLICZ_DE_MINIMIS(c.amount, 25, 5, d, c.column, c.row, c.fixed), rt::RuntimeError);
    }
    // With a fixed margin the row and column are not read.
    EXPECT_NO_THROW(OBLICZ_DE_MINIMIS(100000, 25, 5, d, Value("x"), Value(), Value(true)));
}

// --- USTAL_ZATRUDNIENIE ---

class Employment : public Module {
protected:
    // Two tags: ppp keys on lpp_p+sort, and other keys on x, which the restore test puts in focus.
    void periods(const std::vector<tk::Row>& rows) {
        tk::make_table(dir, "p_pa.dbf", tk::schema("LPP_P C 10;SORT C 3;P5 D;P6 D;X C 1"), rows);
        auto& pa = open("p_pa.dbf", "pa");
        pa.ord_create(dir / "p_pa.cdx", "ppp", "lpp_p+sort");
        pa.ord_create(dir / "p_pa.cdx", "other", "x");
    }
    static std::vector<int> span(int from, int to) {
        std::vector<int> v;
        for (int y = from; y <= to; ++y) v.push_back(y);
        return v;
    }
};

TEST_F(Employment, YearsOfThePeriods) {
    const Value open_end{Date()};
    struct Case {
        const char* name;
        std::vector<std::pair<Date, Date>> periods;
        // rok is the last year, given as text; an open end runs up to it, and no later year is
        // reported.
        const char* rok;
        std::vector<int> years;
    } cases[] = {
        {"open-ended", {{ymd(2019, 3, 1), Date()}}, "2025", span(2019, 2025)},
        {"overlap cut then joined", {{ymd(2010, 1, 1), ymd(2012, 12, 31)}, {ymd(2012, 5, 1), ymd(2014, 1, 1)}}, "2013",
         span(2010, 2013)},
        {"touching", {{ymd(2015, 1, 1), ymd(2015, 6, 30)}, {ymd(2015, 7, 1), ymd(2016, 2, 29)}}, "2030",
         span(2015, 2016)},
        {"gap of years", {{ymd(2010, 1, 1), ymd(2010, 12, 29)}, {ymd(2012, 1, 1), ymd(2012, 3, 1)}}, "2030",
         {2010, 2012}},
        {"starts after the year", {{ymd(2026, 1, 1), Date()}}, "2025", {}},
        {"duplicates", {{ymd(2020, 1, 1), ymd(2020, 5, 1)}, {ymd(2020, 1, 1), ymd(2020, 5, 1)}}, "2025", {2020}},
        // A contract inside a longer one keeps every year of the longer one.
        {"nested", {{ymd(2010, 1, 1), ymd(2020, 12, 31)}, {ymd(2012, 1, 1), ymd(2014, 1, 1)}}, "2030",
         span(2010, 2020)},
        {"no start date", {{Date(), ymd(2020, 1, 1)}}, "2025", {}},
    };
    // The gap case shows that a year touched by no period is left out, and a period with no start
    // date gives no years.
    for (const Case& c : cases) {
        std::vector<tk::Row> rows;
        int n = 0;
        // Each period becomes a P000000001 row with sort codes 100, 101 and so on in list order.
        for (auto& [a, b] : c.periods) rows.push_back({"P000000001", std::to_string(100 + n++), Value(a), Value(b), "x"});
        // Another person's open period from 1990 shares the table and must not add years.
        rows.push_back({"P000000002", "001", Value(ymd(1990, 1, 1)), Value(Date()), "y"});
        periods(rows);
        EXPECT_EQ(USTAL_ZATRUDNIENIE(s, "P000000001", c.rok), c.years) << c.name;
        s.workspace.close_all();
    }
}

TEST_F(Employment, RestoresOrderRecordAndSelectedArea) {
    periods({{"P000000001", "001", Value(ymd(2020, 1, 1)), Value(Date()), "b"},
             {"P000000002", "001", Value(ymd(2021, 1, 1)), Value(Date()), "a"}});
    auto& pa = s.workspace.select("pa");
    pa.ord_set_focus("other");
    // Record 2 belongs to P000000002, so the routine has to move off it and come back.
    pa.go_to(2);
    tk::make_table(dir, "o.dbf", tk::schema("A C 1"), {{"a"}, {"b"}, {"c"}});
    // Making a third area current checks that the selection is restored too.
    open("o.dbf", "o").go_to(3);
    EXPECT_EQ(USTAL_ZATRUDNIENIE(s, "P000000001", "2021"), (std::vector<int>{2020, 2021}));
    EXPECT_EQ(s.workspace.current()->alias(), "o");
    EXPECT_EQ(s.workspace.current()->recno(), 3u);
    EXPECT_EQ(pa.recno(), 2u);
    EXPECT_EQ(text::upper852(pa.ord_focus()), "OTHER");
    // A person without records: nothing, and pa stays as it was.
    EXPECT_TRUE(USTAL_ZATRUDNIENIE(s, "P000000009", "2025").empty());
    EXPECT_EQ(pa.recno(), 2u);
}

}  // namespace
}  // namespace qrv::upgrade
