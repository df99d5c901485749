/*
 * Tests company upgrade steps 015, 016, 017 and the correction marks of 016 and 029. Each test
 * builds a `Company` fixture at a version and stamp and writes its tables with `write_table` over
 * `declared` structures. It then calls a step with `c.call(number, version)`, which returns the
 * version the company reaches. Results are checked through `dump` (field values joined by "|", one
 * line per record), `snapshot` (structure and records) and `cdx_tags` (index tag names with their
 * key expressions). `Bookings` shares the setup of the booking-date tests: a `data` record
 * carrying LAST_DAT and the `ks_dok` rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "company_tables.h"
#include "step_fixture.h"

namespace qrv::steps::test {
namespace {

using testkit::company::cdx_tags;
using testkit::company::snapshot;
using Lines = std::vector<std::string>;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Wraps a calendar date in an `rt::Value`, so row literals can fill date fields as easily as text
// and numbers.
rt::Value day(int y, int m, int d) { return rt::Value(rt::Date::from_ymd(y, m, d)); }

TEST(Step015, SettingsFieldsAndSupplierTallies) {
    // Builds one ksef_bz row from its key, its IS_K flag and its NIP text, then appends the amount
    // fields that row carries, so each invoice names only the amounts it uses.
    auto invoice = [](const char* lpp, const char* is_k, const char* nip, Named amounts) {
        Named n{{"LPP", lpp}, {"IS_K", is_k}, {"NIP", nip}};
        n.insert(n.end(), amounts.begin(), amounts.end());
        return n;
    };
    // The same invoices serve every case. Only the ksef_nip rows present before the step differ
    // between cases, so any difference in tallies comes from those rows.
    const std::vector<Named> invoices = {
        invoice("A1", "1", "PL 123-456-78-90", {{"N_TOW", 100.0}, {"V_TOW", 23.0}}),
        invoice("A2", "1", "1234567890", {{"N_STS", 100.0}}),
        invoice("A3", "1", "555-555-55-55", {{"V_MAG", 23.0}}),
        invoice("A4", "0", "1234567890", {{"N_TOW", 100.0}}),
        invoice("A5", "1", "brak", {{"N_TOW", 100.0}}),
        // A shorter number that the longer one starts with is a supplier of its own.
        invoice("A6", "1", "12345", {{"N_INN", 1.0}}),
        invoice("A7", "1", "1234567890", {{"N_TOW", 50.0}, {"N_STA", 1.0}, {"N_PAL", 0.0000001}}),
    };
    // `suppliers` is written to ksef_nip before the step runs; `tallies` is ksef_nip as dumped
    // afterwards, one line per supplier.
    struct Case {
        const char* label;
        std::vector<Named> suppliers;
        Lines tallies;  // nip|sts|sta|tow|inn|mag
    };
    // In the second case 9999999999 arrives with TOW 7 and MAG 3 and ends all zero. 1234567890
    // arrives with STS 9 and ends with STS 1, the same line as the first case. Stored tallies are
    // therefore recounted from the invoices, not added to.
    const Case cases[] = {
        {"no supplier yet",
         {},
         {"0000000000|0|0|0|0|0", "1234567890|1|1|4|0|0", "5555555555|0|0|0|0|2", "12345|0|0|0|2|0"}},
        {"suppliers counted again from zero",
         {{{"NIP", "9999999999"}, {"TOW", 7}, {"MAG", 3}}, {{"NIP", "1234567890"}, {"STS", 9}}},
         {"9999999999|0|0|0|0|0", "1234567890|1|1|4|0|0", "5555555555|0|0|0|0|2", "12345|0|0|0|2|0"}},
    };
    // Every case starts from a fresh company at 026.01.013, so nothing one case writes reaches the
    // next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        Company c("026.01.013", "013");
        // ksef_p is written in its 026.01.014 structure. The check on the snapshot below expects
        // the newest declared structure afterwards, with both TYP_VAT values kept and the added
        // fields blank or zero.
        write_table(c.host(""), "ksef_p", declared("ksef_p", "026.01.014"), {{{"TYP_VAT", "A"}}, {{"TYP_VAT", "B"}}});
        write_table(c.host(""), "ksef_nip", declared("ksef_nip"), k.suppliers);
        write_table(c.host(""), "ksef_bz", declared("ksef_bz"), invoices);
        // Step 015 run on a company at 026.01.013 returns 026.01.015, the version it leaves the
        // company at.
        EXPECT_EQ(c.call("015", "026.01.013"), "026.01.015");
        EXPECT_EQ(dump(c.host("ksef_nip.dbf"), {"nip", "sts", "sta", "tow", "inn", "mag"}), k.tallies);
        EXPECT_EQ(snapshot(c.host("ksef_p.dbf")).structure, declared("ksef_p"));
        EXPECT_EQ(dump(c.host("ksef_p.dbf"), {"typ_vat", "nazwa", "kli_nr", "wn", "wa", "wi", "wk"}),
                  (Lines{"A|||0|0|0|0", "B|||0|0|0|0"}));
        // The step leaves one tag on ksef_nip and four on ksef_bz. These are checked by name and
        // key expression, in this order.
        EXPECT_EQ(cdx_tags(c.host("ksef_nip.cdx")), (Tags{{"NIP", "nip"}}));
        EXPECT_EQ(cdx_tags(c.host("ksef_bz.cdx")),
                  (Tags{{"DAT", "data_p1"}, {"LPP", "lpp"}, {"KKK", "is_k"}, {"KSEF", "nr_ksef"}}));
    }
}

// A company at 026.01.015 whose `data` table holds one record with the given LAST_DAT. `docs`
// replaces ks_dok with the given rows. `dates` lists each record's DATAK in record order, in the
// form YYYYMMDD.
struct Bookings {
    Company c{"026.01.015", "015"};
    explicit Bookings(rt::Value last) {
        write_table(c.host(""), "data", declared("data"), {{{"LAST_DAT", last}}});
    }
    void docs(const std::vector<Named>& rows) { write_table(c.host(""), "ks_dok", declared("ks_dok"), rows); }
    Lines dates() const { return dump(c.host("ks_dok.dbf"), {"datak"}); }
};

TEST(Step016, BookingDatesBefore2026) {
    // In the expected dates, rows one to three start with DATAK 2025-11-30. With DATA_VAT in 2025
    // the row gets LAST_DAT (20251231). With DATA_VAT on 2 January it gets 20260102. With DATA_VAT
    // on 5 January and D_DOK on 3 January it gets 20260103. A DATAK already in 2026 stays, and a
    // row with no DATAK gets LAST_DAT.
    Bookings b(day(2025, 12, 31));
    b.docs({{{"DATAK", day(2025, 11, 30)}, {"DATA_VAT", day(2025, 12, 10)}, {"D_DOK", day(2026, 1, 3)}},
            {{"DATAK", day(2025, 11, 30)}, {"DATA_VAT", day(2026, 1, 2)}, {"D_DOK", day(2026, 1, 3)}},
            {{"DATAK", day(2025, 11, 30)}, {"DATA_VAT", day(2026, 1, 5)}, {"D_DOK", day(2026, 1, 3)}},
            {{"DATAK", day(2026, 1, 1)}, {"DATA_VAT", day(2026, 1, 5)}, {"D_DOK", day(2026, 1, 3)}},
            {{"D_DOK", day(2026, 1, 4)}}});
    // An empty ks_kor gives step 016 no correction entries to mark. Its index is still expected
    // afterwards.
    write_table(b.c.host(""), "ks_kor", declared("ks_kor"), {});
    // The chain calls 017 right after 016: it keeps these dates.
    EXPECT_EQ(b.c.call("016", "026.01.015"), "026.01.017");
    // Step 017 called on the company that 016 has just stamped 017 returns 017 and leaves every
    // date as checked below.
    EXPECT_EQ(b.c.call("017", "026.01.015"), "026.01.017");
    EXPECT_EQ(b.dates(), (Lines{"20251231", "20260102", "20260103", "20260101", "20251231"}));
    // `stamp` is the pair of version and step number that the company holds.
    EXPECT_EQ(b.c.stamp(), std::make_pair(std::string("026.01.017"), std::string("017")));
    EXPECT_EQ(cdx_tags(b.c.host("ks_dok.cdx")), (Tags{{"LPP", "lpp"}, {"DAT", "tm+dtos(datak)"}}));
    EXPECT_EQ(cdx_tags(b.c.host("ks_kor.cdx")), (Tags{{"LPP", "lpp"}, {"KAS", "kas"}}));
}

// Step 016 marks correction entries whose tax number is not ten digits; step 029 takes back those
// that hold a digit at all.
TEST(Step016And029, CorrectionMarks) {
    // `mp`, `c2`, `strona` and `nip` fill a ks_kor row. `after016` and `after029` are the MP value
    // expected once each step has run.
    struct Entry {
        const char* mp;
        const char* c2;
        const char* strona;
        const char* nip;
        const char* after016;
        const char* after029;
    };
    // Traced through the expected marks: only rows with C2 "T" and STRONA "N" change.
    // "123-456-78-9" has nine digits, so 016 marks it R and 029 restores T. "brak" has no digit,
    // so it stays R. "1" stays R in rows that fail the C2 or STRONA test. "PL1234567890", already
    // R, is set back to T by 029.
    const Entry entries[] = {
        {"T", "T", "N", "123-456-78-9", "R", "T"}, {"T", "T", "N", "1234567890", "T", "T"},
        {"T", "T", "N", "brak", "R", "R"},         {"T", "N", "N", "123", "T", "T"},
        {"T", "T", "T", "123", "T", "T"},          {"R", "T", "N", "PL1234567890", "R", "T"},
        {"R", "T", "T", "1", "R", "R"},            {"R", "N", "N", "1", "R", "R"},
    };
    Bookings b(day(2025, 12, 31));
    // ks_dok is left empty, so only the ks_kor marks can change.
    b.docs({});
    std::vector<Named> rows;
    Lines after016, after029;
    for (const Entry& e : entries) {
        rows.push_back({{"MP", e.mp}, {"C2", e.c2}, {"STRONA", e.strona}, {"NIP", e.nip}});
        after016.push_back(e.after016);
        after029.push_back(e.after029);
    }
    write_table(b.c.host(""), "ks_kor", declared("ks_kor"), rows);
    EXPECT_EQ(b.c.call("016", "026.01.015"), "026.01.017");
    EXPECT_EQ(dump(b.c.host("ks_kor.dbf"), {"mp"}), after016);
    // Step 029 is called at 026.01.027 and stamps the company 029. The marks are dumped again
    // after it runs, so both steps are checked on the same rows.
    EXPECT_EQ(b.c.call("029", "026.01.027"), "026.01.029");
    EXPECT_EQ(dump(b.c.host("ks_kor.dbf"), {"mp"}), after029);
    EXPECT_EQ(b.c.stamp(), std::make_pair(std::string("026.01.029"), std::string("029")));
}

TEST(Step017, BookingDatesFromTheIrOwn2026Dates) {
    struct Case {
        rt::Value last;
        Lines after;
    };
    // Each case pairs a LAST_DAT with the DATAK expected for each of the five rows in record
    // order. The rows are identical in both cases, so every difference comes from LAST_DAT alone.
    const Case cases[] = {
        {day(2026, 1, 31), {"20260105", "20260110", "20260110", "20260201", "20260115"}},
        {day(2025, 12, 31), {"20260101", "20260101", "20260101", "20260201", "20260101"}},
    };
    for (const Case& k : cases) {
        Bookings b(k.last);
        // The stamp is set to 016 before the rows are written, as if step 016 had already run.
        b.c.version("026.01.016", "016");
        b.docs({{{"LP", 3}, {"DATAK", day(2026, 2, 1)}, {"D_DOK", day(2026, 1, 5)}},
                {{"LP", 1}, {"DATAK", day(2026, 1, 31)}, {"DATA_VAT", day(2026, 1, 10)}},
                {{"LP", 2}, {"DATAK", day(2026, 2, 10)}, {"DATA_VAT", day(2026, 2, 15)}, {"DATA_ZAPL", day(2025, 5, 1)}},
                {{"LP", 0}, {"DATAK", day(2026, 2, 1)}, {"D_DOK", day(2026, 1, 2)}},
                {{"LP", 4}, {"DATAK", day(2026, 1, 15)}, {"D_DOK", day(2026, 1, 2)}}});
        // On a company already at 026.01.016, calling 016 returns that version unchanged, so only
        // 017 acts on the dates.
        EXPECT_EQ(b.c.call("016", "026.01.016"), "026.01.016") << "016 is behind the company";
        EXPECT_EQ(b.c.call("017", "026.01.016"), "026.01.017");
        EXPECT_EQ(b.dates(), k.after);
        EXPECT_EQ(b.c.stamp(), std::make_pair(std::string("026.01.017"), std::string("017")));
    }
}

}  // namespace
}  // namespace qrv::steps::test
