/*
 * Declares the dBase layouts of the tables the sample builders write, in the company, database
 * root, "str\", "public\", "pit\" and program folders, and turns each declaration into a concrete
 * field list per generation. declare() lists each table with fields pinned to 1-based positions or
 * left free, a total field count and the older generations, each bounded by the version it stops
 * below. built() runs declare() once and adds a generic three-field table for every company
 * catalogue table not declared. layout() places pinned fields, then the fields named by the
 * table's index keys (read by key_fields from tags_of), then the free fields, then numbered
 * filler. structure_of caches that newest layout per declaration and cuts or narrows a copy for an
 * older generation, and structure_at picks the generation from a version string.
 */
#include "testkit/schema/schema.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/text/codepage.h"
#include "steps/ksef.h"
#include "upgrade/shared_indexes.h"

namespace qrv::testkit::schema {
namespace {

// Shorthands for the declarations below.
constexpr Field C(std::string_view n, int len) { return {n, 'C', len, 0}; }
// Dates are always 8 wide, logicals 1 and memos 10; only C and N fields take a caller's width and,
// for N, decimals.
constexpr Field N(std::string_view n, int len, int dec = 0) { return {n, 'N', len, dec}; }
constexpr Field D(std::string_view n) { return {n, 'D', 8, 0}; }
constexpr Field L(std::string_view n) { return {n, 'L', 1, 0}; }
constexpr Field M(std::string_view n) { return {n, 'M', 10, 0}; }
// `at` pins a field to a 1-based position (layout stores it at pos - 1); `any` gives position 0,
// meaning the first free slot after the key fields.
Pin at(int pos, Field f) { return {pos, f}; }
Pin any(Field f) { return {0, f}; }
// Every amount is 14 digits with 2 decimals.
Field money(std::string_view n) { return N(n, 14, 2); }

// The fourteen amounts of the rate buckets, as both KSeF header tables keep them in a row.
std::vector<Pin> rate_buckets(int first) {
    // The order of the names is the order of their positions: with first = 32, N23 lands at 32 and
    // V4PLN at 45.
    static constexpr std::string_view names[] = {"N23", "V23", "N8",    "V8",    "N5",    "V5",    "N4",
                                                 "V4",  "N0",  "ZW",    "V23PLN", "V8PLN", "V5PLN", "V4PLN"};
    std::vector<Pin> out;
    for (int i = 0; i < 14; ++i) out.push_back(at(first + i, money(names[i])));
    return out;
}


// Names made at run time live here, so that declarations can hold views of them.
std::string_view keep(std::string s) {
    // Elements of a std::set never move and nothing here erases them, so each returned view stays
    // valid for the life of the program; a repeated name returns the element already kept.
    static std::set<std::string> names;
    return *names.insert(std::move(s)).first;
}

// Concatenates two pin lists; `a` is taken by value, so the caller's list is left as it was.
std::vector<Pin> operator+(std::vector<Pin> a, const std::vector<Pin>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each entry reads: file name, folder, field count (0 means exactly the named fields plus any
// gaps), pins, then older generations ascending, each as {version it stops below, field count, and
// optionally a position and the narrower width that field had}.
std::vector<TableDef> declare() {
    std::vector<TableDef> t;
    using F = Folder;

    // ---- the company folder --------------------------------------------------------------------
    t.push_back({"wersja", F::Company, 0, {at(1, C("BAZA", 10)), at(2, N("NR", 5, 2)), at(3, C("WARIANT", 3))}});
    // Below 026.01.006 only the first 145 fields exist, so METODA_ZD at 146 is missing there;
    // positions 12 to 145 are left to key fields and filler.
    t.push_back({"firma", F::Company, 146,
                 {at(1, N("NR", 4)), at(2, C("IDENT", 60)), at(3, C("NAZWA", 100)), at(4, C("NIP", 13)),
                  at(5, C("MIASTO", 30)), at(6, C("ULICA", 40)), at(7, C("RYCZALT", 1)), at(8, C("VT", 1)),
                  at(9, C("KSEF_SERW", 1)), at(10, C("KSEF_RULES", 6)), at(11, D("DATA_ZAL")),
                  at(146, N("METODA_ZD", 1))},
                 {{"026.01.006", 145}}});
    // The older generation of 54 fields lacks IMZ_KSEF and IMS_KSEF at 55 and 56.
    t.push_back({"data", F::Company, 56,
                 {at(1, D("LAST_DAT")), at(2, C("ROK", 4)), at(55, C("IMZ_KSEF", 1)), at(56, C("IMS_KSEF", 1))},
                 {{"026.01.030", 54}}});
    // Cutting to 92 fields below 026.01.030 drops ID_WEW, the one field pinned past position 23.
    t.push_back({"ks_dok", F::Company, 93,
                 {at(1, C("LPP", 10)), at(2, C("TM", 1)), at(3, D("DATAK")), at(4, C("TK", 1)), at(5, C("TYPR", 1)),
                  at(6, C("P35", 1)), at(7, N("P36", 1)), at(8, N("P37", 1)), at(9, C("P33", 1)),
                  at(10, money("KWOTA1")), at(11, money("KWOTA2")), at(12, money("KWOTA3")), at(13, D("DATA_VAT")),
                  at(14, D("D_DOK")), at(15, D("DATA_ZAPL")), at(16, N("LP", 6)), at(17, C("NR_KSEF", 36)),
                  at(18, C("KSEF_SERW", 1)), at(19, C("NIP", 13)), at(20, C("NR_DOK", 30)), at(21, C("MTYP", 1)),
                  at(22, C("LPP_VD", 10)), at(23, C("NAZWA", 60)), at(93, C("ID_WEW", 10))},
                 {{"026.01.030", 92}}});
    // With no field count and only free pins, the layout is the key fields followed by these five
    // in order, with no filler and a single generation.
    t.push_back({"ks_ref", F::Company, 0,
                 {any(C("LPP", 10)), any(money("NETTO")), any(money("BRUTTO")), any(money("VAT")), any(D("DATA"))}});
    t.push_back({"ks_kor", F::Company, 0,
                 {any(C("LPP", 10)), any(C("KAS", 1)), any(C("MP", 1)), any(C("C2", 1)), any(C("STRONA", 1)),
                  any(C("NIP", 13)), any(D("D_DOK")), any(C("TYPR", 1)), any(C("LPP_K", 10)), any(C("NAZWA", 60)),
                  any(C("NR_KSEF", 36)), any(C("NRFAK", 30)), any(money("NETTO")), any(money("BRUTTO"))}});
    t.push_back({"ks_kora", F::Company, 0,
                 {any(C("LPP", 10)), any(C("KAS", 1)), any(C("LPP_SK", 10)), any(money("NETTO")),
                  any(money("BRUTTO")), any(D("DATA_SYS")), any(C("TIME_SYS", 5))}});
    // The file name carries a subfolder, so this table sits one level down inside the company
    // folder.
    t.push_back({"klient\\klient", F::Company, 0,
                 {any(C("SYMBOL", 10)), any(C("NAZWA_SK", 30)), any(C("MIASTO", 30)), any(C("NIP", 13)),
                  any(C("NAZWA_PL", 100)), any(M("UWAGI"))}});
    // Below 026.01.058 the field count stays at 12, but KN at position 7 is 12 wide instead of 15.
    t.push_back({"vat_ptu", F::Company, 12,
                 {at(1, C("LPP", 10)), at(2, C("PLIK", 2)), at(3, C("LPP_G", 10)), at(4, C("KOR", 1)),
                  at(5, C("P1", 2)), at(6, C("P2", 2)), at(7, N("KN", 15, 2)), at(8, N("KB", 15, 2)),
                  at(9, N("KV", 15, 2)), at(10, C("KAS", 1)), at(11, D("DATA")), at(12, C("RMC", 6))},
                 {{"026.01.058", 12, 7, 12}}});
    {
        // Positions 12 to 27 and 44 to 49 are not pinned here and go to key fields and filler.
        std::vector<Pin> p = {at(1, C("LPP", 10)),      at(2, D("D_DOST")),       at(3, C("PCZK_KOD", 2)),
                              at(4, C("RMC", 6)),       at(5, C("WAL_KWB", 3)),   at(6, money("KW_NAL")),
                              at(7, N("KURS_ZAP", 15, 8)), at(8, money("PLN_NETTO")), at(9, money("PLN_VAT")),
                              at(10, C("KRAJ", 2)),     at(11, C("NAZWA", 60)),   at(50, N("KURS_DOCH", 15, 8)),
                              at(51, N("RK_NETTO", 12, 2)), at(52, N("ST_R", 4, 1))};
        // Four groups of rate, net, VAT and gross: g = 0 starts at 28, g = 1 at 32 (STAWKA2 to
        // BRUTTO2 at 32 to 35), the last at 40 to 43.
        for (int g = 0; g < 4; ++g) {
            const int first = 28 + 4 * g;
            const std::string n = std::to_string(g + 1);
            // The names are built at run time while Field holds only a view, so they go through
            // keep.
            p.push_back(at(first, C(keep("STAWKA" + n), 6)));
            p.push_back(at(first + 1, money(keep("NETTO" + n))));
            p.push_back(at(first + 2, money(keep("VAT" + n))));
            p.push_back(at(first + 3, money(keep("BRUTTO" + n))));
        }
        // Below 026.01.007 the table is cut to 49 fields, which removes KURS_DOCH, RK_NETTO and
        // ST_R at 50 to 52.
        t.push_back({"v_oss", F::Company, 52, p, {{"026.01.007", 49}}});
    }
    {
        // Sales headers: the rate buckets at 32 to 45, foreign sales 46 to 49, one more amount at 50.
        std::vector<Pin> p = {at(1, C("LPP", 10)),     at(2, D("DATA_P1")),    at(3, C("IS_K", 1)),
                              at(4, C("NR_KSEF", 36)), at(5, C("TYP_FAK", 10)), at(6, C("IS_MARZA", 1)),
                              at(7, C("ALL_ZW", 1)),   at(8, money("BRUTTO")), at(9, C("NIP", 20)),
                              at(10, C("KRAJ", 2)),    at(11, C("NIP_KRAJ", 2)), at(12, C("OSS", 1)),
                              at(13, money("N_OSS")),  at(14, money("V_OSS")), at(15, money("N")),
                              at(16, money("V")),      at(17, money("B")),     at(18, money("NT")),
                              at(19, money("NU")),     at(20, money("NP")),    at(21, C("NR_DOK", 30)),
                              at(22, C("WTT", 1)),     at(23, C("NR_REJ", 20)), at(24, C("LPP_KSS", 10)),
                              at(25, money("N_OS1")),  at(26, money("N_OS2")), at(27, money("N_OS3")),
                              at(28, money("V_OS1")),  at(29, money("V_OS2")), at(30, money("V_OS3")),
                              at(31, C("NAZWA", 100)), at(46, money("WDT")),   at(47, money("EKS_USL_UE")),
                              at(48, money("EKS_TOW")), at(49, money("EKS_USL")), at(50, money("KW_ZAL")),
                              at(51, M("XML"))};
        // The fourteen bucket pins are appended at steps::kBsBreakdownDomestic.first; below
        // 026.01.033 only the first 170 of the 180 fields exist.
        t.push_back({"ksef_bs", F::Company, 180, p + rate_buckets(steps::kBsBreakdownDomestic.first), {{"026.01.033", 170}}});
    }
    {
        // Purchase headers: rate buckets 35 to 48, category nets 129 to 142 and VAT 143 to 156,
        // deductible nets 219 to 232 and VAT 233 to 246.
        std::vector<Pin> p = {at(1, C("LPP", 10)),      at(2, D("DATA_P1")),     at(3, C("IS_K", 1)),
                              at(4, C("NR_KSEF", 36)),  at(5, C("TYP_FAK", 10)), at(6, C("IS_MARZA", 1)),
                              at(7, C("ALL_ZW", 1)),    at(8, C("BN", 1)),       at(9, money("BRUTTO")),
                              at(10, C("NIP", 20)),     at(11, money("N_EUR")),  at(12, money("V_EUR")),
                              at(13, money("B_EUR")),   at(14, money("NP1")),    at(15, money("NP2")),
                              at(16, C("ON_LISTA", 14)), at(17, C("TYP_KOR", 1)), at(18, C("KOR_NR", 36)),
                              at(19, D("DATA_KOR")),    at(20, C("NR_KSEF1", 36)), at(21, C("OPIS", 100)),
                              at(22, C("IS_OK", 1)),    at(23, C("ON", 2)),      at(24, money("N_PLN")),
                              at(25, money("V_PLN")),   at(26, C("NR_DOK", 30)), at(27, C("NAZWA", 100)),
                              at(28, M("XML"))};
        // Each cost category adds four amounts: its net and VAT fields under their names
        // upper-cased in code page 852, and DN_ and DV_ copies shifted by
        // steps::kBzDeductibleOffset.
        for (const auto& c : steps::cost_categories()) {
            const std::string code(c.code);
            p.push_back(at(c.net_pos, money(keep(text::upper852(c.net)))));
            p.push_back(at(c.vat_pos, money(keep(text::upper852(c.vat)))));
            p.push_back(at(c.net_pos + steps::kBzDeductibleOffset, money(keep("DN_" + code))));
            p.push_back(at(c.vat_pos + steps::kBzDeductibleOffset, money(keep("DV_" + code))));
        }
        // structure_at checks the bounds in order: version 026.01.040 is not below 026.01.033 but
        // is below 026.01.048, so it gets generation 1 with 230 fields; 026.01.051 and later get
        // all 250.
        t.push_back({"ksef_bz", F::Company, 250, p + rate_buckets(steps::kBzBreakdown.first),
                     {{"026.01.033", 200}, {"026.01.048", 230}, {"026.01.051", 245}}});
    }
    {
        // Invoice lines; the sales lines' third field and the purchase lines' tenth were widened.
        auto lines = [](int cenab_len, int cenab_dec) {
            // Sales and purchase lines share these 17 fields; only the width and decimals of CENAB
            // differ.
            return std::vector<Pin>{at(1, C("LPP", 10)),    at(2, C("LPPF", 10)),    at(3, C("PTU", 10)),
                                    at(4, N("LP", 4)),      at(5, money("NETTO")),   at(6, money("VAT")),
                                    at(7, money("BRUTTO")), at(8, N("ILOSC", 12, 3)), at(9, money("CENAN")),
                                    at(10, N("CENAB", cenab_len, cenab_dec)), at(11, money("NETTO_U")),
                                    at(12, money("VAT_U")), at(13, N("ILOSC_U", 12, 3)), at(14, C("DEKRET", 3)),
                                    at(15, C("NAZWA", 80)), at(16, C("ON", 2)),      at(17, C("PTU_P", 10))};
        };
        // Sales lines keep CENAB at 14,2; below 026.01.007 the field count is still 17 but PTU at
        // position 3 is 5 wide instead of 10.
        t.push_back({"ksef_bsa", F::Company, 17, lines(14, 2), {{"026.01.007", 17, 3, 5}}});
        // Purchase lines take CENAB at 17,4; below 026.01.049 it is 14 wide with the same 4
        // decimals.
        t.push_back({"ksef_bza", F::Company, 17, lines(17, 4), {{"026.01.049", 17, 10, 14}}});
    }
    t.push_back({"ksef_bzs", F::Company, 0,
                 {any(C("LPP", 10)), any(C("LPPF", 10)), any(C("NIP", 20)), any(money("KWOTA"))}});
    {
        // NIP at 1, counters K_2 to K_15 at 2 to 15, then each cost category's counter at its own
        // position; gaps up to 29 fields become key fields or filler.
        std::vector<Pin> p = {at(1, C("NIP", 10))};
        for (int i = 2; i <= 15; ++i) p.push_back(at(i, N(keep("K_" + std::to_string(i)), 6)));
        for (const auto& c : steps::cost_categories())
            p.push_back(at(c.counter_pos, N(keep(text::upper852(c.counter)), 6)));
        t.push_back({"ksef_nip", F::Company, 29, p});
    }
    // Positions 5 to 15 are left to keys and filler; below 026.01.015 only those first 15 fields
    // exist, so NAZWA through WK are missing.
    t.push_back({"ksef_p", F::Company, 23,
                 {at(1, C("TYP_VAT", 1)), at(2, C("TYP_ZAL", 1)), at(3, C("NIP", 10)), at(4, C("TOKEN", 60)),
                  at(16, C("NAZWA", 80)), at(17, C("ADRES", 80)), at(18, C("IDWEW", 40)), at(19, C("KLI_NR", 40)),
                  at(20, C("WN", 1)), at(21, C("WA", 1)), at(22, C("WI", 1)), at(23, C("WK", 1))},
                 {{"026.01.015", 15}}});
    t.push_back({"ksef_dat", F::Company, 0, {any(C("NIP", 10)), any(D("DATA")), any(C("STATUS", 1))}});
    // The 13-field generation below 026.01.003 lacks NR_KSEF and KSEF_SERW at 14 and 15.
    t.push_back({"v_inne", F::Company, 15,
                 {at(1, C("RMC", 6)), at(2, C("TYP", 2)), at(3, money("KWOTA")), at(14, C("NR_KSEF", 36)),
                  at(15, C("KSEF_SERW", 1))},
                 {{"026.01.003", 13}}});
    // Two older generations: below 026.01.025 it has 81 fields and lacks NR_KSEF, KSEF_SERW and
    // WTT; from there to 026.01.045 it has 83 and lacks only WTT.
    t.push_back({"vd", F::Company, 84,
                 {at(1, C("LPP", 10)), at(2, C("PZ", 1)), at(3, C("RMC", 6)), at(4, D("DATA")),
                  at(5, C("LPP_KS", 10)), at(6, money("NP")), at(7, C("OPIS", 60)), at(8, C("POZ12", 1)),
                  at(9, C("NRDOK", 30)), at(82, C("NR_KSEF", 36)), at(83, C("KSEF_SERW", 1)), at(84, C("WTT", 1))},
                 {{"026.01.025", 81}, {"026.01.045", 83}}});
    // Nothing is pinned past 8, so cutting to 74 below 026.01.045 removes whatever layout placed
    // at 75.
    t.push_back({"v_p", F::Company, 75,
                 {at(1, C("LPP", 10)), at(2, C("MC", 2)), at(3, D("DATA")), at(4, C("LPP_KS", 10)),
                  at(5, C("KOR_FISK", 1)), at(6, C("NR_KSEF", 36)), at(7, C("NRFAK", 30)), at(8, C("P47", 1))},
                 {{"026.01.045", 74}}});
    // Likewise cut to 66 below 026.01.046, removing the field layout put at 67.
    t.push_back({"v_uni", F::Company, 67,
                 {at(1, C("LPP", 10)), at(2, C("TYP", 2)), at(3, C("RMC", 6)), at(4, D("DATA_DOK")),
                  at(5, C("KAS", 1))},
                 {{"026.01.046", 66}}});
    t.push_back({"v_z", F::Company, 0,
                 {any(C("LPP", 10)), any(C("RMC", 6)), any(D("DATA")), any(C("LPP_KS", 10)), any(C("NR_KSEF", 36)),
                  any(C("KSEF_SERW", 1)), any(C("NRFAK", 30))}});
    t.push_back({"v_jpke", F::Company, 0,
                 {any(C("GRUPA", 2)), any(C("RMC", 6)), any(C("NRK", 6)), any(D("DATA_DOK")), any(C("KAS", 1)),
                  any(C("KSEF_SERW", 1))}});
    t.push_back({"v_jpkd", F::Company, 0, {any(C("RMC", 6)), any(C("NRK", 6)), any(money("KWOTA"))}});
    t.push_back({"v7_jpk", F::Company, 0, {any(C("RMC", 6)), any(C("NRK", 6)), any(money("KWOTA"))}});
    t.push_back({"v_uea", F::Company, 0,
                 {any(C("LPP_UE", 10)), any(C("WDT", 1)), any(C("WTT", 1)), any(C("UE", 2)), any(C("NIP", 13))}});
    t.push_back({"v_data", F::Company, 0, {any(D("MP_OD")), any(D("MP_DO"))}});
    t.push_back({"v_opis", F::Company, 0, {any(C("DOK", 60)), any(C("VAT", 20))}});
    // Below 026.01.066 the table has 106 fields and lacks D_DEAD at 107.
    t.push_back({"wspolnik", F::Company, 107,
                 {at(1, C("LPP_O", 10)), at(2, C("NAZWISKO", 40)), at(3, C("IMIE", 30)), at(4, C("GZUS", 1)),
                  at(5, money("PRZ52")), at(6, money("P52")), at(107, D("D_DEAD"))},
                 {{"026.01.066", 106}}});
    // NR_KSEF at 59 is the field missing below 026.01.069.
    t.push_back({"st_gn", F::Company, 59, {at(1, C("LPP", 10)), at(59, C("NR_KSEF", 36))}, {{"026.01.069", 58}}});
    t.push_back({"st_en", F::Company, 0,
                 {any(C("LPP", 10)), any(C("LPP_G", 10)), any(C("NR_KSEF", 36)), any(C("KSEF_SERW", 1)),
                  any(C("NIP", 13)), any(D("DATA_ZAK"))}});
    t.push_back({"st_fn", F::Company, 0, {any(C("LPP", 10)), any(D("DATA")), any(C("NIP", 13))}});
    // Below 026.01.030 it has 30 fields, so both NR_KSEF and KSEF_SERW are missing.
    t.push_back({"rk_200", F::Company, 32,
                 {at(1, C("LPP_KS", 10)), at(2, C("STRONA", 1)), at(3, D("DATA_D")), at(31, C("NR_KSEF", 36)),
                  at(32, C("KSEF_SERW", 1))},
                 {{"026.01.030", 30}}});
    // The 20-field generation below 026.01.061 lacks DATA_ZAL.
    t.push_back({"mtua", F::Company, 21,
                 {at(1, C("LPP", 10)), at(2, C("LPP_MTU", 10)), at(3, C("SORT", 6)), at(4, C("NR_KSEF", 36)),
                  at(5, C("KSEF_SERW", 1)), at(6, C("NIP", 13)), at(7, C("TYP", 1)), at(8, C("RODZAJ", 1)),
                  at(9, C("LPP_ZAL", 10)), at(21, D("DATA_ZAL"))},
                 {{"026.01.061", 20}}});
    // Below 026.01.038 the table stops at 32 fields, without ST_L and ST_S.
    t.push_back({"skl_52r", F::Company, 34, {at(1, C("LPP", 10)), at(33, C("ST_L", 1)), at(34, C("ST_S", 1))},
                 {{"026.01.038", 32}}});
    t.push_back({"sam_rej", F::Company, 0,
                 {any(C("LPP", 10)), any(C("NR_KSEF", 36)), any(C("KSEF_SERW", 1)), any(C("LPP_VZ", 10)),
                  any(C("LPP_VD", 10)), any(C("LPP_STE", 10)), any(C("CPN_P", 1)), any(C("CPN_L", 1))}});
    t.push_back({"ks_mag", F::Company, 0,
                 {any(C("LPP", 10)), any(D("D_DOK")), any(C("NIP", 13)), any(D("DATA")), any(C("RODZAJ", 1))}});
    t.push_back({"ks_auto", F::Company, 0, {any(C("LPP", 10)), any(C("NIP_Z", 13)), any(D("DATA_Z"))}});
    t.push_back({"qrv_lpp", F::Company, 0, {any(C("LPP", 10))}});
    t.push_back({"sld_buff", F::Company, 0,
                 {any(C("LPP_DOK", 10)), any(C("LPP_ALIEN", 10)), any(C("KAS", 1)), any(money("KWOTA"))}});
    // The trailing false sets the declaration's last member, which every other entry leaves at its
    // default.
    t.push_back({"ntx", F::Company, 0, {at(1, C("NAZWA", 10)), at(2, L("OK"))}, {}, false});

    // ---- the database folder and the kit's version records ------------------------------------
    t.push_back({"wersja", F::Root, 0, {at(1, C("BAZA", 10)), at(2, C("QRV", 9)), at(3, C("OK", 1)), at(4, C("ROK", 4))}});
    t.push_back({"install", F::Root, 0, {at(1, N("NR", 4)), at(2, C("NAZWA", 60)), at(3, C("NIP", 13))}});
    // "wersja" and "semafor" also appear in other folders; find tells such tables apart by folder
    // as well as file.
    t.push_back({"semafor", F::Root, 0, {at(1, C("SEM", 1))}});

    // ---- "str\": reference tables and templates that are not company tables -------------------
    t.push_back({"euro", F::Str, 0,
                 {at(1, D("DATA")), any(N("EUR", 10, 4)), any(N("USD", 10, 4)), any(N("CHF", 10, 4)),
                  any(N("GBP", 10, 4)), any(N("JPY", 10, 4)), any(N("HUF", 10, 4)), any(N("CZK", 10, 4)),
                  any(N("IDR", 10, 4))}});
    // Only DATA has a fixed place; the rates follow the key fields in declaration order.
    t.push_back({"ebc_euro", F::Str, 0,
                 {at(1, D("DATA")), any(N("USD", 10, 4)), any(N("JPY", 10, 4)), any(N("GBP", 10, 4)),
                  any(N("PLN", 10, 4))}});
    t.push_back({"ue", F::Str, 0, {at(1, C("KOD", 2)), at(2, C("NAZWA", 40))}});
    t.push_back({"kraje", F::Str, 0, {at(1, C("KOD", 2)), at(2, C("NAZWA", 40)), at(3, C("UE", 1))}});
    t.push_back({"speed", F::Str, 0, {at(1, C("WERSJA", 9)), at(2, N("SPEED", 2))}});
    t.push_back({"nazwy", F::Str, 0,
                 {at(1, C("NAZWA", 20)), at(2, D("DATA")), at(3, C("CZAS", 8)), at(4, N("K1", 10, 2)),
                  at(5, N("K2", 10, 2)), at(6, N("K3", 10, 2)), at(7, N("K4", 10, 2)), at(8, N("K5", 10, 2))}});
    // Same file name as the root folder's "semafor"; the folder keeps the two apart.
    t.push_back({"semafor", F::Str, 0, {at(1, C("SEM", 1))}});
    t.push_back({"wersje", F::Str, 0, {at(1, C("WERSJA", 9)), at(2, D("DATA")), at(3, C("OPIS", 60))}});
    t.push_back({"wzorce", F::Str, 0, {any(C("NAZWA", 40)), any(C("PLIK", 20))}});
    t.push_back({"min_zus", F::Str, 0, {any(C("ROK", 4)), any(C("MC", 2)), any(money("KWOTA"))}});
    t.push_back({"pit_opp", F::Str, 0, {any(C("KRS", 10)), any(C("MIASTO", 30)), any(C("NAZWA", 100))}});
    t.push_back({"gus_m", F::Str, 0, {any(C("NAZWA", 40))}});
    t.push_back({"gus_w", F::Str, 0, {any(C("NR_W", 2)), any(C("NAZWA", 40))}});
    t.push_back({"gus_p", F::Str, 0, {any(C("NR_P", 4)), any(C("NAZWA", 40))}});
    t.push_back({"gus_g", F::Str, 0, {any(C("NR_G", 7)), any(C("NAZWA", 40))}});
    t.push_back({"gus_d", F::Str, 0, {any(C("NR_D", 7)), any(C("NAZWA", 40))}});
    t.push_back({"zawody", F::Str, 0, {any(C("KOD", 6)), any(C("NAZWA", 60))}});
    t.push_back({"zus_o", F::Str, 0, {any(C("LPP", 10)), any(C("NAZWA", 60))}});
    t.push_back({"zus_m", F::Str, 0, {any(C("LPP", 10)), any(C("NAZWA", 60))}});
    t.push_back({"p_wolne", F::Str, 0, {any(D("OD_DATY")), any(C("OPIS", 40))}});
    t.push_back({"us", F::Str, 0, {any(C("LPP", 10)), any(C("US_M", 40))}});
    t.push_back({"ods_tab", F::Str, 0, {any(D("DATA")), any(N("STOPA", 6, 2))}});
    // Templates and reference tables the shared-folder steps and the run copy, of no fixed layout.
    for (std::string_view name : {"sam_cena", "st_limit", "inf_fir", "rnf_fir", "lic_ods", "p_fmc", "v_wystaw",
                                  "v_rok", "st_data", "p_kals", "p_kalw", "p_dat", "br_cfg", "p_fron_p", "folio",
                                  "vqx_imp", "idw_lst", "rfolio", "platnik", "pity", "pl_min", "pl_ulga", "st_ref"})
        t.push_back({name, F::Str, 0, {any(C("KOD", 10)), any(C("OPIS", 60)), any(money("KWOTA")), any(D("DATA"))}});

    // ---- "public\": the shared tables --------------------------------------------------------
    auto pub = [&](std::string_view name, std::vector<Pin> pins) {
        // Public tables declared this way carry no field count and no older generation; "limity"
        // below is pushed directly because it has one.
        t.push_back({name, F::Public, 0, std::move(pins)});
    };
    pub("fpit",
        {any(C("LPP", 10)), any(C("PIT", 4)), any(C("NRFIR", 4)), any(C("RMC", 6)), any(money("KW_ZAP")),
         any(money("KW_ODSETEK"))});
    pub("qrv_lpc", {any(C("KP", 2)), any(C("NIP", 13)), any(C("RMC", 6))});
    pub("z52_rok", {any(C("NIP", 13)), any(money("KWOTA"))});
    pub("pit_zap",
        {any(C("LPP", 10)), any(C("LPP_F", 10)), any(C("LPP_W", 10)), any(D("DATA_Z")), any(money("KWOTA_GL")),
         any(money("ODSETKI")), any(C("NRFIR", 4)), any(C("LPP_O", 10))});
    pub("wpit",
        {any(C("LPP", 10)), any(C("PIT", 4)), any(C("LPP_O", 10)), any(C("RMC", 6)), any(money("KW_ZAP")),
         any(money("KW_ODS"))});
    pub("wf", {any(C("LPP", 10)), any(C("LPP_O", 10)), any(C("NRFIR", 4))});
    pub("own", {any(C("LPP", 10)), any(C("NAZWA", 60))});
    pub("fir_dok", {any(C("NR", 4)), any(C("DATA", 8))});
    pub("crm_vat", {any(C("LPP", 10)), any(C("RMC", 6)), any(C("NRFIR", 4))});
    pub("crm_jpk", {any(C("LPP", 10)), any(C("RMC", 6)), any(C("NRFIR", 4)), any(C("KAS", 1))});
    pub("nip_list", {any(C("UE", 2)), any(C("NIP", 13))});
    pub("crm_vue", {any(C("LPP", 10)), any(C("RMC", 6)), any(C("NRFIR", 4))});
    pub("crm_p4r", {any(C("LPP", 10)), any(C("NRFIR", 4))});
    pub("crm_pit", {any(C("LPP", 10)), any(C("RMC", 6)), any(C("NRFIR", 4)), any(C("LPP_O", 10))});
    pub("crm_zua", {any(C("LPP", 10)), any(C("RMC", 6)), any(C("NRFIR", 4)), any(C("ID_QRV", 10))});
    pub("crm_rmc", {any(C("MODUL", 10)), any(C("KOMP", 20))});
    pub("crm_p11", {any(C("LPP", 10)), any(C("NRFIR", 4)), any(C("LPP_P", 10)), any(C("LPP_UPC", 10))});
    pub("crm_upc", {any(C("LPP", 10)), any(C("LPP_G", 10)), any(C("LPP_L", 10)), any(C("LPP_P", 10)), any(C("K", 1))});
    pub("crm_12", {any(C("LPP", 10)), any(C("NRFIR", 4)), any(C("LPP_O", 10))});
    pub("crm_msg", {any(C("LPP", 10)), any(C("ID_O", 10)), any(C("NDATA", 8)), any(M("TRESC"))});
    pub("fak", {any(C("LPP", 10)), any(N("NRFIR0", 4)), any(C("RF", 2)), any(C("NRDOK", 20)), any(C("PRZEZ", 10))});
    pub("faka", {any(C("LPP", 10)), any(C("LPPF", 10))});
    pub("workus", {any(C("LPP", 10)), any(C("DATA", 8))});
    pub("reminder", {any(C("LPP", 10)), any(C("USU", 1)), any(C("U_LPP", 10))});
    pub("mail_log", {any(C("LPP", 10)), any(C("LPP_U", 10))});
    pub("e_lista", {any(C("LPP", 10)), any(C("NR", 10))});
    // Below 026.01.059 the field count is unchanged, but KWOTA at position 5 is 12 wide instead of
    // 15.
    t.push_back({"limity", F::Public, 0,
                 {at(1, C("NIP", 13)), at(2, C("NRFIR", 4)), at(3, C("ROK", 4)), at(4, C("RODZAJ", 1)),
                  at(5, N("KWOTA", 15, 2))},
                 {{"026.01.059", 5, 5, 12}}});
    pub("pub_dat",
        {any(D("NV_D_CHECK")), any(C("NV_T_CHECK", 8)), any(C("NV_R_CHECK", 40)), any(D("NV_D_DOWN0")),
         any(C("NV_T_DOWN0", 8)), any(D("NV_D_DOWN1")), any(C("NV_T_DOWN1", 8))});
    // The only table of the "pit\" folder.
    t.push_back({"pit36", F::Pit, 0, {any(C("LPP", 10)), any(C("NRFIR", 4)), any(money("KWOTA"))}});

    // ---- the program folder ---------------------------------------------------------------------
    t.push_back({"wersja", F::Program, 0, {at(1, C("QRV", 9)), at(2, C("ROK", 4))}});
    // PATH holds the database folder and is 60 characters wide.
    t.push_back({"baza", F::Program, 0, {at(1, C("PATH", 60))}});
    return t;
}

// Key expression -> the fields it names and the type each needs.
struct KeyField {
    // The argument of the key part, upper-cased in code page 852, to match pin names.
    std::string name;
    // Type, width and decimals guessed from the key; its own name is left empty.
    Field field;
};

// Appends one entry per "+"-separated part of a key expression without clearing `out`. For
// example, "NRFIR+DTOS(DATA)+str(NR,4)" gives NRFIR as C 12, DATA as D and NR as N 4.
void key_fields(std::string_view key, std::vector<KeyField>& out) {
    // Decided once for the whole expression, before parts are split off.
    const bool alone = key.find('+') == std::string_view::npos;
    while (!key.empty()) {
        const auto plus = key.find('+');
        std::string_view part = key.substr(0, plus);
        // The last part leaves `key` empty, which ends the loop.
        key = plus == std::string_view::npos ? std::string_view{} : key.substr(plus + 1);
        const auto open = part.find('(');
        std::string fn, arg;
        if (open == std::string_view::npos) {
            arg = std::string(part);
        } else {
            fn = std::string(part.substr(0, open));
            std::string_view a = part.substr(open + 1);
            // The argument stops at the first ',' or ')': "left(NAZWA,30)" gives NAZWA; with
            // neither, it runs to the end of the part.
            arg = std::string(a.substr(0, a.find_first_of(",)")));
        }
        // Folding the case lets "DTOS" and "dtos" match the same branch and makes names comparable
        // to the upper-case pins.
        arg = text::upper852(arg);
        fn = text::lower852(fn);
        Field f;
        // The function decides the type outright, whatever width the expression itself asks for:
        // dtos gives a date, strzero N 2 and str N 4.
        if (fn == "dtos") {
            f = D("");
        } else if (fn == "strzero") {
            f = N("", 2);
        } else if (fn == "str") {
            f = N("", 4);
        } else if (alone && fn.empty() && (arg.rfind("DATA", 0) == 0 || arg.rfind("D_", 0) == 0 || arg == "OD_DATY")) {
            // A date standing alone as a key orders by date; inside a "+" it has to be text.
            f = D("");
        } else {
            // Plain text fields default to 12 wide, and the name's prefix narrows that: "LPP_O"
            // gives 10, "RMC_K" 6, "ROK_P" 4. A date inside a "+" key such as "NIP+DATA" matches
            // none of the prefixes and stays 12; any left() argument not matched earlier gets 30.
            int len = 12;
            if (arg.rfind("LPP", 0) == 0 || arg == "SYMBOL") len = 10;
            else if (arg == "RMC" || arg.rfind("RMC", 0) == 0 || arg.rfind("Z_RMC", 0) == 0) len = 6;
            else if (arg == "MC" || arg == "WMC" || arg == "ZMC") len = 2;
            else if (arg == "ROK" || arg.rfind("ROK", 0) == 0) len = 4;
            else if (arg == "PLIK") len = 2;
            else if (arg == "NR_KSEF") len = 36;
            else if (arg == "KAS" || arg == "TM" || arg == "PZ" || arg == "STRONA") len = 1;
            else if (fn == "left") len = 30;
            f = C("", len);
        }
        out.push_back({arg, f});
    }
}

// Both lists are filled once and never changed, so pointers into them stay valid; structure_of
// relies on this.
struct Built {
    std::vector<TableDef> declared;
    std::vector<TableDef> company;  // declared company tables, then the catalogue's others
};

// The static is initialised on first use, once, even with several threads, and later calls reuse
// it.
const Built& built() {
    static const Built b = [] {
        Built out;
        out.declared = declare();
        for (const auto& t : out.declared)
            if (t.folder == Folder::Company) out.company.push_back(t);
        // Catalogue tables not already declared get a generic three-field layout; layout adds
        // their key fields from the tags.
        for (const auto& row : lib::company_catalogue()) {
            const bool known = std::any_of(out.company.begin(), out.company.end(),
                                           [&](const TableDef& t) { return t.file == row.table; });
            if (known) continue;
            out.company.push_back({row.table, Folder::Company, 0,
                                   {any(C("UWAGI", 20)), any(money("KWOTA")), any(D("DATA_W"))}});
        }
        return out;
    }();
    return b;
}

// Company tables take their tags from steps::company_tags. Other folders look up the shared index
// catalogue by folder prefix and file name, and Root, Pit and Program tables search with an empty
// folder string. An empty span means no tags.
std::span<const lib::TagDef> tags_of(const TableDef& t) {
    if (t.folder == Folder::Company) return steps::company_tags(t.file);
    const std::string_view folder = t.folder == Folder::Str ? "str\\" : t.folder == Folder::Public ? "public\\" : "";
    for (const auto& r : upgrade::shared_index_catalogue())
        if (r.folder == folder && r.row.table == t.file) return r.row.tags();
    return {};
}

// The newest layout: pins at their positions, key fields and free pins in the first free slots,
// filler in the rest.
table::Structure layout(const TableDef& t) {
    // Index i holds the field at position i + 1; an empty optional is a gap not yet taken.
    std::vector<std::optional<table::FieldDef>> slots;
    // The first placement of a name wins and later ones are dropped silently, so a key named by
    // several tags is placed once.
    std::set<std::string> names;
    auto fd = [](std::string_view name, const Field& f) {
        return table::FieldDef{std::string(name), f.type, f.len, f.dec};
    };
    // A positive position takes exactly that slot and throws if it is already taken; position 0
    // takes the lowest gap, or else goes to the end.
    auto place = [&](int pos, table::FieldDef f) {
        if (!names.insert(f.name).second) return;
        if (pos > 0) {
            // Growing to reach a far position leaves gaps below it, which the free fields fill
            // later.
            if (slots.size() < static_cast<std::size_t>(pos)) slots.resize(static_cast<std::size_t>(pos));
            if (slots[static_cast<std::size_t>(pos - 1)])
                throw std::logic_error(std::string(t.file) + ": two fields at one position");
            slots[static_cast<std::size_t>(pos - 1)] = std::move(f);
            return;
        }
        for (auto& s : slots)
            if (!s) {
                s = std::move(f);
                return;
            }
        slots.push_back(std::move(f));
    };
    // Positioned pins go in first, so their slots are taken before any free field looks for a gap.
    for (const auto& p : t.pins)
        if (p.pos > 0) place(p.pos, fd(p.field.name, p.field));
    // Key fields first among the free ones, so that every older generation still holds them.
    std::vector<KeyField> keys;
    // Key fields are collected from all the table's tags in tag order.
    for (const auto& tag : tags_of(t)) key_fields(tag.key, keys);
    // A key whose name is pinned anywhere is skipped here, so the pin's declared type and width
    // win over the guess from the key expression.
    for (const auto& k : keys) {
        const bool pinned = std::any_of(t.pins.begin(), t.pins.end(),
                                        [&](const Pin& p) { return p.field.name == k.name; });
        if (!pinned) place(0, fd(k.name, k.field));
    }
    for (const auto& p : t.pins)
        if (p.pos == 0) place(0, fd(p.field.name, p.field));
    // With a field count of 0 the layout is just the named fields and the gaps between them.
    const std::size_t total = std::max<std::size_t>(slots.size(), static_cast<std::size_t>(t.fields));
    // A positive field count is an upper bound on the named layout; exceeding it is a declaration
    // error.
    if (t.fields > 0 && slots.size() > static_cast<std::size_t>(t.fields))
        throw std::logic_error(std::string(t.file) + ": more named fields than its field count");
    slots.resize(total);
    table::Structure out;
    for (std::size_t i = 0; i < total; ++i) {
        if (slots[i]) {
            out.push_back(*slots[i]);
            continue;
        }
        // Filler: amounts mostly, with a date and a text now and then.
        char buf[32];
        // Filler is named by its 1-based position, e.g. slot index 6 becomes "X_007".
        std::snprintf(buf, sizeof buf, "X_%03zu", i + 1);
        // Position modulo 5: X_005 and X_010 are dates, X_006 and X_011 are 20-character text, all
        // others are amounts.
        switch ((i + 1) % 5) {
            case 0: out.push_back({buf, 'D', 8, 0}); break;
            case 1: out.push_back({buf, 'C', 20, 0}); break;
            default: out.push_back({buf, 'N', 14, 2}); break;
        }
    }
    return out;
}

}  // namespace

// Only declared tables; the generic catalogue additions appear in company_tables alone.
std::span<const TableDef> tables() { return built().declared; }
std::span<const lib::TagDef> tags(const TableDef& t) { return tags_of(t); }
// Declared company tables first, then the catalogue's others, in catalogue order.
std::span<const TableDef> company_tables() { return built().company; }

// Company lookups search the list that includes catalogue additions; other folders search the
// declared list. Returns nullptr when no table matches both file and folder.
const TableDef* find(std::string_view file, Folder folder) {
    const auto& list = folder == Folder::Company ? built().company : built().declared;
    for (const auto& t : list)
        if (t.folder == folder && t.file == file) return &t;
    return nullptr;
}

// One per older entry plus the newest: ksef_bz gives 4, a table without older entries 1.
std::size_t generations(const TableDef& t) { return t.older.size() + 1; }

// The newest layout is computed once per declaration address, under a mutex, and each call returns
// its own copy to cut or narrow.
table::Structure structure_of(const TableDef& t, std::size_t generation) {
    static std::map<const TableDef*, table::Structure> cache;
    static std::mutex guard;
    std::lock_guard lock(guard);
    auto it = cache.find(&t);
    if (it == cache.end()) it = cache.emplace(&t, layout(t)).first;
    table::Structure s = it->second;
    // Any generation at or past the number of older entries yields the newest layout, so
    // generations(t) - 1 and beyond are the same.
    if (generation >= t.older.size()) return s;
    const Generation& g = t.older[generation];
    // An older generation keeps a prefix of the newest fields; anything placed after its count is
    // dropped.
    s.resize(static_cast<std::size_t>(g.fields));
    // A narrow position of 0 means the older generation keeps the newest widths.
    if (g.narrow_pos > 0) s[static_cast<std::size_t>(g.narrow_pos - 1)].len = g.narrow_len;
    return s;
}

// The newest generation is index older.size().
table::Structure structure(const TableDef& t) { return structure_of(t, t.older.size()); }

// The first bound the version falls below selects the generation, so `older` must be in ascending
// order. The comparison is plain text, which orders versions only while they share the zero-padded
// "026.01.040" form.
table::Structure structure_at(const TableDef& t, std::string_view version) {
    for (std::size_t i = 0; i < t.older.size(); ++i)
        if (version < t.older[i].below) return structure_of(t, i);
    return structure(t);
}

// True when any field is a memo ('M'), e.g. ksef_bs and ksef_bz through their XML field.
bool has_memo(const table::Structure& s) {
    return std::any_of(s.begin(), s.end(), [](const table::FieldDef& f) { return f.type == 'M'; });
}

}  // namespace qrv::testkit::schema
