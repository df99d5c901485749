// The steps that rebuild, classify and link the KSeF breakdowns: 033, 034, 037, 038, 040, 041, 043.
#include <gtest/gtest.h>

#include <filesystem>

#include "ksef_company.h"
#include "steps/codes.h"
#include "steps/i_26_01_037.h"
#include "platform/text/codepage.h"

namespace qrv::steps::test {
namespace {

using rt::Date;
using rt::Value;
using Rec = std::map<std::string, Value>;

// The lines table of ksef_bs, written by several fixtures below.
const std::string kBsa = "ksef_bsa.dbf";


// ---------------------------------------------------------------- 033

struct Step033 : ::testing::Test {
    // The company starts at version 026.01.030, stamp number 030, the state step 033 is called
    // from. SetUp calls templates() before any test writes its tables.
    KsefCompany c{"026.01.030", "030"};

    void SetUp() override { c.templates(); }

    void tables(int bz_fields, int bs_fields) { tables_of(c, bz_fields, bs_fields); }

    // The field counts given for ksef_bz and ksef_bs decide whether 033 restructures the tables.
    // Every ksef_bs invoice except S7 gets the same four lines: 100 net with 23 vat at "23" under
    // SPT, 50 with 4 at "8" under SPU, 20 at "np I" under SPP, and 10 at "zw" with no category.
    static void tables_of(KsefCompany& c, int bz_fields, int bs_fields) {
        c.table("ksef_bz.dbf", bz_layout(bz_fields),
                {
                    {{"LPP", "Z1"}, {"BRUTTO", 200.0}, {"N_TOW", 7.0}, {"N_EUR", 3.0}},     // lines below
                    {{"LPP", "Z2"}, {"BRUTTO", 100.0}, {"N23", 80.0}, {"N_TOW", 5.0}},      // has a breakdown
                    {{"LPP", "Z3"}, {"BRUTTO", 100.0}, {"TYP_FAK", "FAKKOR"}},              // correction
                    {{"LPP", "Z4"}, {"BRUTTO", 100.0}, {"N_TOW", 9.0}, {"B_EUR", 1.0}},     // no lines
                    {{"LPP", "Z5"}, {"BRUTTO", -10.0}},                                     // negative gross
                    {{"LPP", "Z6"}, {"BRUTTO", 100.0}, {"IS_MARZA", "T"}},                  // margin invoice
                });
        // The Z10 line must not count for Z1, and Z3's line sits under a correction.
        c.table("ksef_bza.dbf", kLineLayout,
                {line("Z1", 1, "23", 100, 23, "TOW"), line("Z1", 2, " np II ", 50, 0, "MAG"),
                 line("Z1", 3, "OO", 10, 1, "XYZ"), line("Z1", 4, "zw", 5, 0, "STS"), line("Z10", 1, "23", 1, 1, "TOW"),
                 line("Z3", 1, "23", 100, 23, "TOW")});
        c.table("ksef_bs.dbf", bs_layout(bs_fields),
                {
                    {{"LPP", "S1"}, {"BRUTTO", 123.0}, {"KRAJ", "PL"}, {"NT", 4.0}, {"OSS", "T"}},  // domestic
                    {{"LPP", "S2"}, {"BRUTTO", 300.0}, {"KRAJ", "DE"}, {"NIP_KRAJ", "DE"}, {"NIP", "DE1"}},
                    {{"LPP", "S3"}, {"BRUTTO", 300.0}, {"KRAJ", "US"}},                  // outside the EU, no tax number
                    {{"LPP", "S4"}, {"BRUTTO", 300.0}, {"KRAJ", "AT"}},                  // EU, no tax number
                    {{"LPP", "S5"}, {"BRUTTO", 300.0}, {"KRAJ", "PL"}, {"NIP_KRAJ", "DE"}, {"NIP", "X"}},
                    {{"LPP", "S6"}, {"BRUTTO", 300.0}, {"KRAJ", "US"}, {"NIP", "X"}, {"NIP_KRAJ", "US"}},
                    {{"LPP", "S7"}, {"BRUTTO", 0.0}, {"OSS", "T"}, {"KRAJ", "PL"}},     // zero gross: only the OSS mark
                    {{"LPP", "S8"}, {"BRUTTO", 300.0}, {"KRAJ", "E"}, {"NIP_KRAJ", "E"}, {"NIP", "X"}},
                });
        std::vector<Rec> lines;
        for (const char* inv : {"S1", "S2", "S3", "S4", "S5", "S6", "S8"}) {
            lines.push_back(line(inv, 1, "23", 100, 23, "SPT"));
            lines.push_back(line(inv, 2, "8", 50, 4, "SPU"));
            lines.push_back(line(inv, 3, "np I", 20, 0, "SPP"));
            lines.push_back(line(inv, 4, "zw", 10, 0, ""));
        }
        c.table(kBsa, kLineLayout, lines);
    }
};

// Z1 is summed from its four lines. 100 and 23 at "23" go to n23 and n_tow. 50 at " np II " goes
// to n0 and n_mag. 10 and 1 at "OO" fall in no bucket. 5 at "zw" goes to zw and n_sts. So n_eur is
// 100 + 50 + 10 + 5 = 165 and v_eur is 23 + 0 + 1 + 0 = 24, while b_eur takes the header's BRUTTO
// of 200.
TEST_F(Step033, PurchaseBreakdownFromTheLines) {
    tables(200, 180);
    EXPECT_EQ(c.call("033", "026.01.030"), "026.01.033");
    const Dump bz = c.dump("ksef_bz.dbf");
    const Rec& z1 = bz[0];
    EXPECT_EQ(n(z1, "n23"), 100);
    EXPECT_EQ(n(z1, "v23"), 23);
    EXPECT_EQ(n(z1, "n0"), 50);  // "np II" counts with the zero rates
    EXPECT_EQ(n(z1, "zw"), 5);
    EXPECT_EQ(n(z1, "n_tow"), 100);
    EXPECT_EQ(n(z1, "v_tow"), 23);
    EXPECT_EQ(n(z1, "n_mag"), 50);
    EXPECT_EQ(n(z1, "n_sts"), 5);
    EXPECT_EQ(n(z1, "n_eur"), 165);  // every line, the "OO" one of no category included
    EXPECT_EQ(n(z1, "v_eur"), 24);
    EXPECT_EQ(n(z1, "b_eur"), 200);
    EXPECT_EQ(n(bz[1], "n_tow"), 5);      // a breakdown of its own: left whole
    EXPECT_EQ(n(bz[2], "n23"), 0);        // correction
    // Z4 had N_TOW 9 and B_EUR 1 and no lines; both end at 0.
    EXPECT_EQ(n(bz[3], "n_tow"), 0);      // no lines: categories and sums cleared
    EXPECT_EQ(n(bz[3], "b_eur"), 0);
    EXPECT_EQ(n(bz[4], "n23"), 0);
    EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.033"), std::string("033")));
}

// S1 from its lines: n = 100 + 50 + 20 + 10 = 180 and v = 23 + 4 = 27, while b takes BRUTTO 123.
// SPT gives nt 100 and SPP gives np 20. nu is 50 + 10 = 60. n0 holds the 20 at "np I", zw holds
// 10, and OSS is set to N.
TEST_F(Step033, SalesBreakdownDomesticAndAbroad) {
    tables(250, 170);
    c.run.kraje_ue = ",AT,DE,FR,";
    EXPECT_EQ(c.call("033", "026.01.030"), "026.01.033");
    const Dump bs = c.dump("ksef_bs.dbf");
    auto sums = [&](const Rec& r) {
        return std::vector<double>{n(r, "n"), n(r, "v"), n(r, "b"), n(r, "nt"), n(r, "nu"), n(r, "np")};
    };
    // Domestic: buckets, totals and categories; an empty category counts in nu; the old nt does not stay.
    EXPECT_EQ(sums(bs[0]), (std::vector<double>{180, 27, 123, 100, 60, 20}));
    EXPECT_EQ(n(bs[0], "n23"), 100);
    EXPECT_EQ(n(bs[0], "n0"), 20);
    EXPECT_EQ(n(bs[0], "zw"), 10);
    EXPECT_EQ(t(bs[0], "oss"), "N");
    // Abroad: no buckets, the foreign-sale fields by the buyer's countries.
    struct Want {
        std::size_t row;
        double wdt, eks_usl_ue, eks_tow, eks_usl;
    } wants[] = {
        {1, 100, 80, 0, 0},   // tax number of an EU country
        {2, 0, 0, 100, 80},   // outside the EU without a tax number
        {3, 0, 0, 0, 0},      // EU country without a tax number
        {4, 100, 80, 0, 0},   // kraj PL with a German tax number: a sale abroad
        {5, 0, 0, 0, 0},      // outside the EU with a tax number
        {7, 0, 0, 0, 0},      // "E" is part of no EU code
    };
    // Each row with a foreign buyer keeps the same n, v, nt, nu and np but gets no bucket. The
    // goods part, nt 100, goes to wdt or eks_tow. The rest, nu 60 + np 20 = 80, goes to eks_usl_ue
    // or eks_usl.
    for (const Want& w : wants) {
        const Rec& r = bs[w.row];
        EXPECT_EQ(n(r, "n23"), 0) << w.row;
        EXPECT_EQ(sums(r), (std::vector<double>{180, 27, 300, 100, 60, 20})) << w.row;
        EXPECT_EQ((std::vector<double>{n(r, "wdt"), n(r, "eks_usl_ue"), n(r, "eks_tow"), n(r, "eks_usl")}),
                  (std::vector<double>{w.wdt, w.eks_usl_ue, w.eks_tow, w.eks_usl}))
            << w.row;
    }
    // S7 has zero gross: its OSS still turns to N, and n stays 0.
    EXPECT_EQ(t(bs[6], "oss"), "N");
    EXPECT_EQ(n(bs[6], "n"), 0);
}

TEST_F(Step033, RestructuresOldHeadersAndRetagsAllFour) {
    struct Case {
        int bz, bs;
        bool computed;
        int bz_after, bs_after;
    } cases[] = {
        {210, 180, false, 210, 180},  // both new enough: only the stamp
        {200, 180, true, 250, 180},
        {250, 170, true, 250, 180},
        {150, 40, true, 250, 180},    // too old to hold the blocks: restructured before the computation
    };
    for (const Case& k : cases) {
        KsefCompany c{"026.01.030", "030"};
        c.templates();
        tables_of(c, k.bz, k.bs);
        c.b.put("db/f1/ksef/w/a.xml", "x");
        EXPECT_EQ(c.call("033", "026.01.030"), "026.01.033");
        // A dumped record holds one entry beyond the table's fields, hence the minus one.
        EXPECT_EQ(c.dump("ksef_bz.dbf")[0].size() - 1, static_cast<std::size_t>(k.bz_after)) << k.bz;
        EXPECT_EQ(c.dump("ksef_bs.dbf")[0].size() - 1, static_cast<std::size_t>(k.bs_after)) << k.bz;
        EXPECT_EQ(n(c.dump("ksef_bz.dbf")[0], "n_eur"), k.computed ? 165 : 3) << k.bz;
        EXPECT_EQ(c.dump("ksef_bz.dbf").size(), 6u);
        // The ksef work folder is emptied in every case.
        EXPECT_FALSE(c.b.has("db/f1/ksef/w/a.xml"));
        for (const char* cdx : {"ksef_bz.cdx", "ksef_bs.cdx", "ksef_bza.cdx", "ksef_bsa.cdx"})
            EXPECT_EQ(c.b.has(std::string("db/f1/") + cdx), k.computed) << cdx;
        // bak is left empty, or holds only the entry k.
        EXPECT_TRUE(testkit::company::file_names(c.host("bak")).empty() ||
                    testkit::company::file_names(c.host("bak")) == std::set<std::string>{"k"});
        EXPECT_EQ(c.stamp().first, "026.01.033");
    }
}

// A run cut short after the breakdowns but before the restructuring computes them again: sums
// start from zero, never from the first run's.
TEST_F(Step033, AgainAfterAnInterruptedRunChangesNothing) {
    // These templates with the tables' own field counts replace those from SetUp. c.again runs 033
    // a second time from 026.01.030 on the result.
    make_table(c.b.host("db/str"), "ksef_bz.dbf", schema(bz_layout(200)));
    make_table(c.b.host("db/str"), "ksef_bs.dbf", schema(bs_layout(170)));
    tables(200, 170);
    c.run.kraje_ue = ",AT,DE,";
    c.call("033", "026.01.030");
    c.again("033", "026.01.030");
}

}  // namespace
}  // namespace qrv::steps::test

namespace qrv::steps::test {
namespace {

// ---------------------------------------------------------------- 034

struct Step034 : ::testing::Test {
    KsefCompany c{"026.01.033", "033"};
    // Two full 36-character numbers that differ, used as ksef numbers.
    const std::string nr1 = std::string(36, 'A'), nr2 = std::string(36, 'B');

    void SetUp() override {
        c.run.kraje_ue = ",AT,DE,";
        // Each register row links to v_z, vd and st_en through LPP_VZ, LPP_VD and LPP_STE. The
        // step copies NR_KSEF and KSEF_SERW into the linked records. Row 2 has no number, and row
        // 3's LPP_VZ matches no record.
        c.table("sam_rej.dbf", "NR_KSEF C 36;KSEF_SERW C 1;LPP_VZ C 10;LPP_VD C 10;LPP_STE C 10",
                {{{"NR_KSEF", nr1}, {"KSEF_SERW", "1"}, {"LPP_VZ", "Z1"}, {"LPP_VD", "D1"}, {"LPP_STE", "E1"}},
                 {{"NR_KSEF", ""}, {"KSEF_SERW", "2"}, {"LPP_VZ", "Z2"}},
                 {{"NR_KSEF", nr2}, {"KSEF_SERW", "3"}, {"LPP_VZ", "NONE"}, {"LPP_VD", "D2"}}});
        const char* tail = ";NR_KSEF C 36;KSEF_SERW C 1;RMC C 6;DATA D;LPP_KS C 10;PZ C 1;LPP_G C 10";
        c.table("v_z.dbf", std::string("LPP C 10") + tail, {{{"LPP", "Z1"}}, {{"LPP", "Z2"}}});
        c.table("vd.dbf", std::string("LPP C 10") + tail,
                {{{"LPP", "D1"}, {"NR_KSEF", nr2}, {"KSEF_SERW", "9"}}, {{"LPP", "D2"}}});
        c.table("st_en.dbf", std::string("LPP C 10") + tail, {{{"LPP", "E1"}}});
        c.table("ksef_bs.dbf", bs_layout(180),
                {
                    {{"LPP", "S1"}, {"BRUTTO", 1230.0}, {"KRAJ", "DE"}, {"NT", 5.0}},
                    {{"LPP", "S2"}, {"BRUTTO", 1230.0}, {"KRAJ", "US"}},
                    {{"LPP", "S3"}, {"BRUTTO", -50.0}, {"KRAJ", "US"}},               // no lines, negative
                    {{"LPP", "S4"}, {"BRUTTO", 100.0}, {"KRAJ", "DE"}, {"IS_K", "1"}},
                    {{"LPP", "S5"}, {"BRUTTO", 100.0}, {"KRAJ", "PL"}},
                    {{"LPP", "S6"}, {"BRUTTO", 100.0}, {"KRAJ", "DE"}, {"N23", 1.0}},
                    {{"LPP", "S7"}, {"BRUTTO", 0.0}, {"KRAJ", "DE"}},
                });
        std::vector<Rec> lines;
        // S3 gets no lines. Every other invoice gets 1000 at "OO", 0 at "oo " and 0 at "23", none
        // with a category.
        for (const char* inv : {"S1", "S2", "S4", "S5", "S6", "S7"}) {
            lines.push_back(line(inv, 1, "OO", 1000, 0, ""));
            lines.push_back(line(inv, 2, "oo ", 0, 0, ""));
            lines.push_back(line(inv, 3, "23", 0, 0, ""));
        }
        c.table(kBsa, kLineLayout, lines);
    }
};

TEST_F(Step034, KsefNumbersFromTheRegisterAndForeignSalesAsServices) {
    EXPECT_EQ(c.call("034", "026.01.033"), "026.01.034");
    const Dump vz = c.dump("v_z.dbf"), vd = c.dump("vd.dbf"), ste = c.dump("st_en.dbf");
    EXPECT_EQ(t(vz[0], "nr_ksef"), nr1);
    EXPECT_EQ(t(vz[0], "ksef_serw"), "1");
    EXPECT_EQ(t(vz[1], "nr_ksef"), "");  // the entry without a number changes nothing
    EXPECT_EQ(t(vd[0], "nr_ksef"), nr2);  // a number of its own stays, with its kind
    EXPECT_EQ(t(vd[0], "ksef_serw"), "9");
    EXPECT_EQ(t(vd[1], "nr_ksef"), nr2);  // a link that finds nothing does not stop the next one
    EXPECT_EQ(t(ste[0], "nr_ksef"), nr1);

    // For S1 to S3, eks_usl and nu take BRUTTO: 1230, 1230 and, for S3 with no lines, -50. S1's
    // old NT of 5 is cleared. S4 to S7 end with all five amounts at zero.
    const Dump bs = c.dump("ksef_bs.dbf"), bsa = c.dump(kBsa);
    auto amounts = [&](const Rec& r) {
        return std::vector<double>{n(r, "eks_usl"), n(r, "eks_usl_ue"), n(r, "nu"), n(r, "nt"), n(r, "np")};
    };
    EXPECT_EQ(amounts(bs[0]), (std::vector<double>{1230, 0, 1230, 0, 0}));  // a buyer in the EU
    EXPECT_EQ(amounts(bs[1]), (std::vector<double>{1230, 0, 1230, 0, 0}));
    EXPECT_EQ(amounts(bs[2]), (std::vector<double>{-50, 0, -50, 0, 0}));
    for (std::size_t r = 3; r < 7; ++r) EXPECT_EQ(amounts(bs[r]), (std::vector<double>{0, 0, 0, 0, 0})) << r;
    // S1, a buyer in the EU, has its "OO" and "oo " lines turned to "np II". S2 has its turned to
    // "np I". The lines of S4 to S7 keep their codes, without the trailing blank, and the "23"
    // lines stay.
    std::vector<std::string> codes;
    for (const Rec& l : bsa) codes.push_back(t(l, "ptu"));
    EXPECT_EQ(codes, (std::vector<std::string>{"np II", "np II", "23", "np I", "np I", "23", "OO", "oo", "23", "OO",
                                               "oo", "23", "OO", "oo", "23", "OO", "oo", "23"}));
    c.again("034", "026.01.033");
}

// ---------------------------------------------------------------- 037

TEST(KliNazwa, ShortOrFullNameOf80Characters) {
    // Each case gives a short name and a full name from klient. The result is one of the two, with
    // runs of blanks collapsed to one, cut to 80 characters and padded to 80. An empty full name
    // falls back to the short one, and 90 x's come back as 80.
    struct Case {
        const char* krotka;
        std::string pelna;
        std::string want;
    } cases[] = {
        {"ABC", "ABCDEFGHI", "ABCDEFGHI"},
        {"ABCDE", "ABCDEFGHIJ", "ABCDE"},
        {"AB", "Pełna  nazwa   firmy", "Pełna nazwa firmy"},
        {"A", std::string(90, 'x'), std::string(80, 'x')},
        {"  Krótka  nazwa ", "", "Krótka nazwa"},
    };
    for (const Case& k : cases) {
        KsefCompany c;
        c.table("klient.dbf", "SYMBOL C 10;NIP C 13;NAZWA_SK C 40;NAZWA_PL C 100;MIASTO C 20",
                {{{"NAZWA_SK", text::utf8_to_cp852(k.krotka)}, {"NAZWA_PL", text::utf8_to_cp852(k.pelna)}}}, "klient/");
        rt::Settings settings;
        table::Workspace ws(settings);
        // klient is opened straight from a fresh Workspace and moved to its top, so KLI_NAZWA
        // reads the only record.
        table::WorkArea& kli = ws.use(c.host("klient/klient.dbf"), "kli");
        kli.go_top();
        std::string want = text::utf8_to_cp852(k.want);
        want.resize(80, ' ');
        EXPECT_EQ(KLI_NAZWA(kli), want) << k.krotka;
    }
}

struct Step037 : ::testing::Test {
    KsefCompany c{"026.01.034", "034"};
    const std::string k1 = std::string(36, '1'), k2 = std::string(36, '2'), k3 = std::string(36, '3');

    void SetUp() override {
        // The run date is fixed, so the end of an open period, 1000 days after it, falls between
        // the two document dates of the last two cases.
        c.b.clock.date = Date::from_ymd(2026, 1, 10);
        // K1 has a tax number written with dashes; K2 has none.
        c.table("klient.dbf", "SYMBOL C 10;NIP C 13;NAZWA_SK C 40;NAZWA_PL C 100;MIASTO C 20",
                {{{"SYMBOL", "K1"}, {"NIP", "526-025-02-74"}, {"NAZWA_SK", "Firma"}, {"NAZWA_PL", "Firma"}},
                 {{"SYMBOL", "K2"}, {"NIP", ""}, {"NAZWA_SK", "Bez NIP"}}},
                "klient/");
        c.table("ksef_bs.dbf", bs_layout(180),
                {{{"LPP", "S1"}, {"NR_KSEF", k1}, {"NR_DOK", "FS/1"}}, {{"LPP", "S2"}, {"NR_KSEF", k3}, {"NR_DOK", ""}}});
        c.table("ksef_bz.dbf", bz_layout(250), {{{"LPP", "Z1"}, {"NR_KSEF", k2}, {"NR_DOK", "FZ/9"}}});
        // k3's invoice in ksef_bs has a blank NR_DOK, and the last row has no ksef number.
        c.table("ks_dok.dbf", "NR_KSEF C 36;TK C 1;NR_DOK C 20",
                {{{"NR_KSEF", k1}, {"TK", "P"}, {"NR_DOK", "old"}},
                 {{"NR_KSEF", k1}, {"TK", "R"}, {"NR_DOK", "old"}},
                 {{"NR_KSEF", k2}, {"TK", "Z"}, {"NR_DOK", "old"}},
                 {{"NR_KSEF", k3}, {"TK", "P"}, {"NR_DOK", "keep"}},  // the invoice has no number
                 {{"NR_KSEF", ""}, {"TK", "P"}, {"NR_DOK", "none"}}});
        c.table("v_p.dbf", "NR_KSEF C 36;NRFAK C 20;P47 C 1", {{{"NR_KSEF", k1}}});
        c.table("vd.dbf", "NR_KSEF C 36;NRDOK C 20;PZ C 1",
                {{{"NR_KSEF", k1}, {"PZ", "P"}}, {{"NR_KSEF", k2}, {"PZ", "Z"}}, {{"NR_KSEF", k2}, {"PZ", "X"}}});
        c.table("v_z.dbf", "NR_KSEF C 36;NRFAK C 20", {{{"NR_KSEF", k2}}});
    }

    void kor(const std::vector<Rec>& rows) {
        c.table("ks_kor.dbf",
                "LPP C 10;KAS C 1;NIP C 13;D_DOK D;STRONA C 1;MP C 1;TYPR C 1;C2 C 1;LPP_K C 10;NAZWA C 80;"
                "NR_KSEF C 36;NRFAK C 20",
                rows);
    }
    void period(Date od, Date d) { c.table("v_data.dbf", "MP_OD D;MP_DO D", {{{"MP_OD", od}, {"MP_DO", d}}}); }
};

// In these cases a row with MP R and a party with a tax number turns to T when its document date
// lies in the period. The party's tax number is its own NIP, or one found through LPP_K in klient.
// MP N stays N. K2's blank number keeps R. Out of the period R turns to N, except in the third
// case, TYPR X, which keeps R.
TEST_F(Step037, FlagsByThePeriod) {
    const Date in = Date::from_ymd(2025, 6, 1), out = Date::from_ymd(2024, 6, 1);
    const Date od = Date::from_ymd(2025, 1, 1), d = Date::from_ymd(2025, 12, 31);
    struct Case {
        Date od, d;
        Rec row;
        const char* mp;
    } cases[] = {
        {od, d, {{"NIP", "1"}, {"D_DOK", in}, {"STRONA", "N"}, {"MP", "R"}}, "T"},
        {od, d, {{"NIP", "1"}, {"D_DOK", in}, {"STRONA", "N"}, {"MP", "N"}}, "N"},
        {od, d, {{"NIP", "1"}, {"D_DOK", out}, {"TYPR", "X"}, {"MP", "R"}}, "R"},
        {od, d, {{"NIP", "1"}, {"D_DOK", out}, {"TYPR", "A"}, {"MP", "R"}}, "N"},
        {od, d, {{"LPP_K", "K1"}, {"D_DOK", in}, {"STRONA", "N"}, {"MP", "R"}, {"C2", "T"}}, "T"},
        {od, d, {{"LPP_K", "K2"}, {"D_DOK", in}, {"STRONA", "N"}, {"MP", "R"}, {"C2", "T"}}, "R"},
        {od, d, {{"LPP_K", "K9"}, {"D_DOK", out}, {"STRONA", "N"}, {"MP", "R"}}, "N"},
        // No period set: every date lies outside it.
        {Date(), Date(), {{"NIP", "1"}, {"D_DOK", in}, {"TYPR", "A"}, {"MP", "R"}}, "N"},
        {Date(), Date(), {{"D_DOK", in}, {"STRONA", "N"}, {"MP", "R"}}, "N"},
        // Start only: the period runs to the run date plus 1000 days.
        {od, Date(), {{"NIP", "1"}, {"D_DOK", Date::from_ymd(2028, 10, 5)}, {"STRONA", "N"}, {"MP", "R"}}, "T"},
        {od, Date(), {{"NIP", "1"}, {"D_DOK", Date::from_ymd(2028, 10, 7)}, {"STRONA", "N"}, {"MP", "R"}}, "N"},
    };
    for (const Case& k : cases) {
        // Each round resets the stamp to 034, so 037 runs again on the new v_data and ks_kor.
        c.version("026.01.034", "034");
        period(k.od, k.d);
        kor({k.row});
        c.call("037", "026.01.034");
        EXPECT_EQ(t(c.dump("ks_kor.dbf")[0], "mp"), k.mp) << k.od.dtos() << " " << t(k.row, "LPP_K") << k.row.at("D_DOK").date().dtos();
    }
    const Rec r = c.dump("ks_kor.dbf")[0];
    // A row with only LPP_K K1 takes NIP and NAZWA from klient: the number without its dashes, and
    // the name padded to C 80.
    kor({{{"LPP_K", "K1"}}});
    c.version("026.01.034", "034");
    c.call("037", "026.01.034");
    const Rec filled = c.dump("ks_kor.dbf")[0];
    EXPECT_EQ(t(filled, "nip"), "5260250274");
    EXPECT_EQ(filled.at("nazwa").str(), "Firma" + std::string(75, ' '));
}

// Each ks_dok row with a ksef number takes the number of the invoice that carries it. k1's P row
// gets FS/1 from ksef_bs, and k2's Z row gets FZ/9 from ksef_bz. k1's R row stays "old". k3's row
// keeps "keep" because its invoice has a blank number, and the row with no number keeps "none".
// v_p, v_z, ks_kor and the vd rows with PZ P or Z take the same numbers; PZ X gets none.
TEST_F(Step037, DocumentNumbersFromTheKsefInvoices) {
    period(Date(), Date());
    kor({{{"NR_KSEF", k1}, {"STRONA", "N"}}, {{"NR_KSEF", k2}, {"STRONA", "W"}}});
    c.call("037", "026.01.034");
    std::vector<std::string> dok;
    for (const Rec& r : c.dump("ks_dok.dbf")) dok.push_back(t(r, "nr_dok"));
    EXPECT_EQ(dok, (std::vector<std::string>{"FS/1", "old", "FZ/9", "keep", "none"}));
    EXPECT_EQ(t(c.dump("v_p.dbf")[0], "nrfak"), "FS/1");
    const Dump vd = c.dump("vd.dbf");
    EXPECT_EQ(t(vd[0], "nrdok"), "FS/1");
    EXPECT_EQ(t(vd[1], "nrdok"), "FZ/9");
    EXPECT_EQ(t(vd[2], "nrdok"), "");
    EXPECT_EQ(t(c.dump("v_z.dbf")[0], "nrfak"), "FZ/9");
    const Dump kso = c.dump("ks_kor.dbf");
    EXPECT_EQ(t(kso[0], "nrfak"), "FS/1");
    EXPECT_EQ(t(kso[1], "nrfak"), "FZ/9");
    EXPECT_TRUE(c.b.has("db/f1/ksef_bs.cdx"));
    EXPECT_TRUE(c.b.has("db/f1/klient/klient.cdx"));
    c.again("037", "026.01.034");
}

// ---------------------------------------------------------------- 038 and 040

TEST(Step038, MarksInvoicesCarriedByDocumentsAndWidensSkl52r) {
    const std::string k1(36, '1'), k2(36, '2'), k3(36, '3'), k4(36, '4');
    // Each round covers one shape of skl_52r: 33 fields, 34 fields, or no table.
    for (int skl : {33, 34, 0}) {
        KsefCompany c{"026.01.037", "037"};
        c.table("ksef_bs.dbf", bs_layout(180),
                {{{"NR_KSEF", k1}, {"IS_K", "0"}}, {{"NR_KSEF", k2}, {"IS_K", "2"}}, {{"NR_KSEF", k3}, {"IS_K", "0"}}});
        c.table("ksef_bz.dbf", bz_layout(250),
                {{{"NR_KSEF", k1}, {"IS_K", "0"}, {"IS_OK", "1"}}, {{"NR_KSEF", k4}, {"IS_K", "0"}, {"IS_OK", "0"}}});
        c.table("ks_dok.dbf", "NR_KSEF C 36;TK C 1",
                {{{"NR_KSEF", k1}, {"TK", "P"}}, {{"NR_KSEF", k2}, {"TK", "P"}}, {{"NR_KSEF", k3}, {"TK", "R"}},
                 {{"NR_KSEF", k1}, {"TK", "Z"}}, {{"NR_KSEF", k4}, {"TK", "Z"}}});
        if (skl) c.table("skl_52r.dbf", layout(skl, {}, {"A C 3"}), {{{"A", "x"}}, {{"A", "y"}}});
        // An invoice in ksef_bs turns is_k from 0 to 1 when a ks_dok row with its number has TK P;
        // k3 has only an R row. In ksef_bz it takes TK Z, and only where IS_OK is 1, so k4 stays
        // 0. An is_k of 2 stays.
        c.call("038", "026.01.037");
        std::vector<std::string> bs, bz;
        for (const Rec& r : c.dump("ksef_bs.dbf")) bs.push_back(t(r, "is_k"));
        for (const Rec& r : c.dump("ksef_bz.dbf")) bz.push_back(t(r, "is_k"));
        EXPECT_EQ(bs, (std::vector<std::string>{"1", "2", "0"}));
        EXPECT_EQ(bz, (std::vector<std::string>{"1", "0"}));
        // With 33 fields, every skl_52r row reads N in st_l and st_s. With 34 it keeps its 34
        // fields plus the dump's extra entry. With no table, none is created.
        if (skl == 33) {
            for (const Rec& r : c.dump("skl_52r.dbf")) EXPECT_EQ(t(r, "st_l") + t(r, "st_s"), "NN");
        } else if (skl == 34) {
            EXPECT_EQ(c.dump("skl_52r.dbf")[0].size(), 35u);
        } else {
            EXPECT_FALSE(c.b.has("db/f1/skl_52r.dbf"));
        }
        c.again("038", "026.01.037");
    }
}

// P47 turns from A to Z where the matching ksef_bs invoice has TYP_FAK ZAL, blanks ignored; the
// VAT invoice keeps A. NUL characters in the OPIS memo and in v_opis turn to blanks. A margin
// invoice (IS_MARZA T) whose N_EUR is 0 takes B_EUR 100. N_EUR 12.5 stays, and the invoice with
// IS_MARZA N stays at 0.
TEST(Step040, AdvanceInvoicesNulCharactersAndMarginNets) {
    KsefCompany c{"026.01.038", "038"};
    const std::string k1(36, '1'), k2(36, '2');
    c.table("ksef_bs.dbf", bs_layout(180), {{{"NR_KSEF", k1}, {"TYP_FAK", " ZAL  "}}, {{"NR_KSEF", k2}, {"TYP_FAK", "VAT"}}});
    c.table("v_p.dbf", "NR_KSEF C 36;P47 C 1", {{{"NR_KSEF", k1}, {"P47", "A"}}, {{"NR_KSEF", k2}, {"P47", "A"}}});
    c.table("ksef_bz.dbf", bz_layout(250),
            {{{"OPIS", std::string("a\0b\0c", 5)}, {"IS_MARZA", "T"}, {"N_EUR", 0.0}, {"B_EUR", 100.0}},
             {{"IS_MARZA", "T"}, {"N_EUR", 12.5}, {"B_EUR", 100.0}},
             {{"IS_MARZA", "N"}, {"N_EUR", 0.0}, {"B_EUR", 100.0}}});
    c.table("v_opis.dbf", "DOK C 10;VAT C 10",
            {{{"DOK", std::string("x\0y", 3)}, {"VAT", "stays"}}, {{"DOK", "clean"}, {"VAT", std::string("v\0", 2)}}});
    c.call("040", "026.01.038");
    const Dump vp = c.dump("v_p.dbf");
    EXPECT_EQ(t(vp[0], "p47") + t(vp[1], "p47"), "ZA");
    const Dump bz = c.dump("ksef_bz.dbf");
    EXPECT_EQ(bz[0].at("opis").str(), "a b c");
    EXPECT_EQ(n(bz[0], "n_eur"), 100);
    EXPECT_EQ(n(bz[1], "n_eur"), 12.5);
    EXPECT_EQ(n(bz[2], "n_eur"), 0);
    const Dump op = c.dump("v_opis.dbf");
    EXPECT_EQ(t(op[0], "dok"), "x y");
    EXPECT_EQ(t(op[0], "vat"), "x y");  // whatever it held
    EXPECT_EQ(op[1].at("vat").str().substr(0, 2), std::string("v\0", 2));
    c.again("040", "026.01.038");
}

// ---------------------------------------------------------------- 041 and 043

TEST(Step041, ForeignSalesByGoodsOrServicesAndTheBuyersCountry) {
    // In each case BRUTTO 500 moves in full to one field, as long as the buyer's tax number is
    // foreign and VT is not T. "0 WDT" with an EU number goes to wdt and "np II" to eks_usl_ue. "0
    // EX" outside the EU goes to eks_tow, where "0 ex" also counts and one such line among others
    // is enough. "np I", no lines, or the bare "0" go to eks_usl. In the last two cases the row is
    // left unchanged.
    struct Case {
        const char* vt;
        const char* nip_kraj;
        std::vector<const char*> codes;
        double wdt, eks_usl_ue, eks_tow, eks_usl;
    } cases[] = {
        {"N", "DE", {"0 WDT", "23"}, 500, 0, 0, 0},
        {"N", "DE", {"np II"}, 0, 500, 0, 0},
        {"N", "US", {"0 EX"}, 0, 0, 500, 0},
        {"N", "US", {"np I"}, 0, 0, 0, 500},
        {"N", "US", {}, 0, 0, 0, 500},
        {"N", "US", {"0 ex", "np I"}, 0, 0, 500, 0},
        {"N", "US", {"0"}, 0, 0, 0, 500},   // part of a code is no code
        {"N", "PL", {"0 EX"}, 0, 0, 0, 7},  // not a foreign tax number: unchanged
        {" t ", "DE", {"0 WDT"}, 0, 0, 0, 7},
    };
    for (const Case& k : cases) {
        KsefCompany c{"026.01.040", "040"};
        c.run.kraje_ue = ",AT,DE,";
        c.table("firma.dbf", "VT C 3", {{{"VT", k.vt}}});
        c.table("ksef_bs.dbf", bs_layout(180),
                {{{"LPP", "S1"}, {"NIP", "X1"}, {"NIP_KRAJ", k.nip_kraj}, {"BRUTTO", 500.0}, {"N23", 10.0},
                  {"EKS_USL", 7.0}}});
        std::vector<Rec> lines;
        int lp = 1;
        for (const char* code : k.codes) lines.push_back(line("S1", lp++, code, 1, 1, ""));
        c.table(kBsa, kLineLayout, lines);
        c.call("041", "026.01.040");
        const Rec r = c.dump("ksef_bs.dbf")[0];
        EXPECT_EQ((std::vector<double>{n(r, "wdt"), n(r, "eks_usl_ue"), n(r, "eks_tow"), n(r, "eks_usl")}),
                  (std::vector<double>{k.wdt, k.eks_usl_ue, k.eks_tow, k.eks_usl}))
            << k.vt << k.nip_kraj << k.codes.size();
        // Only the unchanged cases leave eks_usl at its old 7, so this tells them apart. A changed
        // row also loses N23 10.
        const bool changed = k.eks_usl != 7;
        EXPECT_EQ(n(r, "n23"), changed ? 0 : 10);
        EXPECT_EQ(c.stamp().first, "026.01.041");
        EXPECT_TRUE(c.b.has("db/f1/ksef_bsa.cdx"));
        c.again("041", "026.01.040");
    }
}

// For an OSS T row, n_oss = 100 + 50 = 150 and v_oss = 20 + 10 = 30. n and v take those totals, b
// is 180 and wdt is cleared. In these cases the 150 goes to nu when NU was 9, to np when only NP
// is nonzero, and otherwise to nt.
TEST(Step043, OssTotals) {
    struct Case {
        double nt, nu, np;
        std::vector<double> want;  // nt, nu, np
    } cases[] = {
        {0, 9, 0, {0, 150, 0}},
        {0, 0, 0, {150, 0, 0}},
        {3, 0, 4, {150, 0, 0}},
        {0, 0, -2, {0, 0, 150}},
    };
    for (const Case& k : cases) {
        KsefCompany c{"026.01.041", "041"};
        c.table("ksef_bs.dbf", bs_layout(180),
                {{{"LPP", "S1"}, {"OSS", "T"}, {"N_OS1", 100.0}, {"N_OS2", 50.0}, {"V_OS1", 20.0}, {"V_OS2", 10.0},
                  {"NT", k.nt}, {"NU", k.nu}, {"NP", k.np}, {"WDT", 5.0}},
                 {{"LPP", "S2"}, {"OSS", "N"}, {"N_OS1", 100.0}, {"WDT", 5.0}}});
        c.call("043", "026.01.041");
        const Dump bs = c.dump("ksef_bs.dbf");
        const Rec& r = bs[0];
        EXPECT_EQ((std::vector<double>{n(r, "n_oss"), n(r, "v_oss"), n(r, "n"), n(r, "v"), n(r, "b"), n(r, "wdt")}),
                  (std::vector<double>{150, 30, 150, 30, 180, 0}));
        EXPECT_EQ((std::vector<double>{n(r, "nt"), n(r, "nu"), n(r, "np")}), k.want);
        // S2, with OSS N, keeps wdt 5 and gets no n_oss.
        EXPECT_EQ(n(bs[1], "wdt"), 5);
        EXPECT_EQ(n(bs[1], "n_oss"), 0);
        c.again("043", "026.01.041");
    }
}

}  // namespace
}  // namespace qrv::steps::test
