#include "testkit/process/table_holder.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "company_tables.h"
#include "lib/tables/indexon.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "step_fixture.h"

namespace qrv::steps::test {
namespace {

using namespace qrv::literals;
using testkit::company::cdx_tags;
using testkit::company::file_names;
using testkit::company::snapshot;
using testkit::company::Snapshot;
using Lines = std::vector<std::string>;
using Tags = std::vector<std::pair<std::string, std::string>>;
namespace stdfs = std::filesystem;

rt::Value day(int y, int m, int d) { return rt::Value(rt::Date::from_ymd(y, m, d)); }

// A company just below step 007, with the KSeF tables of the old structure unless told otherwise.
struct Company007 {
    Company c{"026.01.006", "006"};
    explicit Company007(const char* vt, bool old_ksef = true, bool sld_buff = true) {
        const char* at = old_ksef ? "026.01.006" : "";
        write_table(c.host(""), "firma", declared("firma"), {{{"VT", vt}}});
        write_table(c.str(""), "euro", schema("DATA D; EUR N 10 4; JPY N 10 4; IDR N 10 4"),
                    {{{"DATA", day(2026, 1, 2)}, {"EUR", 4.2}, {"JPY", 2.6}},
                     {{"DATA", day(2026, 1, 4)}, {"EUR", 4.3}, {"JPY", 2.7}, {"IDR", 5000.0}}});
        auto oss = [](const char* wal, rt::Value d_dost, double kw, double vat) {
            return Named{{"WAL_KWB", wal}, {"D_DOST", d_dost}, {"KW_NAL", kw}, {"VAT1", vat}, {"KURS_ZAP", 2.0}};
        };
        write_table(c.host(""), "v_oss", declared("v_oss", "026.01.006"),
                    {oss("PLN", day(2026, 1, 5), 123, 23), oss("EUR", day(2026, 1, 5), 123, 23),
                     oss("EUR", day(2026, 1, 4), 123, 23), oss("JPY", day(2026, 1, 5), 1000, 0),
                     oss("XYZ", day(2026, 1, 5), 10, 0), oss("pln", day(2026, 1, 5), 10, 0),
                     oss("IDR", day(2026, 1, 5), 10, 0), oss("EUR", day(2026, 1, 1), 10, 0)});
        write_table(c.host(""), "ksef_bs", declared("ksef_bs", at),
                    {{{"LPP", "S1"}, {"XML", "<sprzedaz/>"}}, {{"LPP", "S2"}}}, {2});
        write_table(c.host(""), "ksef_bz", declared("ksef_bz", at), {{{"LPP", "Z1"}, {"XML", std::string(300, 'z')}}});
        auto line = [](const char* lppf, const char* ptu, double ilosc, double cenan, double cenab, double netto) {
            return Named{{"LPPF", lppf}, {"PTU", ptu},     {"ILOSC", ilosc}, {"CENAN", cenan},
                         {"CENAB", cenab}, {"NETTO", netto}, {"ON", "XX"}};
        };
        const std::vector<Named> lines = {line("Z1", "23", 2, 10, 0, 0), line("Z1", "23", 1, 0, 123, 0),
                                          line("Z1", "zw", 1, 0, 123, 0), line("Z1", "23", 5, 5, 5, 0.01)};
        write_table(c.host(""), "ksef_bza", declared("ksef_bza", at), lines);
        write_table(c.host(""), "ksef_bsa", declared("ksef_bsa", at), lines);
        for (const char* t : {"ksef_bs", "ksef_bz", "ksef_bza", "ksef_bsa"}) write_table(c.str(""), t, declared(t), {});
        write_table(c.host(""), "ks_dok", declared("ks_dok"), {{{"LPP", "D1"}}});
        auto vat = [](const char* plik, const char* lpp_g, const char* kas) {
            return Named{{"PLIK", plik}, {"LPP_G", lpp_g}, {"KAS", kas}};
        };
        write_table(c.host(""), "vat_ptu", declared("vat_ptu"),
                    {vat("RF", "X9", " "), vat("RF", "D1", " "), vat("ZA", "X9", " "), vat("rf", "X9", " "),
                     vat("ZA", "D1", "T"), vat("AR", "X8", "N"), vat("ZB", "X8", "N")});
        if (sld_buff) {
            write_table(c.host(""), "sld_buff", declared("sld_buff", ""), {{{"LPP_DOK", "B1"}, {"KWOTA", 5.0}}});
            auto newer = declared("sld_buff");
            newer.push_back({"NOWE", 'N', 5, 1});
            write_table(c.str(""), "sld_buff", newer, {});
        }
    }
};

TEST(Step007, OssAmountsInZloty) {
    Company007 k("T");
    ASSERT_EQ(k.c.call("007", "026.01.006"), "026.01.007");
    EXPECT_EQ(snapshot(k.c.host("v_oss.dbf")).structure, declared("v_oss"));
    EXPECT_EQ(dump(k.c.host("v_oss.dbf"), {"wal_kwb", "kurs_doch", "pln_netto", "pln_vat", "rk_netto", "st_r"}),
              (Lines{"PLN|1|100|23|200|3",
                     "EUR|4.3|430|98.9|200|3",
                     // No rate on Saturday 3 January: Friday's.
                     "EUR|4.2|420|96.6|200|3",
                     "JPY|0.027|27|0|2000|3",
                     "XYZ|1|10|0|20|3",
                     "pln|1|10|0|20|3",
                     "IDR|0.5|5|0|20|3",
                     // Nothing earlier at all: the rate stays.
                     "EUR|1|10|0|20|3"}));
    EXPECT_EQ(cdx_tags(k.c.str("euro.cdx")), (Tags{{"DAT", "dtos(data)"}})) << "rebuilt when missing";
    EXPECT_EQ(cdx_tags(k.c.host("v_oss.cdx")), (Tags{{"LPP", "lpp"}, {"DAT", "d_dost"}, {"RMC", "pczk_kod+rmc"}}));
}

// A rate of 0, or a blank one, is no rate: the day counts as a day without a record, and a sale
// takes the rate of the last earlier day that has one, or keeps its own when none has.
TEST(Step007, RateOfZeroOrBlankIsNoRate) {
    Company007 k("T");
    stdfs::remove(k.c.str("euro.dbf"));
    write_table(k.c.str(""), "euro", schema("DATA D; EUR N 10 4; JPY N 10 4; IDR N 10 4"),
                {{{"DATA", day(2026, 1, 2)}, {"EUR", 4.2}, {"JPY", 0.0}},
                 {{"DATA", day(2026, 1, 4)}, {"EUR", 0.0}, {"JPY", 2.7}}});
    ASSERT_EQ(k.c.call("007", "026.01.006"), "026.01.007");
    EXPECT_EQ(dump(k.c.host("v_oss.dbf"), {"wal_kwb", "kurs_doch", "pln_netto", "pln_vat", "rk_netto", "st_r"}),
              (Lines{"PLN|1|100|23|200|3",
                     // No rate on 4 January: 2 January's.
                     "EUR|4.2|420|96.6|200|3",
                     "EUR|4.2|420|96.6|200|3",
                     "JPY|0.027|27|0|2000|3",
                     "XYZ|1|10|0|20|3",
                     "pln|1|10|0|20|3",
                     // A blank rate on 4 January and no earlier one: the rate stays.
                     "IDR|1|10|0|20|3",
                     "EUR|1|10|0|20|3"}));
}

// An exchange-rate index that cannot be built, the table there: the step fails before it converts
// anything, naming the index with the host's error number, so the company keeps its amounts and
// its version for the run that can build it.
TEST(Step007, RatesIndexThatCannotBeBuiltFailsTheStep) {
    Company007 k("T");
    const Snapshot oss = snapshot(k.c.host("v_oss.dbf"));
    fs::FaultScope faults;
    fs::set_mutation_hook([cdx = k.c.str("euro.cdx").string()](const char* op, const std::string& host) {
        if (std::string_view(op) == "replace" && host == cdx) fs::fail_nth(fs::Op::Noted, 1, EACCES);
    });
    try {
        k.c.call("007", "026.01.006");
        ADD_FAILURE() << "the step went through";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.filename, Sandbox::win("db/str/euro.cdx"));
        EXPECT_EQ(e.osCode, EACCES);
    }
    EXPECT_EQ(snapshot(k.c.host("v_oss.dbf")), oss);
    EXPECT_EQ(k.c.stamp(), std::make_pair(std::string("026.01.006"), std::string("006")));
}

// An exchange-rate index the run could not delete, left from another copy of the table (the same
// days in another order): the step converts at the rates the table holds now, never through the
// old index's record numbers.
TEST(Step007, RatesIndexLeftFromAnotherCopyOfTheTableIsNotUsed) {
    Company007 fresh("T");
    ASSERT_EQ(fresh.c.call("007", "026.01.006"), "026.01.007");
    const std::vector<std::string> fields{"wal_kwb", "kurs_doch", "pln_netto", "pln_vat"};

    Company007 k("T");
    const auto rates = read_rows(k.c.str("euro.dbf"));
    const table::Structure euro = snapshot(k.c.str("euro.dbf")).structure;
    stdfs::remove(k.c.str("euro.dbf"));
    make_table(k.c.str(""), "euro.dbf", euro, {rates.at(1), rates.at(0)});
    ASSERT_EQ(lib::INDEXON(k.c.b.session, Sandbox::win("db/str/euro"), {{"dat", "dtos(data)"}}), 0);
    stdfs::remove(k.c.str("euro.dbf"));
    make_table(k.c.str(""), "euro.dbf", euro, rates);

    ASSERT_EQ(k.c.call("007", "026.01.006"), "026.01.007");
    EXPECT_EQ(dump(k.c.host("v_oss.dbf"), fields), dump(fresh.c.host("v_oss.dbf"), fields));
}

TEST(Step007, KsefTablesLinesAndVatLines) {
    struct Case {
        const char* vt;
        bool old_ksef;
        Lines purchases;  // netto|vat|brutto|on|netto_u|vat_u
    };
    const Case cases[] = {
        {"T", true, {"20|4.6|24.6|XX|20|4.6", "100|23|123|XX|100|23", "123|0|123|XX|123|0", "0.01|0|0|XX|0|0"}},
        {"t", false, {"20|4.6|24.6|XX|20|4.6", "100|23|123|XX|100|23", "123|0|123|XX|123|0", "0.01|0|0|XX|0|0"}},
        {"N", true, {"24.6|0|24.6|NT|24.6|0", "123|0|123|NT|123|0", "123|0|123|NT|123|0", "0.01|0|0|XX|0|0"}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.vt) + (t.old_ksef ? " old" : " new"));
        Company007 k(t.vt, t.old_ksef);
        ASSERT_EQ(k.c.call("007", "026.01.006"), "026.01.007");
        for (const char* name : {"ksef_bs", "ksef_bz", "ksef_bza", "ksef_bsa"})
            EXPECT_EQ(snapshot(k.c.host(std::string(name) + ".dbf")).structure, declared(name)) << name;
        // A table rebuilt leaves its hidden records behind.
        EXPECT_EQ(dump(k.c.host("ksef_bs.dbf"), {"lpp", "xml"}),
                  t.old_ksef ? Lines{"S1|<sprzedaz/>"} : (Lines{"S1|<sprzedaz/>", "*S2|"}));
        EXPECT_EQ(dump(k.c.host("ksef_bz.dbf"), {"lpp", "xml"}), (Lines{"Z1|" + std::string(300, 'z')}));
        EXPECT_EQ(dump(k.c.host("ksef_bza.dbf"), {"netto", "vat", "brutto", "on", "netto_u", "vat_u"}), t.purchases);
        EXPECT_EQ(dump(k.c.host("ksef_bsa.dbf"), {"netto", "vat", "brutto", "on", "netto_u", "vat_u"}),
                  (Lines{"20|4.6|24.6|XX|20|4.6", "100|23|123|XX|100|23", "123|0|123|XX|123|0", "0.01|0|0|XX|0|0"}));
        EXPECT_EQ(dump(k.c.host("vat_ptu.dbf"), {"plik", "lpp_g", "kas"}), (Lines{"RF|D1|", "ZA|X9|", "rf|X9|", "ZB|X8|N"}));
        EXPECT_EQ(dump(k.c.host("sld_buff.dbf"), {"lpp_dok", "kwota", "nowe"}), Lines{"B1|5|0"});
        const Tags header{{"DAT", "data_p1"}, {"LPP", "lpp"}, {"KKK", "is_k"}, {"KSEF", "nr_ksef"}};
        const Tags lines{{"LPF", "lppf+str(lp,4,0)"}, {"LPP", "lpp"}};
        EXPECT_EQ(cdx_tags(k.c.host("ksef_bs.cdx")), header);
        EXPECT_EQ(cdx_tags(k.c.host("ksef_bz.cdx")), header);
        EXPECT_EQ(cdx_tags(k.c.host("ksef_bza.cdx")), lines);
        EXPECT_EQ(cdx_tags(k.c.host("ksef_bsa.cdx")), lines);
        EXPECT_EQ(cdx_tags(k.c.host("ks_dok.cdx")), (Tags{{"LPP", "lpp"}, {"DAT", "tm+dtos(datak)"}}));
        EXPECT_EQ(cdx_tags(k.c.host("vat_ptu.cdx")), (Tags{{"LPG", "plik+lpp_g+kor"}, {"KAS", "kas"}}));
        EXPECT_EQ(cdx_tags(k.c.host("sld_buff.cdx")), (Tags{{"LPP", "lpp_dok"}, {"LPS", "lpp_alien"}, {"KAS", "kas"}}));
        for (const char* f : {"aptu.dbf", "as.dbf", "abs.dbf", "absa.dbf", "abz.dbf", "abza.dbf"})
            EXPECT_FALSE(k.c.b.has(std::string("db/f1/") + f)) << f;
        EXPECT_EQ(k.c.stamp(), std::make_pair(std::string("026.01.007"), std::string("007")));
    }
}


// The VAT lines written to by another program while their copy without the cash-register lines goes
// in: the step fails saying that the table changed, with no host's code, and is not stamped.
TEST(Step007, VatLinesChangedWhileTheirCopyGoesInAreToldSo) {
    Company007 k("T");
    fs::FaultScope faults;
    testkit::process::delete_first_record_during_its_swap(k.c.host("vat_ptu.dbf"));
    try {
        k.c.call("007", "026.01.006");
        ADD_FAILURE() << "the changed table went unnoticed";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.description, std::string("Tabela zmieniła się w trakcie aktualizacji"_pl));
        EXPECT_EQ(e.filename, Sandbox::win("db/f1/vat_ptu.dbf"));
        EXPECT_EQ(e.osCode, 0);
    }
    EXPECT_EQ(k.c.stamp(), std::make_pair(std::string("026.01.006"), std::string("006")));
}

TEST(Step007, WithoutSldBuffNoneIsMade) {
    Company007 k("T", true, false);
    ASSERT_EQ(k.c.call("007", "026.01.006"), "026.01.007");
    EXPECT_FALSE(k.c.b.has("db/f1/sld_buff.dbf"));
    EXPECT_FALSE(k.c.b.has("db/f1/as.dbf"));
}

// Killed at any write, the step run again leaves the company exactly as one uninterrupted run does:
// no KSeF invoice, line, VAT line or balance record lost or doubled.
TEST(Step007, KilledAnywhereThenRunAgain) {
    Company007 seed("N");
    std::map<std::string, Snapshot> clean;
    {
        Company k;
        stdfs::copy(seed.c.b.host("db"), k.b.host("db"), stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
        ASSERT_EQ(k.call("007", "026.01.006"), "026.01.007");
        clean = tables_in(k.host(""));
    }
    for (long n = 1;; n += kill_point_stride()) {
        Company k;
        stdfs::copy(seed.c.b.host("db"), k.b.host("db"), stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
        if (!killed_at(n, [&] { k.call("007", "026.01.006"); })) break;
        ASSERT_EQ(k.call("007", "026.01.006"), "026.01.007") << "killed at " << n;
        const auto now = tables_in(k.host(""));
        for (const auto& [name, snap] : clean) {
            ASSERT_TRUE(now.count(name)) << name << " killed at " << n;
            EXPECT_EQ(now.at(name), snap) << name << " killed at " << n;
        }
        ASSERT_LT(n, 3000);
    }
}

}  // namespace
}  // namespace qrv::steps::test
