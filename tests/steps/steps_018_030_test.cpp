/*
 * Tests company upgrade steps 018, 023, 024, 025, 027 and 030 with the same `Company` fixture.
 * Each test writes tables, calls a step and checks the returned version, values by `dump`,
 * structures by `snapshot` and index tags by `cdx_tags`. The 018 tests also use the fixture's
 * backing store `c.b` directly: they seed the note a stopped run leaves and check that it is gone
 * afterwards. One test injects a refused write through `fs::FaultScope` and expects an
 * `rt::RuntimeError` carrying the host's error number and file name. The 024/025 test captures the
 * table's bytes before the call, so a step that has nothing to add can be shown to leave the file
 * untouched.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "company_tables.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "step_fixture.h"
#include "steps/frame.h"

namespace qrv::steps::test {
namespace {

using testkit::company::cdx_tags;
using testkit::company::snapshot;
using Lines = std::vector<std::string>;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Only the first record has TYP_VAT and TYP_ZAL exchanged: A,B becomes B,A while C,D stays. An
// empty table stays empty and the step still stamps 018.
TEST(Step018, SettingsExchangedInTheFirstRecord) {
    struct Case {
        std::vector<Named> rows;
        Lines after;
    };
    const Case cases[] = {
        {{{{"TYP_VAT", "A"}, {"TYP_ZAL", "B"}}, {{"TYP_VAT", "C"}, {"TYP_ZAL", "D"}}}, {"B|A", "C|D"}},
        {{}, {}},
    };
    for (const Case& k : cases) {
        Company c("026.01.017", "017");
        write_table(c.host(""), "ksef_p", declared("ksef_p"), k.rows);
        EXPECT_EQ(c.call("018", "026.01.017"), "026.01.018");
        EXPECT_EQ(dump(c.host("ksef_p.dbf"), {"typ_vat", "typ_zal"}), k.after);
        EXPECT_EQ(c.stamp().second, "018");
    }
}

// A run stopped before its stamp leaves the two settings it found in a note, which the next run takes
// in their place: only while the table holds them, or their exchange. A note that fits neither was
// left with other books (the table has been put back since) and is dropped.
TEST(Step018, NoteOfAStoppedRunCountsOnlyWhileItFitsTheTable) {
    struct Case {
        const char* name;
        const char *vat, *zal;            // in the table
        const char *note_vat, *note_zal;  // in the note
        const char* after;
    } cases[] = {
        {"stopped before the exchange", "A", "B", "A", "B", "B|A"},
        {"stopped after the exchange", "B", "A", "A", "B", "B|A"},
        {"left with other books", "C", "D", "A", "B", "D|C"},
        {"half of it fits", "A", "D", "A", "B", "D|A"},
    };
    // The one structure serves both for writing the table and for the field widths used to lay out
    // the note.
    const table::Structure ksef_p = declared("ksef_p");
    // Returns the declared length of the named ksef_p field. An unknown name records a test
    // failure and yields 0.
    auto width = [&](const char* name) {
        for (const auto& f : ksef_p)
            if (f.name == name) return static_cast<std::size_t>(f.len);
        ADD_FAILURE() << name;
        return std::size_t{0};
    };
    // Pads with spaces or cuts to the field's width, so the note is TYP_VAT followed by TYP_ZAL at
    // their fixed widths.
    auto fitted = [](std::string text, std::size_t len) {
        text.resize(len, ' ');
        return text;
    };
    for (const Case& k : cases) {
        Company c("026.01.017", "017");
        write_table(c.host(""), "ksef_p", ksef_p, {{{"TYP_VAT", k.vat}, {"TYP_ZAL", k.zal}}});
        // Worked through the cases: a note A,B with the table at A,B or at B,A ends at B|A in
        // both, so a run stopped after the exchange is not exchanged back. With the table at C,D
        // or at A,D the note is dropped, and the table's own pair is exchanged.
        c.b.put("db/f1/ksef_p.018", fitted(k.note_vat, width("TYP_VAT")) + fitted(k.note_zal, width("TYP_ZAL")));
        EXPECT_EQ(c.call("018", "026.01.017"), "026.01.018") << k.name;
        EXPECT_EQ(dump(c.host("ksef_p.dbf"), {"typ_vat", "typ_zal"}), Lines{k.after}) << k.name;
        // Whatever the note held, none is left after the run.
        EXPECT_FALSE(c.b.has("db/f1/ksef_p.018")) << k.name;
    }
}

// A note the host will not let the step write fails the step, unstamped and its settings as they
// were, with the host's error number for the report.
TEST(Step018, NoteTheHostRefusesFailsTheStepWithItsErrorNumber) {
    Company c("026.01.017", "017");
    write_table(c.host(""), "ksef_p", declared("ksef_p"), {{{"TYP_VAT", "A"}, {"TYP_ZAL", "B"}}});
    // Faults injected through `fs` hold only while this scope lives, so they end with the test.
    fs::FaultScope faults;
    // The refusal targets the note's name with ".~qrv" appended. The expected error still names
    // ksef_p.018, without that suffix.
    fs::refuse_changes_to(c.host("ksef_p.018.~qrv").string(), EACCES);
    try {
        // Reaching the next line means the call returned normally, which is itself the failure
        // this test guards against.
        c.call("018", "026.01.017");
        ADD_FAILURE() << "the step went on";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.osCode, EACCES);
        EXPECT_EQ(e.filename, c.firm + "ksef_p.018");
    }
    // The failed step leaves both the stamp and the settings as they were before the call.
    EXPECT_EQ(c.stamp().first, "026.01.017");
    EXPECT_EQ(dump(c.host("ksef_p.dbf"), {"typ_vat", "typ_zal"}), Lines{"A|B"});
}

TEST(Step023, LinesOfRozInvoicesRecomputed) {
    Company c("026.01.018", "018");
    // F1 ("VAT ROZ", BN "N") and F2 ("ROZ", BN "T") have their lines recomputed; F3 ("VAT") is
    // left alone. All three headers start with BRUTTO 999, which must survive.
    write_table(c.host(""), "ksef_bz", declared("ksef_bz"),
                {{{"LPP", "F1"}, {"TYP_FAK", "VAT ROZ"}, {"BN", "N"}, {"BRUTTO", 999.0}},
                 {{"LPP", "F2"}, {"TYP_FAK", "ROZ"}, {"BN", "T"}, {"BRUTTO", 999.0}},
                 {{"LPP", "F3"}, {"TYP_FAK", "VAT"}, {"BN", "N"}, {"BRUTTO", 999.0}}});
    // Every amount starts at 1.0, so a line the step leaves alone dumps as all ones.
    auto line = [](const char* lppf, int lp, const char* ptu, double ilosc, double cenan, double cenab) {
        return Named{{"LPPF", lppf}, {"LP", lp},         {"PTU", ptu},      {"ILOSC", ilosc},
                     {"CENAN", cenan}, {"CENAB", cenab}, {"NETTO", 1.0},   {"VAT", 1.0},
                     {"BRUTTO", 1.0}, {"NETTO_U", 1.0},  {"VAT_U", 1.0}};
    };
    write_table(c.host(""), "ksef_bza", declared("ksef_bza"),
                {line("F1", 1, "23", 2, 10, 0), line("F2", 2, "np I", 1, 0, 10), line("F1", 2, " zw ", 1, 50, 0),
                 line("F2", 1, "23", 1, 0, 123), line("F3", 1, "23", 1, 10, 10)});
    EXPECT_EQ(c.call("023", "026.01.018"), "026.01.023");
    EXPECT_EQ(dump(c.host("ksef_bza.dbf"), {"netto", "vat", "brutto", "netto_u", "vat_u"}),
              (Lines{"20|4.6|24.6|20|4.6", "10|0|10|10|0", "50|0|50|50|0", "100|23|123|100|23", "1|1|1|1|1"}));
    EXPECT_EQ(dump(c.host("ksef_bz.dbf"), {"brutto"}), (Lines{"999", "999", "999"})) << "headers stay";
    EXPECT_EQ(cdx_tags(c.host("ksef_bza.cdx")), (Tags{{"LPF", "lppf+str(lp,4,0)"}, {"LPP", "lpp"}}));
}

TEST(Step024And025, FieldsAddedBelowTheirCounts) {
    struct Case {
        const char* number;
        const char* table;
        const char* at;  // version whose structure the table has
        bool adds;
    };
    // Each step runs once on a table in an older structure (`adds` true) and once on one it needs
    // to leave alone. vd at 026.01.044 and ksef_p in the structure `declared` gives for "" are the
    // ones left alone.
    const Case cases[] = {
        {"024", "ksef_p", "026.01.014", true},
        {"024", "ksef_p", "", false},
        {"025", "vd", "026.01.024", true},
        {"025", "vd", "026.01.044", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.table) + " at " + k.at);
        Company c("026.01.023", "023");
        const auto before = declared(k.table, k.at);
        // Two empty records show that existing records survive the restructure.
        write_table(c.host(""), k.table, before, {{}, {}});
        const std::string bytes = *c.b.get(std::string("db/f1/") + k.table + ".dbf");
        EXPECT_EQ(c.call(k.number, "026.01.023"), version_of(k.number));
        const auto after = snapshot(c.host(std::string(k.table) + ".dbf"));
        if (!k.adds) {
            // A step that adds nothing leaves the .dbf byte for byte as written and creates no
            // .cdx.
            EXPECT_EQ(*c.b.get(std::string("db/f1/") + k.table + ".dbf"), bytes);
            EXPECT_FALSE(c.b.has(std::string("db/f1/") + k.table + ".cdx"));
            continue;
        }
        ASSERT_EQ(after.records.size(), 2u);
        if (std::string(k.table) == "ksef_p") {
            // ksef_p grows to 23 fields, and the added NAZWA and the WN…WK amounts read blank and
            // zero on both records.
            EXPECT_EQ(after.structure.size(), 23u);
            EXPECT_EQ(dump(c.host("ksef_p.dbf"), {"nazwa", "wn", "wa", "wi", "wk"}), (Lines{"|0|0|0|0", "|0|0|0|0"}));
        } else {
            EXPECT_EQ(after.structure.size(), 83u);
            // vd grows to 83 fields, ending with NR_KSEF (C 36) and KSEF_SERW (C 1), and gets its
            // three tags.
            EXPECT_EQ(after.structure[81], (table::FieldDef{"NR_KSEF", 'C', 36, 0}));
            EXPECT_EQ(after.structure[82], (table::FieldDef{"KSEF_SERW", 'C', 1, 0}));
            EXPECT_EQ(cdx_tags(c.host("vd.cdx")), (Tags{{"LPP", "lpp"}, {"RMC", "pz+rmc"}, {"LPV", "pz+dtos(data)"}}));
        }
    }
}

TEST(Step027, KsefNumbersCopiedToTheirPurchaseRecords) {
    Company c("026.01.025", "025");
    write_table(c.host(""), "ks_dok", declared("ks_dok"),
                {{{"LPP", "D1"}, {"NR_KSEF", "K1"}, {"KSEF_SERW", "A"}},
                 {{"LPP", "D2"}},
                 {{"LPP", "D3"}, {"NR_KSEF", "K3"}, {"KSEF_SERW", "B"}},
                 {{"LPP", "D4"}, {"NR_KSEF", "K4"}, {"KSEF_SERW", "C"}}});
    write_table(c.host(""), "v_z", declared("v_z"),
                {{{"LPP", "Z1"}, {"LPP_KS", "D1"}},
                 {{"LPP", "Z2"}, {"LPP_KS", "D1"}},
                 {{"LPP", "Z3"}, {"LPP_KS", "D3"}, {"NR_KSEF", "OLD"}, {"KSEF_SERW", "Z"}},
                 {{"LPP", "Z4"}, {"LPP_KS", "D2"}}});
    EXPECT_EQ(c.call("027", "026.01.025"), "026.01.027");
    // Traced: Z1 takes K1 and A from D1. Z2 points at D1 as well but stays empty. Z3 keeps its own
    // OLD and Z rather than D3's values. Z4 points at D2, which has no number, and stays empty.
    EXPECT_EQ(dump(c.host("v_z.dbf"), {"lpp", "nr_ksef", "ksef_serw"}), (Lines{"Z1|K1|A", "Z2||", "Z3|OLD|Z", "Z4||"}));
    EXPECT_EQ(cdx_tags(c.host("v_z.cdx")), (Tags{{"LPP", "lpp"}, {"DAT", "rmc+dtos(data)+lpp"}, {"LPK", "lpp_ks"}}));
}

TEST(Step030, FieldsListAndExemptBreakdowns) {
    struct Case {
        const char* vt;
        const char* at;  // version whose structures rk_200, data and ks_dok have
        Lines sales;     // zw|brutto|n23|v23|wdt|eks_tow|n
    };
    // VT "T" and "t" give the same sales and differ only in the structures the tables start in. VT
    // " " also turns row 2 (ALL_ZW "N") into zw 50 with N23 and V23 zeroed. In every case, ALL_ZW
    // "T" rows with no ZW take ZW = BRUTTO and lose the N23, V23, WDT and EKS_TOW amounts while N
    // is kept. A row with ZW 10 keeps everything.
    const Case cases[] = {
        {"T", "026.01.029", {"123|123|0|0|0|0|5", "0|50|40|9.2|0|0|0", "10|123|100|23|0|0|0", "-20|-20|0|0|0|0|0"}},
        {"t", "", {"123|123|0|0|0|0|5", "0|50|40|9.2|0|0|0", "10|123|100|23|0|0|0", "-20|-20|0|0|0|0|0"}},
        {" ", "026.01.029", {"123|123|0|0|0|0|5", "50|50|0|0|0|0|0", "10|123|100|23|0|0|0", "-20|-20|0|0|0|0|0"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("vt ") + k.vt + " at " + k.at);
        Company c("026.01.029", "029");
        write_table(c.host(""), "firma", declared("firma"), {{{"VT", k.vt}}});
        // rk_200, data and ks_dok start in the structure of `k.at`, and all three are expected in
        // their newest declared structure afterwards.
        for (const char* t : {"rk_200", "data", "ks_dok"}) write_table(c.host(""), t, declared(t, k.at), {{}});
        write_table(c.host(""), "ksef_nip", declared("ksef_nip"), {{{"NIP", "1"}}});
        // The template list goes into the shared `str` folder, not the company's. The company's
        // idw_lst is expected to hold "wzor" afterwards.
        write_table(c.str(""), "idw_lst", table::Structure{{"IDW", 'C', 10, 0}}, {{{"IDW", "wzor"}}});
        write_table(c.host(""), "ksef_bs", declared("ksef_bs"),
                    {{{"ALL_ZW", "T"}, {"BRUTTO", 123.0}, {"N23", 100.0}, {"V23", 23.0}, {"EKS_TOW", 1.0}, {"N", 5.0}},
                     {{"ALL_ZW", "N"}, {"BRUTTO", 50.0}, {"N23", 40.0}, {"V23", 9.2}},
                     {{"ALL_ZW", "T"}, {"ZW", 10.0}, {"BRUTTO", 123.0}, {"N23", 100.0}, {"V23", 23.0}},
                     {{"ALL_ZW", "T"}, {"BRUTTO", -20.0}, {"WDT", 3.0}}});
        write_table(c.host(""), "ksef_bz", declared("ksef_bz"),
                    {{{"ALL_ZW", "T"}, {"BRUTTO", 200.0}, {"N23", 100.0}, {"V_EUR", 5.0}, {"N_STS", 5.0}},
                     {{"ALL_ZW", "N"}, {"BRUTTO", 70.0}, {"N23", 70.0}}});
        // A file in the company's ksef/w folder, which the step is expected to remove.
        c.b.put("db/f1/ksef/w/a.xml", "x");
        EXPECT_EQ(c.call("030", "026.01.029"), "026.01.030");
        EXPECT_EQ(dump(c.host("ksef_bs.dbf"), {"zw", "brutto", "n23", "v23", "wdt", "eks_tow", "n"}), k.sales);
        // The purchase side ignores VT: the ALL_ZW "T" row takes ZW, N_EUR and B_EUR equal to its
        // 200 gross, with V_EUR and N23 zeroed and N_STS kept. The "N" row is left alone.
        EXPECT_EQ(dump(c.host("ksef_bz.dbf"), {"zw", "n_eur", "b_eur", "v_eur", "n23", "n_sts"}),
                  (Lines{"200|200|200|0|0|5", "0|0|0|0|70|0"}));
        EXPECT_EQ(snapshot(c.host("rk_200.dbf")).structure, declared("rk_200"));
        EXPECT_EQ(snapshot(c.host("data.dbf")).structure, declared("data"));
        EXPECT_EQ(snapshot(c.host("ks_dok.dbf")).structure, declared("ks_dok"));
        // IMZ_KSEF and IMS_KSEF are checked only when the tables started at 026.01.029, where both
        // are expected to be "T".
        if (*k.at) {
            EXPECT_EQ(dump(c.host("data.dbf"), {"imz_ksef", "ims_ksef"}), Lines{"T|T"});
        }
        EXPECT_EQ(dump(c.host("idw_lst.dbf"), {"idw"}), Lines{"wzor"});
        EXPECT_FALSE(c.b.has("db/f1/ksef/w/a.xml"));
        EXPECT_EQ(cdx_tags(c.host("rk_200.cdx")), (Tags{{"LPK", "lpp_ks"}, {"LSD", "strona+dtos(data_d)"}}));
        EXPECT_EQ(cdx_tags(c.host("ks_dok.cdx")), (Tags{{"LPP", "lpp"}, {"DAT", "tm+dtos(datak)"}}));
        EXPECT_EQ(cdx_tags(c.host("ksef_nip.cdx")), (Tags{{"NIP", "nip"}}));
    }
}

TEST(Step030, AnExistingListIsKept) {
    Company c("026.01.029", "029");
    write_table(c.host(""), "firma", declared("firma"), {{{"VT", "T"}}});
    // Empty tables, and no template written to `str`, so the step has nothing to copy.
    for (const char* t : {"rk_200", "data", "ks_dok", "ksef_bs", "ksef_bz", "ksef_nip"}) write_table(c.host(""), t, declared(t), {});
    write_table(c.host(""), "idw_lst", table::Structure{{"MOJE", 'C', 3, 0}}, {{{"MOJE", "abc"}}});
    // No template needed when the company has its list.
    EXPECT_EQ(c.call("030", "026.01.029"), "026.01.030");
    // An idw_lst the company already has keeps its own field and value.
    EXPECT_EQ(dump(c.host("idw_lst.dbf"), {"moje"}), Lines{"abc"});
}

}  // namespace
}  // namespace qrv::steps::test
