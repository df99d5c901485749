#include <gtest/gtest.h>

#include "lib/values/rates.h"
#include "platform/runtime/error.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

using namespace qrv::lib;
using qrv::rt::Date;
using qrv::rt::Value;
namespace tk = qrv::testkit::tables;

namespace {

Date ymd(int y, int m, int d) { return Date::from_ymd(y, m, d); }

// A session with the run-time settings the library works under: soft seek on, exact comparison,
// records marked deleted hidden.
struct RunSession {
    qrv::Session s;
    RunSession() {
        s.settings.softseek = true;
        s.settings.exact = true;
        s.settings.deleted = true;
    }
};

class ExchangeRates : public ::testing::Test {
protected:
    tk::TempDir dir;
    RunSession run;
    qrv::Session& s = run.s;

    void open_rates(const std::vector<tk::Row>& rows) {
        const auto dbf = tk::make_table(dir.path(), "euro.dbf", tk::schema("DATA D; EUR N 10 4; JPY N 10 4; IDR N 10 6"), rows);
        auto& eur = s.workspace.use(dbf, "eur");
        eur.ord_create(dir / "euro.cdx", "dat", "dtos(data)");
    }
};

}  // namespace

TEST_F(ExchangeRates, RateOfADayAndItsUnits) {
    open_rates({
        {Value(ymd(2026, 1, 5)), Value(4.21), Value(2.71), Value(0.024)},
        {Value(ymd(2026, 1, 2)), Value(4.25), Value(2.75), Value(0.025)},
        {Value(ymd(2026, 1, 7)), Value(4.19), Value(2.69), Value(0.023)},
    });
    s.workspace.select_none();
    const struct {
        Date day;
        const char* currency;
        std::optional<Kurs> out;
    } cases[] = {
        {ymd(2026, 1, 5), "EUR", Kurs{4.21, 1}},
        {ymd(2026, 1, 5), "eur", Kurs{4.21, 1}},
        {ymd(2026, 1, 5), "JPY", Kurs{2.71, 100}},
        {ymd(2026, 1, 5), "IDR", Kurs{0.024, 10000}},
        {ymd(2026, 1, 6), "EUR", std::nullopt},  // a day without a record: no earlier rate is taken
        {Date(), "EUR", Kurs{4.19, 1}},          // the latest day, not the last record written
        {ymd(2026, 1, 5), "USD", std::nullopt},  // no field for the currency
        {ymd(2026, 1, 5), "pln", Kurs{1, 1}},
        {ymd(2026, 1, 5), "", Kurs{1, 1}},
        {ymd(2026, 1, 5), "   ", Kurs{1, 1}},
    };
    for (const auto& c : cases) {
        auto r = WEZ_KURS(s, c.day, c.currency, ".\\str\\");
        ASSERT_EQ(r.has_value(), c.out.has_value()) << c.currency << " " << c.day.dtos();
        if (r) {
            EXPECT_DOUBLE_EQ(r->rate, c.out->rate) << c.currency << " " << c.day.dtos();
            EXPECT_EQ(r->units, c.out->units) << c.currency;
        }
    }
    EXPECT_EQ(s.workspace.current(), nullptr);  // the caller's selection is untouched
}

// A record whose rate for a currency is 0 or blank holds no rate of it: its day is a day without a
// record for that currency, and the latest rate is that of the latest day that has one.
TEST_F(ExchangeRates, ARateOfZeroOrBlankIsNoRate) {
    open_rates({
        {Value(ymd(2026, 1, 2)), Value(4.25), Value(2.75), Value(0.025)},
        {Value(ymd(2026, 1, 5)), Value(0.0), Value(2.71)},  // IDR left blank
        {Value(ymd(2026, 1, 7)), Value(0.0), Value(2.69)},
    });
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 5), "EUR"), std::nullopt);
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 5), "IDR"), std::nullopt);
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 5), "JPY"), (Kurs{2.71, 100}));
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 2), "EUR"), (Kurs{4.25, 1}));
    EXPECT_EQ(WEZ_KURS(s, Date(), "EUR"), (Kurs{4.25, 1}));
    EXPECT_EQ(WEZ_KURS(s, Date(), "IDR"), (Kurs{0.025, 10000}));
    EXPECT_EQ(WEZ_KURS(s, Date(), "JPY"), (Kurs{2.69, 100}));
}

TEST_F(ExchangeRates, WithoutTheTableOnlyTheZlotyHasARate) {
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 5), "PLN"), (Kurs{1, 1}));
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 5), "EUR"), std::nullopt);
}

TEST_F(ExchangeRates, AnEmptyTableGivesNoRate) {
    open_rates({});
    EXPECT_EQ(WEZ_KURS(s, Date(), "EUR"), std::nullopt);
    EXPECT_EQ(WEZ_KURS(s, ymd(2026, 1, 5), "EUR"), std::nullopt);
}

TEST(VatRates, RateTableRows) {
    const struct {
        const char* code;
        int row;
    } cases[] = {{" 7", 4}, {"7", 0}, {"OO", 12}, {"23", 1}, {"ZW", 10}, {"zw", 0}, {"", 0}, {" 8 ", 0}};
    for (const auto& c : cases) EXPECT_EQ(KTORY_PTU(c.code), c.row) << "[" << c.code << "]";
    EXPECT_EQ(vat_rate_table()[3][1], " 8");
}

TEST(VatRates, SumsByKindOfRate) {
    const std::vector<VatLine> lines = {
        {"K", "1", "23", 100, 123, 23, ""}, {"K", "2", " 8", 50, 54, 4, ""},  {"K", "3", "ZW", 10, 10, 0, ""},
        {"K", "4", "NP", 7, 7, 0, ""},      {"K", "5", "OO", 3, 3, 0, ""},    {"K", "6", "8", 1000, 1080, 80, ""},
        {"K", "7", "np I", 2000, 2000, 0, ""}, {"K", "8", "23", 1, 1.23, 0.23, ""},
    };
    std::array<VatTotals, 12> breakdown{};
    const auto sums = SUMUJ_STAWKI(lines, &breakdown);
    const std::array<double, 6> expected{171, 198.23, 27.23, 151, 10, 10};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(sums[i], expected[i], 1e-9) << "sum " << i + 1;
    EXPECT_NEAR(breakdown[0].net, 101, 1e-9);
    EXPECT_NEAR(breakdown[0].gross, 124.23, 1e-9);
    EXPECT_NEAR(breakdown[0].vat, 23.23, 1e-9);
    EXPECT_EQ(breakdown[2].net, 50);
    EXPECT_EQ(breakdown[10].net, 7);
    EXPECT_EQ(breakdown[11].net, 3);
    EXPECT_EQ(breakdown[1].net, 0);
    EXPECT_EQ(SUMUJ_STAWKI({}), (std::array<double, 6>{}));
}

namespace {

class VatLines : public ::testing::Test {
protected:
    tk::TempDir dir;
    RunSession run;
    qrv::Session& s = run.s;

    void SetUp() override {
        const auto dbf = tk::make_table(
            dir.path(), "vat_ptu.dbf",
            tk::schema("PLIK C 2; LPP_G C 10; KOR C 1; KAS C 1; LPP C 10; P1 C 2; KN N 12 2; KB N 12 2; KV N 12 2; P2 C 2"),
            {
                {"RF", "0000000123", "N", "", "L1", "23", 100, 123, 23, ""},
                {"RF", "0000000123", "N", "T", "L2", "23", 1, 1, 1, ""},   // removed
                {"RF", "0000000123", "N", "", "L3", "", 2, 2, 2, ""},      // no rate code
                {"RF", "0000000123", "N", "", "L4", "", 3, 3, 0, "ZW"},    // second code only
                {"RF", "0000000123", "T", "", "L5", " 8", 4, 4, 0, ""},    // other kor flag
                {"VZ", "0000000123", "N", "", "L6", " 8", 5, 5, 0, ""},    // other kind
                {"RF", "0000000124", "N", "T", "L7", "23", 6, 6, 0, ""},
                {"RF", "0000000123", "N", "", "L8", "ZW", 7, 7, 0, ""},
            });
        auto& ptu = s.workspace.use(dbf, "ptu");
        ptu.ord_create(dir / "vat_ptu.cdx", "lpp", "lpp");
        ptu.ord_create(dir / "vat_ptu.cdx", "lpg", "plik+lpp_g+kor");
        ptu.ord_set_focus("lpp");
    }
};

std::vector<std::string> lpps(const std::vector<VatLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.lpp.substr(0, 2));
    return out;
}

}  // namespace

TEST_F(VatLines, LinesOfOneDocument) {
    const auto lines = WEZ_STAWKI(s, Value(123), "RF");
    EXPECT_EQ(lpps(lines), (std::vector<std::string>{"L1", "L4", "L8"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].doc_key, "0000000123");
    EXPECT_EQ(lines[0].p1, "23");
    EXPECT_EQ(lines[0].Kb, 123);
    EXPECT_EQ(lines[1].p2, "ZW");
    EXPECT_EQ(lpps(WEZ_STAWKI(s, Value("0000000123"), "RF", "T")), (std::vector<std::string>{"L5"}));
    EXPECT_TRUE(WEZ_STAWKI(s, Value(124), "RF").empty());  // every line removed
    EXPECT_TRUE(WEZ_STAWKI(s, Value(999), "RF").empty());
    // Without a selected area, ptu stays selected; its own order comes back.
    EXPECT_EQ(s.workspace.current()->alias(), "ptu");
    EXPECT_EQ(s.workspace.current()->ord_focus(), "LPP");
}

TEST_F(VatLines, TheCallersAreaIsSelectedAgain) {
    const auto other = tk::make_table(dir.path(), "inne.dbf", tk::schema("A C 1"));
    s.workspace.use(other, "inne");
    EXPECT_EQ(WEZ_STAWKI(s, Value(123), "VZ").size(), 1u);
    EXPECT_EQ(s.workspace.current()->alias(), "inne");
}

TEST(VatLinesTable, MustBeOpen) {
    RunSession run;
    EXPECT_THROW(WEZ_STAWKI(run.s, Value(1), "RF"), qrv::rt::RuntimeError);
}

TEST_F(VatLines, GuardedSeek) {
    auto& ptu = s.workspace.select("ptu");
    ptu.ord_set_focus("lpg");
    ptu.go_to(3);
    EXPECT_FALSE(VQX_SIK(s, Value()));
    EXPECT_EQ(ptu.recno(), 3u);  // NIL is never sought
    EXPECT_TRUE(VQX_SIK(s, Value("VZ0000000123N")));
    EXPECT_EQ(ptu.recno(), 6u);
    EXPECT_FALSE(VQX_SIK(s, Value("")));  // sought as " ", which no key begins with
    ptu.ord_set_focus("lpp");
    EXPECT_FALSE(VQX_SIK(s, Value("")));
    s.workspace.select_none();
    EXPECT_THROW(VQX_SIK(s, Value("x")), qrv::rt::RuntimeError);
}
