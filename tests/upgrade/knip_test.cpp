// The list of contractors' tax numbers with the count of each kind of record that names them.
#include <gtest/gtest.h>

#include <map>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"
#include "testkit/company/sandbox.h"
#include "upgrade/module_routines.h"

namespace qrv::upgrade {
namespace {

namespace tk = testkit::tables;
using rt::Date;
using rt::Value;

// Ten digits with a valid check digit, from nine.
std::string nip(const std::string& nine) {
    static const int w[] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += (nine[static_cast<std::size_t>(i)] - '0') * w[i];
    return nine + std::to_string(sum % 11 % 10);
}

const char* const kCounters[] = {"sts", "sti", "sta", "tow", "ubo", "inn", "pal",
                                 "lea", "pzu", "mtz", "mtp", "mru", "mrl", "mag"};

class Knip : public ::testing::Test {
protected:
    testkit::company::Sandbox box;
    Session& s = box.session;
    std::filesystem::path dir = box.host();
    const std::string A = nip("526025027");  // check digit fits
    const std::string B = nip("123456780");

    void SetUp() override {
        std::filesystem::create_directories(dir);
        // nip, then thirteen fields of the template's own, then the fourteen counters.
        std::string fields = "NIP C 10";
        for (int i = 2; i <= 15; ++i) fields += ";F" + std::to_string(i) + " N 10 2";
        for (const char* c : kCounters) fields += std::string(";") + c + " N 6";
        tk::make_table(dir, "ksef_nip.dbf", tk::schema(fields));
        rt::Settings settings;
        table::Workspace ws(settings);
        ws.use(dir / "ksef_nip.dbf", "k").ord_create(dir / "ksef_nip.cdx", "nip", "nip");
    }

    void sources(const std::vector<tk::Row>& docs) {
        tk::make_table(dir, "ks_dok.dbf", tk::schema("TK C 1;NIP C 13;P35 C 1;TM C 1;TYPR C 1;KWOTA1 N 12 2;KWOTA2 N 12 2"),
                       docs);
        tk::make_table(dir, "ks_mag.dbf", tk::schema("NIP C 13;DATA D;RODZAJ C 1"),
                       {{A, Value(Date::from_ymd(2023, 12, 31)), "T"},
                        {A, Value(Date::from_ymd(2024, 1, 1)), "T"},
                        {A, Value(Date::from_ymd(2024, 1, 1)), "K"},
                        {A, Value(Date::from_ymd(2024, 1, 1)), "X"}});
        tk::make_table(dir, "mtua.dbf", tk::schema("NIP C 13;TYP C 1"), {{A, "1"}, {A, "2"}});
        tk::make_table(dir, "ks_auto.dbf", tk::schema("NIP_Z C 13;DATA_Z D"), {{A, Value(Date::from_ymd(2025, 1, 1))}});
        tk::make_table(dir, "st_fn.dbf", tk::schema("NIP C 13;DATA D"), {{"", Value(Date::from_ymd(2025, 1, 1))}});
        tk::make_table(dir, "st_en.dbf", tk::schema("NIP C 13;DATA_ZAK D"), {{B, Value(Date::from_ymd(2025, 1, 1))}});
    }

    // Rows of ksef_nip by tax number: the non-zero counters.
    std::map<std::string, std::map<std::string, int>> rows() {
        std::map<std::string, std::map<std::string, int>> out;
        auto& k = s.workspace.use(dir / "ksef_nip.dbf", "chk");
        for (k.go_top(); !k.eof(); k.skip()) {
            auto& row = out[k.value("nip").str()];
            for (const char* c : kCounters) {
                if (int n = static_cast<int>(k.value(c).num())) row[c] = n;
            }
        }
        s.workspace.close("chk");
        return out;
    }
    int totals_rows() {
        int n = 0;
        auto& k = s.workspace.use(dir / "ksef_nip.dbf", "chk");
        for (k.go_top(); !k.eof(); k.skip()) n += k.value("nip").str() == "0000000000";
        s.workspace.close("chk");
        return n;
    }
};

TEST_F(Knip, CountsEachKindOnTheRowOfItsNumberWithTotals) {
    const std::string dashed = A.substr(0, 3) + "-" + A.substr(3, 3) + "-" + A.substr(6, 2) + "-" + A.substr(8);
    sources({
        {"Z", dashed, " ", " ", " ", 100.0, 100.0},      // ubo
        {"Z", A, " ", " ", " ", 100.0, 30.0},            // tow and ubo
        {"Z", A, " ", " ", " ", 100.0, 0.0},             // tow
        {"Z", A, " ", "Z", "M", 1.0, 0.0},               // mrl before the purchase rule
        {"S", A, " ", "B", " ", 0.0, 0.0},               // pal
        {"S", A, " ", "L", " ", 0.0, 0.0},               // lea
        {"S", A, " ", "U", " ", 0.0, 0.0},               // pzu
        {"I", B, " ", " ", " ", 0.0, 0.0},               // inn
        {"P", A, " ", "B", " ", 0.0, 0.0},               // sales-side kind: not counted
        {"W", A, " ", "B", " ", 0.0, 0.0},
        {"Z", A, "S", " ", " ", 100.0, 0.0},             // excluded by p35
        {"S", nip("111111111"), " ", "A", " ", 0, 0},    // no kind: no row added
        {"Z", A.substr(0, 9), " ", " ", " ", 1.0, 0.0},  // nine digits
        {"Z", A.substr(0, 9) + char('0' + (A[9] - '0' + 1) % 10), " ", " ", " ", 1.0, 0.0},  // wrong check digit
    });
    PREPARE_KNIP(s, box.win());
    auto r = rows();
    EXPECT_EQ(r[A], (std::map<std::string, int>{{"ubo", 2}, {"tow", 2}, {"mrl", 1}, {"pal", 1}, {"lea", 1},
                                                 {"pzu", 1}, {"mtp", 1}, {"mru", 1}, {"mtz", 1}, {"mag", 1}}));
    EXPECT_EQ(r[B], (std::map<std::string, int>{{"inn", 1}, {"sts", 1}}));
    EXPECT_EQ(r["0000000000"], (std::map<std::string, int>{{"ubo", 2}, {"tow", 2}, {"mrl", 1}, {"pal", 1}, {"lea", 1},
                                                            {"pzu", 1}, {"mtp", 1}, {"mru", 1}, {"mtz", 1}, {"mag", 1},
                                                            {"inn", 1}, {"sts", 1}}));
    EXPECT_EQ(r.size(), 3u);

    EXPECT_EQ(totals_rows(), 1);

    // Run again: the counts go onto the first run's, and the run brings a totals row of its own.
    PREPARE_KNIP(s, box.win());
    auto twice = rows();
    for (auto& [number, counts] : r)
        for (auto& [field, n] : counts) EXPECT_EQ(twice[number][field], 2 * n) << number << " " << field;
    EXPECT_EQ(totals_rows(), 2);
    EXPECT_TRUE(s.workspace.aliases().empty());
}

// The tallies the company upgrade keeps on the same rows (the purchase invoices' categories, STA
// among them, which no source here counts) stay, and the new counts go onto them.
TEST_F(Knip, CountsGoOntoTheTalliesOfThePurchaseInvoices) {
    {
        auto& k = s.workspace.use(dir / "ksef_nip.dbf", "k");
        k.ord_list_add(dir / "ksef_nip.cdx");
        k.append_blank();
        k.put("nip", Value(A));
        k.put("sta", Value(3));
        k.put("tow", Value(1));
        k.put("mag", Value(2));
        s.workspace.close("k");
    }
    sources({{"Z", A, " ", " ", " ", 100.0, 0.0}});  // tow
    PREPARE_KNIP(s, box.win());
    auto r = rows();
    EXPECT_EQ(r[A], (std::map<std::string, int>{{"sta", 3}, {"tow", 2}, {"mag", 3}, {"mtp", 1}, {"mru", 1}, {"mtz", 1}}));
    EXPECT_EQ(r["0000000000"]["sta"], 3);
    EXPECT_EQ(r["0000000000"]["tow"], 2);
}

TEST_F(Knip, MissingSourceTablesAreSkippedAndAMissingListIsAnError) {
    tk::make_table(dir, "ks_dok.dbf", tk::schema("TK C 1;NIP C 13;P35 C 1;TM C 1;TYPR C 1;KWOTA1 N 12 2;KWOTA2 N 12 2"),
                   {{"I", A, " ", " ", " ", 0.0, 0.0}});
    PREPARE_KNIP(s, box.win());
    EXPECT_EQ(rows()[A], (std::map<std::string, int>{{"inn", 1}}));

    std::filesystem::remove(dir / "ksef_nip.dbf");
    EXPECT_THROW(PREPARE_KNIP(s, box.win()), rt::RuntimeError);
}

}  // namespace
}  // namespace qrv::upgrade
