// Steps 058 to 070: record keys and links, OSS rate texts, KSeF numbers of stock records, register
// descriptions, implausible nets, exempt purchase invoices recomputed, and partner links.
#include <gtest/gtest.h>

#include <filesystem>

#include "company_tables.h"
#include "ksef_company.h"
#include "lib/values/keys.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"

namespace qrv::steps::test {
namespace {

using rt::Date;
using rt::Value;
using Rec = std::map<std::string, Value>;
namespace stdfs = std::filesystem;


// ---------------------------------------------------------------- 058

struct Step058 : ::testing::Test {
    // The company starts at version 026.01.055, the one step 058 runs from.
    KsefCompany c{"026.01.055", "055"};
    std::string alfabet = lib::build_lpp_alfabet();

    void SetUp() override {
        // The session uses the same alphabet that the test uses to compute expected keys with
        // NEXT_LPP.
        c.b.session.lpp_alfabet = alfabet;
        make_table(c.b.host("db/str"), "vat_ptu.dbf", schema("PLIK C 2;LPP_G C 10;KOR C 1;KAS C 1;A C 1;B C 1;C C 15"));
        c.table("vat_ptu.dbf", "PLIK C 2;LPP_G C 10;KOR C 1;KAS C 1;A C 1;B C 1;C C 14", {{{"PLIK", "VZ"}}});
        std::vector<std::pair<int, std::string>> pins;
        // Each of the four OSS groups g is a rate text Rg at position g, followed by its amounts
        // Ag and Bg.
        for (int g : {28, 32, 36, 40}) {
            pins.push_back({g, "R" + std::to_string(g) + " C 6"});
            pins.push_back({g + 1, "A" + std::to_string(g) + " N 10 2"});
            pins.push_back({g + 2, "B" + std::to_string(g) + " N 10 2"});
        }
        // Three records of rate texts: zero, "zw", empty, blank-padded zero, negative and ordinary
        // rates, some with a nonzero amount beside them.
        c.table("v_oss.dbf", layout(44, pins, {"LPP C 10", "D_DOST D", "PCZK_KOD C 3", "RMC C 6"}),
                {{{"R28", "0"}, {"R32", "zw"}, {"R36", ""}, {"R40", "23"}},
                 {{"R28", "0"}, {"A28", 0.01}, {"R32", "0.00"}, {"B32", 0.01}, {"R36", " 0 "}, {"R40", "5"}},
                 {{"R28", "-5"}, {"R32", "-0.5"}, {"R36", "23"}, {"R40", "zw"}}});
        // An empty WTT beside a set one, in both v_uea and ksef_bs, so the step can be seen to
        // fill only the empty ones.
        c.table("v_uea.dbf", "LPP_UE C 10;WDT C 1;WTT C 1;UE C 2;NIP C 13", {{{"WTT", ""}}, {{"WTT", "T"}}});
        c.table("ksef_bs.dbf", bs_layout(180) + ";WTT C 1", {{{"WTT", ""}}, {{"WTT", "X"}}});
    }
};

// Three records without a key at record numbers 2, 5 and 9: the next three keys of the counter, in
// record order, and the documents of those three (only) get them.
struct Step058Keys : Step058 {
    // The counter starts here; the keys the step should issue are the three successors of this
    // value.
    const std::string k0 = "0000000009";
    std::vector<std::string> keys;

    void SetUp() override {
        Step058::SetUp();
        // k is reassigned on each pass, so keys holds the 1st, 2nd and 3rd successors of k0 in
        // order.
        for (std::string k = k0; keys.size() < 3;) keys.push_back(k = lib::NEXT_LPP(alfabet, k));
        c.table("qrv_lpp.dbf", "LPP C 10", {{{"LPP", k0}}});
        // Records 2, 5 and 9 have no key; record 2 names document D1, record 5 names D2 and record
        // 9 names D9.
        c.table("vd.dbf", "LPP C 10;LPP_KS C 10;WTT C 1;PZ C 1;RMC C 6;DATA D",
                {{{"LPP", "A000000001"}, {"LPP_KS", "D1"}, {"WTT", "T"}},  // keyed before: links nothing
                 {{"LPP", ""}, {"LPP_KS", "D1"}},
                 {{"LPP", "A000000003"}, {"LPP_KS", "D3"}},
                 {{"LPP", "A000000004"}},
                 {{"LPP", ""}, {"LPP_KS", "D2"}},
                 {{"LPP", "A000000006"}},
                 {{"LPP", "A000000007"}},
                 {{"LPP", "A000000008"}},
                 {{"LPP", ""}, {"LPP_KS", "D9"}}});
        // D1 has no link yet, D2 already has its own, and D3 is named only by a record that was
        // keyed before; no D9 exists.
        c.table("ks_dok.dbf", "LPP C 10;LPP_VD C 10;TM C 1;DATAK D",
                {{{"LPP", "D1"}}, {{"LPP", "D2"}, {"LPP_VD", "OWN"}}, {{"LPP", "D3"}}});
    }
};

TEST_F(Step058Keys, KeysInRecordOrderLinksAndMarks) {
    // A successful call returns the new version stamp.
    EXPECT_EQ(c.call("058", "026.01.055"), "026.01.058");
    const Dump vd = c.dump("vd.dbf");
    EXPECT_EQ(column(vd, "lpp"), (std::vector<std::string>{"A000000001", keys[0], "A000000003", "A000000004", keys[1],
                                                            "A000000006", "A000000007", "A000000008", keys[2]}));
    // Every empty WTT becomes "N"; the "T" of the record keyed before stays.
    EXPECT_EQ(column(vd, "wtt"), (std::vector<std::string>{"T", "N", "N", "N", "N", "N", "N", "N", "N"}));
    // The counter ends at the last key it issued, so keys are neither skipped nor reused.
    EXPECT_EQ(t(c.dump("qrv_lpp.dbf")[0], "lpp"), keys[2]);
    // D1 takes the key of record 2, D2 keeps "OWN" although record 5 names it, and D3 stays empty
    // because record 3 was already keyed.
    EXPECT_EQ(column(c.dump("ks_dok.dbf"), "lpp_vd"), (std::vector<std::string>{keys[0], "OWN", ""}));
    EXPECT_EQ(column(c.dump("v_uea.dbf"), "wtt"), (std::vector<std::string>{"N", "T"}));
    EXPECT_EQ(column(c.dump("ksef_bs.dbf"), "wtt"), (std::vector<std::string>{"N", "X"}));
    const Dump oss = c.dump("v_oss.dbf");
    // Expected rate texts per record: a zero rate stays only while its group has a nonzero amount
    // (row 2 keeps "0" and "0.00"), and "zw", negative texts and the padded zero without amounts
    // are emptied; ordinary rates stay.
    const std::vector<std::vector<std::string>> rates = {{"", "", "", "23"}, {"0", "0.00", "", "5"}, {"", "", "23", ""}};
    for (std::size_t r = 0; r < rates.size(); ++r)
        EXPECT_EQ((std::vector<std::string>{t(oss[r], "r28"), t(oss[r], "r32"), t(oss[r], "r36"), t(oss[r], "r40")}),
                  rates[r])
            << r;
    EXPECT_EQ(c.dump("vat_ptu.dbf")[0].count("c"), 1u);
    // Each table the step touched must have its index file in "db/f1".
    for (const char* cdx : {"vat_ptu", "v_oss", "vd", "v_uea", "ksef_bs", "ks_dok"})
        EXPECT_TRUE(c.b.has(std::string("db/f1/") + cdx + ".cdx")) << cdx;
    // A second run from 055 must leave every table unchanged.
    c.again("058", "026.01.055");
}

// Stopped at any write and run again, the step ends as one uninterrupted run does: no key lost or
// issued twice, and the documents of every record keyed in either run linked.
TEST_F(Step058Keys, KilledAnywhereThenRunAgain) {
    // The untouched "db" tree is copied aside so that each attempt can start from it.
    const stdfs::path seed = c.b.dir.path() / "seed";
    stdfs::copy(c.b.host("db"), seed, stdfs::copy_options::recursive);
    c.call("058", "026.01.055");
    // The tables after one uninterrupted run are the reference for every interrupted one.
    const auto clean = tables_in(c.host(""));
    long n = 1;
    // n steps through kill points by kill_point_stride(); the walk ends at the first n for which
    // killed_at returns false.
    for (;; n += kill_point_stride()) {
        stdfs::remove_all(c.b.host("db"));
        // Each attempt starts from the seed, not from the previous attempt's tables.
        stdfs::copy(seed, c.b.host("db"), stdfs::copy_options::recursive);
        if (!killed_at(n, [&] { c.call("058", "026.01.055"); })) break;
        // The rerun after the kill must still succeed and stamp 058.
        ASSERT_EQ(c.call("058", "026.01.055"), "026.01.058") << "killed at " << n;
        EXPECT_EQ(tables_in(c.host("")), clean) << "killed at " << n;
        // The cap stops an endless walk if killed_at keeps reporting a kill.
        ASSERT_LT(n, 3000);
    }
    // More than 20 kill points must have been walked, so the step really is stopped at many
    // places.
    EXPECT_GT(n, 20);
}

TEST_F(Step058, KeysSkipFAndAnExhaustedCounterFailsTheStep) {
    // The successor of the character before "F" followed by nine last characters would start with "F".
    const char last = alfabet.back();
    // The counter is set to the character before "F" followed by nine copies of the last
    // character, so its successor carries into the first character.
    const std::string before_f = std::string(1, alfabet[alfabet.find('F') - 1]) + std::string(9, last);
    c.table("qrv_lpp.dbf", "LPP C 10", {{{"LPP", before_f}}});
    c.table("vd.dbf", "LPP C 10;LPP_KS C 10;WTT C 1;PZ C 1;RMC C 6;DATA D", {{{"LPP", ""}}});
    c.table("ks_dok.dbf", "LPP C 10;LPP_VD C 10;TM C 1;DATAK D", {});
    c.call("058", "026.01.055");
    // The issued key starts with "G", one character past the "F" the carry would give.
    EXPECT_EQ(t(c.dump("vd.dbf")[0], "lpp")[0], 'G');

    // Back to version 055 so that step 058 can run again in the same company.
    c.version("026.01.055", "055");
    // A counter of ten last characters has no successor.
    c.table("qrv_lpp.dbf", "LPP C 10", {{{"LPP", std::string(10, last)}}});
    c.table("vd.dbf", "LPP C 10;LPP_KS C 10;WTT C 1;PZ C 1;RMC C 6;DATA D", {{{"LPP", ""}}});
    // The step fails rather than wrap the counter.
    EXPECT_THROW(c.call("058", "026.01.055"), rt::RuntimeError);
    // Tables are closed first so that dump can open them again.
    c.b.session.workspace.close_all();  // as the company trap of the run does
    // On failure nothing is written: the record stays unkeyed, the counter is unchanged and the
    // version stays at 055.
    EXPECT_EQ(t(c.dump("vd.dbf")[0], "lpp"), "");
    EXPECT_EQ(c.dump("qrv_lpp.dbf")[0].at("lpp").str(), std::string(10, last));
    EXPECT_EQ(c.stamp().first, "026.01.055");
}

// ---------------------------------------------------------------- 059, 061, 064

TEST(Step059to064, KsefNumbersOfStockRecordsRestructureAndDescriptions) {
    // Steps 059, 061 and 064 run in turn from 058 on one company, so their expectations are
    // checked together.
    KsefCompany c{"026.01.058", "058"};
    // k is the KSeF number of the stock records; other stands for a number that mtua already
    // holds.
    const std::string k(36, 'K'), other(36, 'O');
    // M2 has a lower-case "v" type, M4 has no number, and M9 has no mtua record.
    c.table("ks_dok.dbf", "LPP C 10;TM C 1;MTYP C 1;NR_KSEF C 36",
            {{{"LPP", "M1"}, {"TM", "Z"}, {"MTYP", "V"}, {"NR_KSEF", k}},
             {{"LPP", "M2"}, {"TM", "Z"}, {"MTYP", "v"}, {"NR_KSEF", k}},
             {{"LPP", "M3"}, {"TM", "Z"}, {"MTYP", "V"}, {"NR_KSEF", k}},
             {{"LPP", "M4"}, {"TM", "Z"}, {"MTYP", "V"}, {"NR_KSEF", ""}},
             {{"LPP", "M9"}, {"TM", "Z"}, {"MTYP", "V"}, {"NR_KSEF", k}}});
    const std::string mtua = "LPP C 10;LPP_MTU C 10;SORT C 3;NR_KSEF C 36;KSEF_SERW C 1";
    c.table("mtua.dbf", mtua,
            {{{"LPP", "M1"}}, {{"LPP", "M2"}}, {{"LPP", "M3"}, {"NR_KSEF", other}, {"KSEF_SERW", "Q"}}, {{"LPP", "M4"}}});
    make_table(c.b.host("db/str"), "mtua.dbf", schema(layout(21, {}, {"LPP C 10", "LPP_MTU C 10", "SORT C 3", "NR_KSEF C 36", "KSEF_SERW C 1"})));
    // The records differ in sign of NP, POZ12 and whether OPIS is already filled.
    c.table("vd.dbf", "LPP C 10;PZ C 1;RMC C 6;DATA D;NP N 12 2;OPIS C 40;POZ12 C 1",
            {{{"NP", -100.0}, {"POZ12", "T"}},
             {{"NP", 0.0}, {"POZ12", "T"}},
             {{"NP", 5.0}, {"POZ12", "T"}, {"OPIS", "own"}},
             {{"NP", 5.0}, {"POZ12", "N"}}});
    for (const char* step : {"059", "061", "064"}) c.call(step, "026.01.058");
    const Dump m = c.dump("mtua.dbf");
    EXPECT_EQ(fields(m), 21u);
    // Only M1 gets k: M2's lower-case type is not taken, M3 keeps its own number and M4 has none
    // to give.
    EXPECT_EQ(column(m, "nr_ksef"), (std::vector<std::string>{k, "", other, ""}));
    // The "P" goes with a copied number; M3 keeps "Q".
    EXPECT_EQ(column(m, "ksef_serw"), (std::vector<std::string>{"P", "", "Q", ""}));
    // Only the first record, NP -100 with POZ12 "T", gets the description; zero NP, an existing
    // OPIS and POZ12 "N" are left as they are.
    EXPECT_EQ(column(c.dump("vd.dbf"), "opis"),
              (std::vector<std::string>{text::utf8_to_cp852("Eksport usług do Unii"), "", "own", ""}));
    EXPECT_TRUE(c.b.has("db/f1/mtua.cdx"));
    EXPECT_TRUE(c.b.has("db/f1/vd.cdx"));
    EXPECT_EQ(c.stamp().first, "026.01.064");
    // Each step is rerun from its own predecessor's version, in chain order.
    c.again("059", "026.01.058");
    c.again("061", "026.01.059");
    c.again("064", "026.01.061");
}

// ---------------------------------------------------------------- 066

TEST(Step066, ImplausibleNetsRecomputedFromTheirEntry) {
    // A row of ks_kora: its KAS, net and gross, the key of its ks_kor entry, the net expected
    // afterwards and whether it is marked with the time and date.
    struct Case {
        const char* kas;
        double netto, brutto;
        const char* lpp_sk;
        double want;
        bool marked;
    } cases[] = {
        {"1", 0.00, 123.00, "K1", 100.00, true},
        {"1", 0.00, 50.00, "K1", 40.65, true},   // 100 * 50 / 123 = 40.650…
        {"1", 0.01, 0.01, "K1", 0.01, false},
        {"1", 130.00, 123.00, "K1", 100.00, true},
        {"1", 123.00, 123.00, "K1", 123.00, false},
        // Amounts as they stand: a net above its gross, negative ones too.
        {"1", -100.00, -123.00, "K1", -100.00, true},
        {"1", 50.00, -123.00, "K1", -100.00, true},
        {"1", -130.00, -123.00, "K1", -130.00, false},
        {"2", 0.00, 123.00, "K1", 0.00, false},
        {"1", 0.00, 123.00, "K9", 0.00, false},
        {"1", 0.00, 123.00, "K0", 0.00, false},   // the entry's gross is zero
        {"1", 0.00, 50.00, "K2", 12.35, true},  // 24.69 * 50 / 100 = 12.345, half away from zero
        {"1", 0.00, -50.00, "K2", -12.35, true},
    };
    // The same cases run against a wspolnik of 106 and of 107 fields; both must end with 107.
    for (int wsp : {106, 107}) {
        KsefCompany c{"026.01.064", "064"};
        // The clock date becomes DATA_SYS of every marked row.
        c.b.clock.date = Date::from_ymd(2026, 3, 4);
        c.table("wspolnik.dbf", layout(wsp, {}, {"LPP_O C 10"}), {{{"LPP_O", "W1"}}});
        // K1 gives a net-to-gross ratio of 100 to 123, K0 has a zero gross and K2 a ratio of 24.69
        // to 100; K9 does not exist.
        c.table("ks_kor.dbf", "LPP C 10;KAS C 1;NETTO N 12 2;BRUTTO N 12 2",
                {{{"LPP", "K1"}, {"NETTO", 100.0}, {"BRUTTO", 123.0}}, {{"LPP", "K0"}, {"NETTO", 5.0}, {"BRUTTO", 0.0}},
                 {{"LPP", "K2"}, {"NETTO", 24.69}, {"BRUTTO", 100.0}}});
        std::vector<Rec> rows;
        for (const Case& k : cases)
            rows.push_back({{"KAS", k.kas}, {"NETTO", k.netto}, {"BRUTTO", k.brutto}, {"LPP_SK", k.lpp_sk}});
        c.table("ks_kora.dbf", "LPP C 10;KAS C 1;LPP_SK C 10;NETTO N 12 2;BRUTTO N 12 2;DATA_SYS D;TIME_SYS C 5", rows);
        c.call("066", "026.01.064");
        const Dump d = c.dump("ks_kora.dbf");
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_NEAR(n(d[i], "netto"), cases[i].want, 1e-9) << i;
            // Marked rows get the mark text in TIME_SYS and today's date; unmarked rows keep both
            // empty.
            EXPECT_EQ(t(d[i], "time_sys"), cases[i].marked ? "01:66" : "") << i;
            EXPECT_EQ(d[i].at("data_sys").date(), cases[i].marked ? Date::from_ymd(2026, 3, 4) : Date()) << i;
        }
        EXPECT_EQ(fields(c.dump("wspolnik.dbf")), 107u);
        EXPECT_TRUE(c.b.has("db/f1/wspolnik.cdx"));
        c.again("066", "026.01.064");
        // A later run finds the negative rows implausible still: the same nets, with its own date.
        c.version("026.01.064", "064");
        c.b.clock.date = Date::from_ymd(2026, 3, 5);
        c.call("066", "026.01.064");
        const Dump later = c.dump("ks_kora.dbf");
        for (std::size_t i = 0; i < later.size(); ++i) {
            EXPECT_NEAR(n(later[i], "netto"), cases[i].want, 1e-9) << i;
            // Only marked rows with a negative gross get the later date; the rest keep the first
            // run's date, or none.
            const bool again = cases[i].marked && cases[i].brutto < 0;
            EXPECT_EQ(later[i].at("data_sys").date(), again ? Date::from_ymd(2026, 3, 5) : d[i].at("data_sys").date()) << i;
        }
    }
}

// ---------------------------------------------------------------- 068

struct Step068 : ::testing::Test {
    // Each test writes one invoice with a header and its lines, then runs step 068 from 066.
    KsefCompany c{"026.01.066", "066"};
    void invoice(const Rec& header, const std::vector<Rec>& lines) {
        Rec h = header;
        // emplace keeps an LPP that the header already has; otherwise the header gets "A", the
        // LPPF of every line made by line().
        h.emplace("LPP", "A");
        // The header has the full bz layout plus N_PLN, V_PLN and ALL_ZW.
        c.table("ksef_bz.dbf", bz_layout(250) + ";N_PLN N 12 2;V_PLN N 12 2;ALL_ZW C 1", {h});
        c.table("ksef_bza.dbf", std::string(kLineLayout) + ";ILOSC_U N 12 3;NETTO_U N 12 2;VAT_U N 12 2", lines);
    }
    // A line with its rate text, quantity and net price; cenab, the gross price, defaults to zero.
    static Rec line(int lp, const char* ptu, double ilosc, double cenan, double cenab = 0) {
        return {{"LPPF", "A"}, {"LP", lp}, {"PTU", ptu}, {"ILOSC", ilosc}, {"CENAN", cenan}, {"CENAB", cenab}};
    }
};

TEST_F(Step068, WorkedInvoiceAtNetPrices) {
    // Two lines at net prices: 2 x 50.00 at 23% and 1 x 10.00 exempt, with stale amounts in N_TOW,
    // V_STS, F230 and N5.
    invoice({{"ALL_ZW", "T"}, {"BN", "N"}, {"N_TOW", 1.0}, {"V_STS", 9.0}, {"F230", 9.0}, {"N5", 7.0}},
            {line(1, "23", 2, 50.00), line(2, "zw", 1, 10.00)});
    c.call("068", "026.01.066");
    const Dump l = c.dump("ksef_bza.dbf");
    EXPECT_EQ((std::vector<double>{n(l[0], "netto"), n(l[0], "vat"), n(l[0], "brutto"), n(l[0], "netto_u"), n(l[0], "vat_u")}),
              (std::vector<double>{100, 23, 123, 100, 23}));
    EXPECT_EQ((std::vector<double>{n(l[1], "netto"), n(l[1], "vat"), n(l[1], "brutto")}), (std::vector<double>{10, 0, 10}));
    const Rec h = c.dump("ksef_bz.dbf")[0];
    // One taxed line is enough to clear the all-exempt mark.
    EXPECT_EQ(t(h, "all_zw"), "N");
    // The 23% bucket gets 100 and 23, the exempt one 10, and the stale N5 is zeroed.
    EXPECT_EQ((std::vector<double>{n(h, "n23"), n(h, "v23"), n(h, "v23pln"), n(h, "zw"), n(h, "n5"), n(h, "n0")}),
              (std::vector<double>{100, 23, 23, 10, 0, 0}));
    // Totals add both lines: net 100 + 10 = 110, VAT 23, gross 133.
    EXPECT_EQ((std::vector<double>{n(h, "n_eur"), n(h, "v_eur"), n(h, "b_eur"), n(h, "n_pln"), n(h, "v_pln")}),
              (std::vector<double>{110, 23, 133, 110, 23}));
    // The whole invoice goes to N_TOW, the only category with a net amount, while F222 and F236
    // take only the taxed line.
    EXPECT_EQ((std::vector<double>{n(h, "n_tow"), n(h, "v_tow"), n(h, "f222"), n(h, "f236")}),
              (std::vector<double>{110, 23, 100, 23}));
    // V_STS had a VAT amount but no net, so it is emptied.
    EXPECT_EQ(n(h, "v_sts"), 0);
    EXPECT_EQ(n(h, "f230"), 0);
}

// Each case resets the version, writes its invoice, runs 068, checks the listed header amounts and
// ALL_ZW, then reruns.
TEST_F(Step068, RateEntriesCategoriesAndInvoicesLeftAlone) {
    struct Case {
        const char* name;
        Rec header;
        std::vector<Rec> lines;
        std::map<std::string, double> want;
        const char* all_zw;
    } cases[] = {
        {"gross prices", {{"ALL_ZW", "T"}, {"BN", "B"}, {"N_STS", 1.0}},
         {line(1, "23", 10, 0, 12.30)}, {{"n23", 100}, {"v23", 23}, {"n_sts", 100}}, "N"},
        // The whole invoice goes to the first category with an amount; the next one is emptied.
        {"two categories", {{"ALL_ZW", "T"}, {"BN", "N"}, {"N_STS", 1.0}, {"N_TOW", 2.0}},
         {line(1, "8", 1, 100)}, {{"n_sts", 100}, {"v_sts", 8}, {"n_tow", 0}, {"n8", 100}}, "N"},
        {"zero codes in one entry", {{"ALL_ZW", "T"}, {"BN", "N"}},
         {line(1, "0 KR", 1, 1), line(2, "np I", 1, 2), line(3, "OO", 1, 4), line(4, "7", 1, 100)},
         {{"n0", 7}, {"n_eur", 107}, {"v_eur", 7}, {"n8", 0}}, "N"},
        {"all exempt", {{"ALL_ZW", "T"}, {"BN", "N"}, {"N_INN", 5.0}},
         {line(1, "ZW", 1, 40)}, {{"zw", 40}, {"n_inn", 40}, {"f225", 0}, {"f239", 0}}, "N"},
        {"no lines", {{"ALL_ZW", "T"}, {"N23", 5.0}}, {}, {{"n23", 5}}, "N"},
        {"correction", {{"ALL_ZW", "T"}, {"TYP_FAK", "KOR_ROZ"}, {"N23", 5.0}}, {line(1, "23", 1, 1)}, {{"n23", 5}}, "T"},
        {"margin", {{"ALL_ZW", "T"}, {"IS_MARZA", "T"}, {"N23", 5.0}}, {line(1, "23", 1, 1)}, {{"n23", 5}}, "T"},
        {"not exempt", {{"ALL_ZW", "N"}, {"N23", 5.0}}, {line(1, "23", 1, 1)}, {{"n23", 5}}, "N"},
    };
    for (const Case& k : cases) {
        // Back to 066 each time, since the previous case's again left the company at 068.
        c.version("026.01.066", "066");
        invoice(k.header, k.lines);
        c.call("068", "026.01.066");
        const Rec h = c.dump("ksef_bz.dbf")[0];
        for (const auto& [f, v] : k.want) EXPECT_NEAR(n(h, f.c_str()), v, 1e-9) << k.name << " " << f;
        EXPECT_EQ(t(h, "all_zw"), k.all_zw) << k.name;
        c.again("068", "026.01.066");
    }
}

// ---------------------------------------------------------------- 069 and 070

const char* const kMtua = "LPP C 10;LPP_MTU C 10;SORT C 3;RODZAJ C 1;LPP_ZAL C 10";

TEST(Step069, KsefNumberAddedBelow59Fields) {
    // Tables of 58 and 59 fields both end with 59, so NR_KSEF is added only below that count.
    for (int count : {58, 59}) {
        KsefCompany c{"026.01.068", "068"};
        c.table("st_gn.dbf", layout(count, {}, {"LPP C 10"}), {{{"LPP", "G1"}}});
        c.call("069", "026.01.068");
        const Dump d = c.dump("st_gn.dbf");
        EXPECT_EQ(fields(d), 59u);
        if (count == 58) {
            // The added NR_KSEF holds 36 blanks.
            EXPECT_EQ(d[0].at("nr_ksef").str(), std::string(36, ' '));
        }
        EXPECT_TRUE(c.b.has("db/f1/st_gn.cdx"));
        c.again("069", "026.01.068");
    }
}

// Each case is the mtua rows in key order and the LPP_ZAL expected for each after step 070.
TEST(Step070, PartnerLinks) {
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, const char*, const char*>> rows;  // lpp, rodzaj, lpp_zal
        std::vector<std::string> want;
    } cases[] = {
        {"mirrored", {{"A", "4", "B"}, {"B", "1", ""}}, {"B", "A"}},
        {"named row's own partner overwritten", {{"A", "4", "B"}, {"B", "1", "C"}, {"C", "1", ""}}, {"B", "A", ""}},
        {"names nothing", {{"A", "4", "Z"}, {"B", "4", ""}}, {"Z", ""}},
        {"other kind starts nothing", {{"A", "1", "B"}, {"B", "1", ""}}, {"B", ""}},
        {"itself", {{"A", "4", "A"}}, {"A"}},
        {"each other", {{"A", "4", "B"}, {"B", "4", "A"}}, {"B", "A"}},
        // A link written earlier in the walk is what a later row is judged by.
        {"chain", {{"A", "4", "B"}, {"B", "4", "D"}, {"D", "1", ""}}, {"B", "A", ""}},
        {"chain reversed", {{"A", "4", "D"}, {"B", "1", ""}, {"D", "4", "B"}}, {"D", "", "A"}},
        // K1 (before K2 in key order) names K3, which takes K1; then K2, naming K1, gives K1 its key.
        {"third row keeps", {{"K1", "4", "K3"}, {"K2", "4", "K1"}, {"K3", "1", ""}}, {"K2", "K1", "K1"}},
    };
    for (const Case& k : cases) {
        KsefCompany c{"026.01.069", "069"};
        std::vector<Rec> rows;
        for (auto [lpp, rodzaj, zal] : k.rows) rows.push_back({{"LPP", lpp}, {"RODZAJ", rodzaj}, {"LPP_ZAL", zal}});
        c.table("mtua.dbf", kMtua, rows);
        EXPECT_EQ(c.call("070", "026.01.069"), "026.01.070");
        EXPECT_EQ(column(c.dump("mtua.dbf"), "lpp_zal"), k.want) << k.name;
        c.again("070", "026.01.069");
    }
}

// Rows that name one another in a tangle end as one walk leaves them, however often the walk was
// stopped and begun again, also when it was stopped after its last write.
TEST(Step070, KilledAnywhereThenRunAgain) {
    // Each tangle is walked from a seed copy and stopped at each kill point in turn.
    const std::vector<std::vector<std::tuple<const char*, const char*, const char*>>> tangles = {
        {{"A", "1", "B"}, {"B", "4", "E"}, {"C", "4", "E"}, {"D", "4", "C"}, {"E", "4", "C"}},
        // Walked again from its own result, this one would change.
        {{"A", "1", "Z"}, {"B", "4", "A"}, {"C", "4", "A"}, {"D", "4", "C"}},
    };
    for (const auto& tangle : tangles) {
        KsefCompany c{"026.01.069", "069"};
        std::vector<Rec> rows;
        for (auto [lpp, rodzaj, zal] : tangle) rows.push_back({{"LPP", lpp}, {"RODZAJ", rodzaj}, {"LPP_ZAL", zal}});
        c.table("mtua.dbf", kMtua, rows);
        const stdfs::path seed = c.b.dir.path() / "seed";
        stdfs::copy(c.b.host("db"), seed, stdfs::copy_options::recursive);
        // One uninterrupted run gives the reference links.
        c.call("070", "026.01.069");
        const auto clean = column(c.dump("mtua.dbf"), "lpp_zal");
        long n = 1;
        for (;; n += kill_point_stride()) {
            stdfs::remove_all(c.b.host("db"));
            stdfs::copy(seed, c.b.host("db"), stdfs::copy_options::recursive);
            if (!killed_at(n, [&] { c.call("070", "026.01.069"); })) break;
            // Only when the stamp is not yet 070 is the step run again; a run that already stamped
            // 070 is left as it is, since the second tangle would change if walked again.
            if (c.stamp().first != "026.01.070") {
                c.call("070", "026.01.069");
                // The rerun leaves no file named "mtua.070" in the company folder.
                EXPECT_FALSE(c.b.has("db/f1/mtua.070")) << "killed at " << n;
            }
            EXPECT_EQ(column(c.dump("mtua.dbf"), "lpp_zal"), clean) << "killed at " << n;
            ASSERT_LT(n, 3000);
        }
        // At least ten kill points must have been walked for each tangle.
        EXPECT_GT(n, 10);
        stdfs::remove_all(seed);
    }
}

}  // namespace
}  // namespace qrv::steps::test
