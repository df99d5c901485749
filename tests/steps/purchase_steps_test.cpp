// Steps 045 to 051: registers and KSeF purchase tables brought to their templates, settlement marks,
// correction types, rate codes of lines and the deductible amounts.
#include <gtest/gtest.h>

#include "ksef_company.h"

namespace qrv::steps::test {
namespace {

using rt::Date;
using rt::Value;
using Rec = std::map<std::string, Value>;

// Splits a semicolon-separated list of key specs into names and passes them, with the field count,
// to layout. For "A;B" the pieces are "A" (at 0 to 1) and "B" (at 2 to the end), after which at is
// 4 and the loop stops; an empty list or a trailing ';' yields an empty name.
std::string with_keys(int count, const char* keys) {
    std::vector<std::string> named;
    std::string k = keys;
    // The bound is <= rather than < so that the piece after the last ';', or a list without any
    // ';', is still taken.
    for (std::size_t at = 0; at <= k.size();) {
        // find gives npos past the last separator; the min clamps it to the string's end so that
        // substr takes the rest.
        const std::size_t end = std::min(k.find(';', at), k.size());
        named.push_back(k.substr(at, end - at));
        at = end + 1;
    }
    return layout(count, {}, named);
}

// ---------------------------------------------------------------- 045 and 046

TEST(Step045, RegistersBelowTheirCountsTakeTheTemplateAndJpkKindsMove) {
    // Key fields the step must keep; with_keys pads each register out to the wanted field count.
    const char* vp_keys = "LPP C 10;MC C 2;DATA D;LPP_KS C 10;KOR_FISK C 10;NR_KSEF C 36";
    const char* vd_keys = "LPP C 10;PZ C 1;RMC C 6;DATA D";
    // Each register is rebuilt only below a threshold: v_p at 74 fields goes to its 80-field
    // template but stays at 75, and vd at 83 goes to its 90-field template but stays at 84. The
    // third case has both at their thresholds, so neither is rebuilt.
    struct Case {
        int vp, vd;
        bool vp_rebuilt, vd_rebuilt;
    } cases[] = {{74, 84, true, false}, {75, 83, false, true}, {75, 84, false, false}};
    for (const Case& k : cases) {
        // A fresh company for each case, so that no rebuilt table carries over into the next case.
        KsefCompany c{"026.01.043", "043"};
        // The template in db/str is wider than the company's table, so the field count afterwards
        // shows which of the two the step kept.
        make_table(c.b.host("db/str"), "v_p.dbf", schema(with_keys(80, vp_keys)));
        make_table(c.b.host("db/str"), "vd.dbf", schema(with_keys(90, vd_keys)));
        c.table("v_p.dbf", with_keys(k.vp, vp_keys), {{{"LPP", "P1"}}, {{"LPP", "P2"}}});
        c.table("vd.dbf", with_keys(k.vd, vd_keys), {{{"LPP", "D1"}}});
        // Only kind "1" is meant to change, and only for months after 202601; the kinds "P" and
        // blank are there to show that they stay.
        c.table("v_jpke.dbf", "KSEF_SERW C 1;RMC C 6;GRUPA C 2;NRK C 10;DATA_DOK D;KAS C 1",
                {{{"KSEF_SERW", "1"}, {"RMC", "202602"}},
                 {{"KSEF_SERW", "1"}, {"RMC", "202601"}},
                 {{"KSEF_SERW", "1"}, {"RMC", "202701"}},
                 {{"KSEF_SERW", "P"}, {"RMC", "202612"}},
                 {{"KSEF_SERW", " "}, {"RMC", "202612"}}});
        EXPECT_EQ(c.call("045", "026.01.043"), "026.01.045");
        // The company's table keeps its own width unless it was below its threshold.
        EXPECT_EQ(fields(c.dump("v_p.dbf")), k.vp_rebuilt ? 80u : static_cast<std::size_t>(k.vp));
        EXPECT_EQ(fields(c.dump("vd.dbf")), k.vd_rebuilt ? 90u : static_cast<std::size_t>(k.vd));
        // Rows keep their order through a rebuild.
        EXPECT_EQ(t(c.dump("v_p.dbf")[1], "lpp"), "P2");
        std::string kinds;
        for (const Rec& r : c.dump("v_jpke.dbf")) kinds += t(r, "ksef_serw") + "|";
        // "1" in 202602 and 202701 becomes "2", "1" in 202601 stays, and "P" and blank are kept.
        EXPECT_EQ(kinds, "2|1|2|P||");
        // Tags are expected for all three tables, whether or not they were rebuilt.
        for (const char* cdx : {"v_p.cdx", "vd.cdx", "v_jpke.cdx"}) EXPECT_TRUE(c.b.has(std::string("db/f1/") + cdx));
        // A rebuild leaves no backup copy of v_p behind.
        EXPECT_FALSE(c.b.has("db/f1/bak/av_p.dbf"));
        EXPECT_EQ(c.stamp().first, "026.01.045");
        c.again("045", "026.01.043");
    }
}

// At 66 fields the universal register is rebuilt to its 70-field template, and at 67 it is left as
// it is.
TEST(Step046, UniversalRegisterBelow67Fields) {
    for (int count : {66, 67}) {
        KsefCompany c{"026.01.045", "045"};
        const char* keys = "LPP C 10;TYP C 2;RMC C 6;DATA_DOK D;KAS C 1";
        make_table(c.b.host("db/str"), "v_uni.dbf", schema(with_keys(70, keys)));
        c.table("v_uni.dbf", with_keys(count, keys), {{{"LPP", "U1"}}});
        EXPECT_EQ(c.call("046", "026.01.045"), "026.01.046");
        EXPECT_EQ(fields(c.dump("v_uni.dbf")), count == 66 ? 70u : 67u);
        EXPECT_TRUE(c.b.has("db/f1/v_uni.cdx"));
        // The bak directory is expected even at 67 fields, when nothing was rebuilt.
        EXPECT_TRUE(c.b.has("db/f1/bak"));
        c.again("046", "026.01.045");
    }
}

// ---------------------------------------------------------------- 048

struct Step048 : ::testing::Test {
    KsefCompany c{"026.01.046", "046"};

    // Register R1 carries the settlement codes "3" and "T", and R2 carries a blank and "N";
    // documents pointing at them in P33 take their marks from these.
    void SetUp() override {
        c.templates();
        make_table(c.b.host("db/str"), "ksef_bza.dbf", schema(kLineLayout));
        c.table("sam_rej.dbf", "LPP C 10;CPN_P C 3;CPN_L C 1",
                {{{"LPP", "R1"}, {"CPN_P", "3"}, {"CPN_L", "T"}}, {{"LPP", "R2"}, {"CPN_P", " "}, {"CPN_L", "N"}}});
    }
    // Both purchase tables are written on every call: headers in a layout of the given width, and
    // lines always in the full line layout.
    void purchases(int bz_fields, const std::vector<Rec>& headers, const std::vector<Rec>& lines) {
        c.table("ksef_bz.dbf", bz_layout(bz_fields), headers);
        c.table("ksef_bza.dbf", kLineLayout, lines);
    }
};

// Documents of kind B or L with a known register get P36 from CPN_P and P37 from CPN_L, with "T"
// giving 1 and "N" giving 0. Kind U, kind A, a blank kind, an empty register and an unknown
// register leave both marks as they were, and a previous P36 of 5 or -1 is overwritten.
TEST_F(Step048, SettlementMarksOfDocuments) {
    // Empty purchase tables, since this test looks only at ks_dok.
    purchases(250, {}, {});
    struct Case {
        const char* tm;
        const char* p33;
        double p36;
        double want36, want37;
    } cases[] = {
        {"B", "R1", 0, 3, 1}, {"L", "R2", 0, 0, 0}, {"U", "R1", 2, 2, 9}, {"B", "R1", 5, 3, 1},
        {"B", "R1", -1, 3, 1}, {"A", "R1", 0, 0, 9}, {"B", "", 0, 0, 9}, {"B", "R9", 0, 0, 9}, {" ", "R1", 0, 0, 9},
    };
    std::vector<Rec> docs;
    // Every P37 starts at 9, so a mark the step left alone stays visible as 9.
    for (const Case& k : cases) docs.push_back({{"TM", k.tm}, {"P33", k.p33}, {"P36", k.p36}, {"P37", 9}});
    c.table("ks_dok.dbf", "TM C 1;P33 C 10;P36 N 2;P37 N 1", docs);
    c.call("048", "026.01.046");
    const Dump d = c.dump("ks_dok.dbf");
    for (std::size_t i = 0; i < d.size(); ++i) {
        // The streamed index names the failing case.
        EXPECT_EQ(n(d[i], "p36"), cases[i].want36) << i;
        EXPECT_EQ(n(d[i], "p37"), cases[i].want37) << i;
    }
}

// A correction number together with a correction date or a KSeF number turns VAT and a blank kind
// into KOR, and ROZ into KOR_ROZ. TYP_KOR becomes 2 when blank and keeps a given 3. C lacks both
// date and number, FZAL and INNY are not converted, and G has no correction number.
TEST_F(Step048, CorrectionTypesRateCodesAndSigns) {
    c.table("ks_dok.dbf", "TM C 1;P33 C 10;P36 N 2;P37 N 1", {});
    const Date d = Date::from_ymd(2026, 2, 1);
    purchases(250,
              {
                  {{"LPP", "A"}, {"TYP_FAK", "VAT"}, {"KOR_NR", "K/1"}, {"DATA_KOR", d}, {"N8", 1.0}, {"N23", 2.0}, {"BN", "N"}},
                  {{"LPP", "B"}, {"TYP_FAK", "ROZ"}, {"KOR_NR", "K/2"}, {"NR_KSEF1", "X"}, {"TYP_KOR", "3"}, {"ZW", 1.0}, {"N0", 5.0}},
                  {{"LPP", "C"}, {"TYP_FAK", "VAT"}, {"KOR_NR", "K/3"}},                 // no date, no number
                  {{"LPP", "D"}, {"TYP_FAK", "FZAL"}, {"KOR_NR", "K/4"}, {"DATA_KOR", d}},
                  {{"LPP", "E"}, {"TYP_FAK", "INNY"}, {"KOR_NR", "K/5"}, {"DATA_KOR", d}},
                  {{"LPP", "F"}, {"TYP_FAK", ""}, {"KOR_NR", "K/6"}, {"DATA_KOR", d}, {"NP2", 3.0}},
                  {{"LPP", "G"}, {"TYP_FAK", "VAT"}, {"BN", "B"}},
              },
              {
                  // Net prices: price x quantity negative, amount positive: the line turns, all three amounts.
                  {{"LPPF", "A"}, {"LP", 1}, {"PTU", ""}, {"CENAN", 10.0}, {"ILOSC", -2.0}, {"NETTO", 20.0}, {"VAT", 4.6}, {"BRUTTO", 24.6}},
                  {{"LPPF", "A"}, {"LP", 2}, {"PTU", ""}, {"CENAN", 0.0}, {"ILOSC", -2.0}, {"NETTO", 20.0}},
                  {{"LPPF", "A"}, {"LP", 3}, {"PTU", "8"}, {"CENAN", 10.0}, {"ILOSC", -2.0}, {"NETTO", 20.0}, {"PTU_P", "5"}},
                  {{"LPPF", "B"}, {"LP", 1}, {"PTU", ""}},
                  {{"LPPF", "F"}, {"LP", 1}, {"PTU", " "}},
                  // Gross prices: the gross decides.
                  {{"LPPF", "G"}, {"LP", 1}, {"PTU", ""}, {"CENAB", -5.0}, {"ILOSC", 1.0}, {"NETTO", 4.0}, {"VAT", 1.0}, {"BRUTTO", 5.0}},
              });
    c.call("048", "026.01.046");
    const Dump bz = c.dump("ksef_bz.dbf");
    std::vector<std::string> types;
    for (const Rec& r : bz) types.push_back(t(r, "typ_fak") + "/" + t(r, "typ_kor"));
    // The rows follow header order A to G: A and F become KOR/2, B becomes KOR_ROZ/3, and the rest
    // keep their kind.
    EXPECT_EQ(types, (std::vector<std::string>{"KOR/2", "KOR_ROZ/3", "VAT/", "FZAL/", "INNY/", "KOR/2", "VAT/"}));
    const Dump l = c.dump("ksef_bza.dbf");
    // The blank code of A's first line is filled from its header, which has amounts under N8 and
    // N23, and here becomes 23.
    EXPECT_EQ(t(l[0], "ptu"), "23");
    // 10 × -2 = -20 against a net of +20: the signs differ, so net, VAT and gross are all negated.
    EXPECT_EQ((std::vector<double>{n(l[0], "netto"), n(l[0], "vat"), n(l[0], "brutto")}),
              (std::vector<double>{-20, -4.6, -24.6}));
    EXPECT_EQ(t(l[0], "ptu_p"), "23");  // a correction now: the code goes to ptu_p
    EXPECT_EQ(n(l[1], "netto"), 20);    // price zero: no sign to compare with
    EXPECT_EQ(n(l[2], "netto"), 20);    // had a code: left as it was
    EXPECT_EQ(t(l[2], "ptu_p"), "5");
    // Header B has both ZW and N0; the line takes zw.
    EXPECT_EQ(t(l[3], "ptu"), "zw");    // zw comes before n0
    // Header F has only NP2, which gives the code "np II".
    EXPECT_EQ(t(l[4], "ptu"), "np II");
    // Header G has no rate amount at all, so the line defaults to zw. Its gross price of -5 × 1
    // against a gross of +5 negates all three amounts.
    EXPECT_EQ(t(l[5], "ptu"), "zw");    // no bucket at all
    EXPECT_EQ((std::vector<double>{n(l[5], "netto"), n(l[5], "vat"), n(l[5], "brutto")}),
              (std::vector<double>{-4, -1, -5}));
    EXPECT_EQ(t(l[5], "ptu_p"), "");
    c.again("048", "026.01.046");
}

// With 239 header fields both purchase tables are rebuilt: headers to 250 fields and lines to
// their 13-field template. At 240 the headers keep 240 fields and the lines keep the 6 fields
// written just before. The stray ksef_bzb copy is removed in both cases.
TEST_F(Step048, OldPurchaseTablesRebuiltBelow240FieldsAndTheOldCopyRemoved) {
    c.table("ks_dok.dbf", "TM C 1;P33 C 10;P36 N 2;P37 N 1", {});
    // The fixture's one company runs both counts, so the version is reset before each run.
    for (int count : {239, 240}) {
        purchases(count, {{{"LPP", "A"}, {"OPIS", "opis faktury"}}}, {line("A", 1, "23", 1, 1, "TOW")});
        // Overwrites the lines that purchases wrote with a narrower, 6-field layout.
        c.table("ksef_bza.dbf", "LPPF C 10;LP N 4;LPP C 10;PTU C 6;NETTO N 12 2;VAT N 12 2", {line("A", 1, "23", 1, 1, "TOW")});
        c.b.put("db/f1/ksef_bzb.dbf", "x");
        c.version("026.01.046", "046");
        c.call("048", "026.01.046");
        EXPECT_EQ(fields(c.dump("ksef_bz.dbf")), count == 239 ? 250u : 240u);
        EXPECT_EQ(fields(c.dump("ksef_bza.dbf")), count == 239 ? 13u : 6u);
        EXPECT_EQ(c.dump("ksef_bz.dbf")[0].at("opis").str(), "opis faktury");
        EXPECT_FALSE(c.b.has("db/f1/ksef_bzb.dbf"));
        for (const char* cdx : {"ksef_bz.cdx", "ksef_bza.cdx", "sam_rej.cdx"}) EXPECT_TRUE(c.b.has(std::string("db/f1/") + cdx));
    }
}

// ---------------------------------------------------------------- 049

struct Step049 : ::testing::Test {
    KsefCompany c{"026.01.048", "048"};
    void SetUp() override {
        c.templates();
        make_table(c.b.host("db/str"), "ksef_bza.dbf", schema(kLineLayout));
        c.table("ksef_bs.dbf", bs_layout(180),
                {{{"IS_K", "0"}, {"NR_REJ", "R"}, {"LPP_KSS", "L"}},
                 {{"IS_K", "1"}, {"NR_REJ", "R"}, {"LPP_KSS", "L"}},
                 {{"IS_K", "0"}, {"NR_REJ", ""}, {"LPP_KSS", "L"}}});
    }
};

// ded reads a block's net and VAT fields, at pos+90 and pos+104: 132 gives f222 and f236, 129
// gives f219 and f233, and 139 gives f229 and f243.
TEST_F(Step049, DeductibleAmounts) {
    c.table("ksef_bz.dbf", bz_layout(250),
            {
                {{"LPP", "A"}, {"N_TOW", 100.0}, {"V_TOW", 23.0}, {"N0", 10.0}, {"ON", "NT"}},
                {{"LPP", "B"}, {"N_TOW", 100.0}, {"V_TOW", 23.0}, {"F222", 1.0}, {"ON_LISTA", "XXXXXXXXXXXXXX"}},
                {{"LPP", "C"}, {"N_STS", 200.0}, {"V_STS", 46.0}, {"N_TOW", 100.0}, {"V_TOW", 23.0}, {"TYP_FAK", "VAT"}, {"ON", "TN"}},
                {{"LPP", "D"}, {"N_STS", 200.0}, {"V_STS", 46.0}, {"N_TOW", 100.0}, {"V_TOW", 23.0}, {"TYP_FAK", "KOR_ROZ"}},
                {{"LPP", "E"}, {"N_MTZ", 50.0}},
            });
    // For C, 200 - 30 - 50 comes from the zw line and the " 23 " line marked NT; the unmarked 23
    // line is not subtracted.
    c.table("ksef_bza.dbf", kLineLayout,
            {
                {{"LPPF", "C"}, {"LP", 1}, {"DEKRET", "STS"}, {"PTU", "zw"}, {"NETTO", 30.0}, {"VAT", 0.0}},
                {{"LPPF", "C"}, {"LP", 2}, {"DEKRET", "STS"}, {"PTU", " 23 "}, {"NETTO", 50.0}, {"VAT", 11.5}, {"ON", "NT"}},
                {{"LPPF", "C"}, {"LP", 3}, {"DEKRET", "STS"}, {"PTU", "23"}, {"NETTO", 70.0}, {"VAT", 16.1}},
                {{"LPPF", "C"}, {"LP", 4}, {"DEKRET", "TOW"}, {"PTU", "2"}, {"NETTO", 5.0}, {"VAT", 1.0}},  // "2" is no rate of the list
                {{"LPPF", "D"}, {"LP", 1}, {"DEKRET", "STS"}, {"PTU", "zw"}, {"NETTO", 30.0}},
            });
    c.call("049", "026.01.048");
    const Dump bz = c.dump("ksef_bz.dbf");
    // Both fields of one deductible block, as a pair.
    auto ded = [&](const Rec& r, int pos) { return std::pair{n(r, ("f" + std::to_string(pos + 90)).c_str()), n(r, ("f" + std::to_string(pos + 104)).c_str())}; };
    // A: 100 less N0's 10 gives 90 net, with VAT 23.
    EXPECT_EQ(ded(bz[0], 132), std::pair(90.0, 23.0));
    EXPECT_EQ(t(bz[0], "on_lista"), "ZZZZZZZZZZOOOO");
    EXPECT_EQ(ded(bz[1], 132), std::pair(1.0, 0.0));  // filled before: kept
    EXPECT_EQ(t(bz[1], "on_lista"), "XXXXXXXXXXXXXX");
    EXPECT_EQ(ded(bz[2], 129), std::pair(200.0 - 30 - 50, 46.0 - 11.5));
    EXPECT_EQ(ded(bz[2], 132), std::pair(95.0, 23.0));
    EXPECT_EQ(t(bz[2], "on_lista"), "OOOOOOOOOOOOOO");
    // D is a KOR_ROZ correction: its full 200/46 is kept, with no subtraction of its lines.
    EXPECT_EQ(ded(bz[3], 129), std::pair(200.0, 46.0));  // corrections keep the first pass
    EXPECT_EQ(ded(bz[4], 139), std::pair(0.0, 0.0));     // categories past the tenth are not kept
    EXPECT_EQ(t(bz[4], "on_lista"), "TTTTTTTTTTOOOO");
    const Dump bs = c.dump("ksef_bs.dbf");
    // IS_K "0" with a register clears both fields, IS_K "1" keeps them, and an empty register
    // leaves lpp_kss in place.
    EXPECT_EQ(t(bs[0], "nr_rej") + "|" + t(bs[0], "lpp_kss"), "|");
    EXPECT_EQ(t(bs[1], "nr_rej") + "|" + t(bs[1], "lpp_kss"), "R|L");
    EXPECT_EQ(t(bs[2], "lpp_kss"), "L");
    c.again("049", "026.01.048");
}

// Lines whose CENAN is 16 wide are rebuilt and keep their price. Headers at 240 fields are rebuilt
// to 250 and get their deductible amount in f222.
TEST_F(Step049, NarrowLinesAndHeadersTooOldForTheDeductibleBlocksAreRebuilt) {
    struct Case {
        int width10;
        int bz_fields;
    } cases[] = {{16, 250}, {17, 250}, {17, 240}};
    for (const Case& k : cases) {
        // A separate company per case; the fixture is not used here.
        KsefCompany co{"026.01.048", "048"};
        co.templates();
        make_table(co.b.host("db/str"), "ksef_bza.dbf", schema(kLineLayout));
        co.table("ksef_bs.dbf", bs_layout(180), {});
        std::string lines = kLineLayout;
        // Ten characters is exactly the length of "CENAN N 17", so a width of 17 leaves the layout
        // unchanged.
        lines.replace(lines.find("CENAN N 17"), 10, "CENAN N " + std::to_string(k.width10));
        co.table("ksef_bza.dbf", lines, {{{"LPPF", "A"}, {"CENAN", 5.0}}});
        co.table("ksef_bz.dbf", bz_layout(k.bz_fields), {{{"LPP", "A"}, {"N_TOW", 100.0}, {"V_TOW", 23.0}}});
        co.call("049", "026.01.048");
        EXPECT_EQ(co.dump("ksef_bza.dbf")[0].at("cenan").num(), 5.0);
        EXPECT_EQ(fields(co.dump("ksef_bz.dbf")), 250u);
        EXPECT_EQ(n(co.dump("ksef_bz.dbf")[0], "f222"), 100.0) << k.bz_fields;
        EXPECT_EQ(co.stamp().first, "026.01.049");
    }
}

// ---------------------------------------------------------------- 051

TEST(Step051, PurchaseHeadersBelow249FieldsKeepTheirMemos) {
    // At 248 fields the headers are rebuilt to 250 with their memos and tags; at 249 they are
    // left, and no tags are built.
    for (int count : {248, 249}) {
        KsefCompany c{"026.01.049", "049"};
        c.templates();
        c.table("ksef_bz.dbf", bz_layout(count), {{{"LPP", "A"}, {"OPIS", "memo of A"}}, {{"LPP", "B"}, {"OPIS", "memo of B"}}});
        c.call("051", "026.01.049");
        const Dump bz = c.dump("ksef_bz.dbf");
        EXPECT_EQ(fields(bz), count == 248 ? 250u : 249u);
        EXPECT_EQ(bz[1].at("opis").str(), "memo of B");
        EXPECT_EQ(c.b.has("db/f1/ksef_bz.cdx"), count == 248);
        EXPECT_EQ(c.stamp().first, "026.01.051");
    }
}

}  // namespace
}  // namespace qrv::steps::test
