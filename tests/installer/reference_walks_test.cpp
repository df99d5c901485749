// What a run at the kit's version finds of the office's own files, walked from the sample folders
// as the office meets them: the reference tables of "str\" that the run keeps, and the re-index
// note a stopped run left in a company folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer {
namespace {

using namespace sweep;

// A database behind the rates conversion of company step 007, which the upgrade brings up.
const Road kBeforeRates{"before_rates", "026.01.001", "26.01.001"};

std::string bytes_of(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A numeric field of every OSS sale of a company, as the user reads it, with `decimals` places.
std::vector<std::string> oss_column(const Office& o, int company, const char* field, int decimals) {
    const auto t =
        testkit::company::snapshot(o.box.dir / "baza" / ("firma" + std::to_string(company)) / "v_oss.dbf");
    std::size_t at = 0;
    while (at < t.structure.size() && t.structure[at].name != field) ++at;
    std::vector<std::string> out;
    if (at == t.structure.size()) return out;
    for (const auto& r : t.records) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, r.values.at(at).num());
        out.push_back(text);
    }
    return out;
}

// The `PLN_NETTO` of every OSS sale of a company, as the user reads them.
std::vector<std::string> pln_netto(const Office& o, int company) { return oss_column(o, company, "PLN_NETTO", 2); }
// The `KURS_DOCH`, the rate of one unit each sale was converted at.
std::vector<std::string> kurs_doch(const Office& o, int company) { return oss_column(o, company, "KURS_DOCH", 8); }

// firma3's sales in EUR (delivered on Saturday 14 February 2026), USD (Sunday 1 February) and JPY
// (Saturday 1 November 2025), converted at the rate of the last day before delivery that has one:
// Friday's, 4.1219, 3.7678 and 2.6939 for 100 yen.
const std::vector<std::string> kConvertedAtTheRates{"484.45", "1824.67", "1044.40"};
const std::vector<std::string> kTheRates{"4.12190000", "3.76780000", "0.02693900"};

// `baza` of a company folder's version record.
std::string version_of(const stdfs::path& company) {
    return testkit::company::snapshot(company / "wersja.dbf").records.at(0).values.at(0).str();
}

// The office upgraded from the sample, then "firma3" put back from a backup made before the upgrade:
// the next run of the same kit is taken for that company, at the kit's version.
struct CompanyPutBack {
    Office o{kBeforeRates};
    stdfs::path baza = o.box.dir / "baza";

    CompanyPutBack() {
        const stdfs::path backup = o.box.dir / "firma3.bak";
        stdfs::copy(baza / "firma3", backup, stdfs::copy_options::recursive);
        const Ending first = o.run();
        EXPECT_TRUE(success(o.road, first.title(), first.text())) << quoted(first);
        stdfs::remove_all(baza / "firma3");
        stdfs::copy(backup, baza / "firma3", stdfs::copy_options::recursive);
    }
    stdfs::path str(const char* name) const { return baza / "str" / name; }
    std::string report() const {
        const stdfs::path p = baza / "public" / "ins_raport.txt";
        return stdfs::exists(p) ? file_text(p) : "";
    }
    std::string company_version(int nr) const { return version_of(baza / ("firma" + std::to_string(nr))); }
};

// The office's table rewritten without one of its fields, its records kept.
void without_field(const stdfs::path& dbf, const char* field) {
    const auto rows = testkit::tables::read_rows(dbf);
    const table::Structure structure = testkit::company::snapshot(dbf).structure;
    table::Structure kept;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < structure.size(); ++i)
        if (structure[i].name != field) {
            kept.push_back(structure[i]);
            columns.push_back(i);
        }
    ASSERT_LT(kept.size(), structure.size()) << field;
    std::vector<testkit::tables::Row> out;
    for (const auto& r : rows) {
        testkit::tables::Row row;
        for (std::size_t i : columns) row.push_back(r.at(i));
        out.push_back(std::move(row));
    }
    stdfs::remove(dbf);
    testkit::tables::make_table(dbf.parent_path(), dbf.filename().string(), kept, out);
}

// The office's table rewritten with a field of its own after the others, holding `value` in every record.
void with_field_of_its_own(const stdfs::path& dbf, const table::FieldDef& field, const rt::Value& value) {
    auto rows = testkit::tables::read_rows(dbf);
    table::Structure structure = testkit::company::snapshot(dbf).structure;
    structure.push_back(field);
    for (auto& r : rows) r.push_back(value);
    stdfs::remove(dbf);
    testkit::tables::make_table(dbf.parent_path(), dbf.filename().string(), structure, rows);
}

// A rate of the office's own, a day after the kit's last, appended to its rates table.
void add_own_rate(const stdfs::path& euro) {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& t = ws.use(euro, "eur");
    t.go_to(t.reccount());
    std::vector<rt::Value> last;
    for (int i = 1; i <= t.field_count(); ++i) last.push_back(t.field_get(i));
    ASSERT_TRUE(t.append_blank());
    for (std::size_t i = 0; i < last.size(); ++i) t.field_put(static_cast<int>(i) + 1, last[i]);
    t.put("DATA", rt::Value(last.at(0).date() + 1));
}

// Writes `text` over the field of a rates table, in the record of `day` ("yyyymmdd"), or in every
// record when `day` is "", byte for byte, as another program may leave it; with `deleted`, the
// record is marked deleted as well.
void write_rates(const stdfs::path& euro, const char* field, const std::string& day, const std::string& text,
                 bool deleted = false) {
    std::string b = bytes_of(euro);
    auto number = [&](std::size_t at, std::size_t bytes) {
        std::size_t n = 0;
        for (std::size_t i = bytes; i-- > 0;) n = n << 8 | static_cast<unsigned char>(b[at + i]);
        return n;
    };
    const std::size_t count = number(4, 4), header = number(8, 2), length = number(10, 2);
    std::size_t at = 1, width = 0, date_at = 0;
    for (std::size_t d = 32; b[d] != '\r'; d += 32) {
        const std::string name = b.substr(d, b.find('\0', d) - d);
        const std::size_t len = static_cast<unsigned char>(b[d + 16]);
        if (name == "DATA") date_at = at;
        if (name == field) {
            width = len;
            break;
        }
        at += len;
    }
    ASSERT_EQ(width, text.size()) << field;
    int written = 0;
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t record = header + r * length;
        if (!day.empty() && b.compare(record + date_at, 8, day) != 0) continue;
        b.replace(record + at, width, text);
        if (deleted) b[record] = '*';
        ++written;
    }
    ASSERT_GT(written, 0) << day;
    std::ofstream(euro, std::ios::binary | std::ios::trunc) << b;
}

// The office's rates table that cannot serve: left with its header and no rate, cut short, without
// the field of a currency the kit's table has, or with that field holding no rate (0 or blank) in any
// record where the kit's holds one. The run replaces it with the kit's and says so in its
// report, and step 007 converts the company's foreign sales at the rates, as a full run does; never
// at rate 1, stamped for good.
TEST(ReferenceWalk, RatesTableThatCannotServeIsReplacedByTheKits) {
    struct Case {
        const char* label;
        void (*spoil)(const stdfs::path& euro);
        const char* why;  // the report's second line
    };
    const Case cases[] = {
        {"its header and no record",
         [](const stdfs::path& euro) {
             // The count set to none and the records cut away, as a program that emptied it leaves it.
             std::string head = bytes_of(euro);
             const std::size_t length = static_cast<unsigned char>(head[8]) | static_cast<unsigned char>(head[9]) << 8;
             head.resize(length);
             head.replace(4, 4, std::string(4, '\0'));
             std::ofstream(euro, std::ios::binary | std::ios::trunc) << head << '\x1a';
         },
         "Tabela nie zawiera żadnego rekordu"},
        {"cut to 20,000 bytes", [](const stdfs::path& euro) { stdfs::resize_file(euro, 20000); },
         "Corruption detected: record count beyond the end of the file"},
        // Its rates whole but for a currency: the USD sale would keep rate 1, stamped for good.
        {"without its USD field", [](const stdfs::path& euro) { without_field(euro, "USD"); },
         "Tabela nie zawiera pola USD"},
        {"without its USD and GBP fields",
         [](const stdfs::path& euro) {
             without_field(euro, "USD");
             without_field(euro, "GBP");
         },
         "Tabela nie zawiera pól USD, GBP"},
        // Its USD field without a rate in any record, which the kit's table holds: no better than
        // no field, the USD sale would keep rate 1 as well.
        {"its USD field 0 in every record",
         [](const stdfs::path& euro) { write_rates(euro, "USD", "", "    0.0000"); },
         "Pole USD nie zawiera żadnego kursu"},
        {"its USD field blank in every record",
         [](const stdfs::path& euro) { write_rates(euro, "USD", "", "          "); },
         "Pole USD nie zawiera żadnego kursu"},
        {"its USD field 0 and its GBP field blank in every record",
         [](const stdfs::path& euro) {
             write_rates(euro, "USD", "", "    0.0000");
             write_rates(euro, "GBP", "", "          ");
         },
         "Pola USD, GBP nie zawierają żadnego kursu"},
        // A deleted record is no record to the run: its rate is none.
        {"its one USD rate in a deleted record",
         [](const stdfs::path& euro) {
             write_rates(euro, "USD", "", "    0.0000");
             write_rates(euro, "USD", "20260130", "    3.7678", true);
         },
         "Pole USD nie zawiera żadnego kursu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CompanyPutBack w;
        fs::FaultScope faults;
        c.spoil(w.str("euro.dbf"));

        const Ending e = w.o.run();
        EXPECT_TRUE(success(w.o.road, e.title(), e.text())) << quoted(e);
        EXPECT_EQ(testkit::company::snapshot(w.str("euro.dbf")),
                  testkit::company::snapshot(w.o.box.dir / "kit" / "str" / "euro.dbf"));
        EXPECT_EQ(w.company_version(3), "026.01.070");
        EXPECT_EQ(pln_netto(w.o, 3), kConvertedAtTheRates);
        EXPECT_EQ(kurs_doch(w.o, 3), kTheRates);
        // Its one entry: the office's other tables, empty as the kit's are, stay without a word.
        const std::string report = w.report();
        const std::size_t entries = report.find(std::string(48, '-') + "\r\n");
        if (entries == std::string::npos) {
            ADD_FAILURE() << "no report entry: " << report;
            continue;
        }
        EXPECT_EQ(report.substr(entries + 50), "Tabela wspólna: Q:\\baza\\str\\euro.dbf zastąpiona tabelą z "
                                               "instalacji:\r\n" + std::string(c.why) + "\r\n");
    }
}

// The office's rates table with fields of its own beside the kit's (a currency the kit does not
// quote) has every rate the kit's has: it serves, and is kept as the office left it, without a word.
TEST(ReferenceWalk, RatesTableWithAFieldOfItsOwnIsKept) {
    CompanyPutBack w;
    with_field_of_its_own(w.str("euro.dbf"), {"NOK", 'N', 10, 4}, rt::Value(0.3712));
    const auto office = testkit::company::snapshot(w.str("euro.dbf"));

    const Ending e = w.o.run();
    EXPECT_TRUE(success(w.o.road, e.title(), e.text())) << quoted(e);
    EXPECT_EQ(testkit::company::snapshot(w.str("euro.dbf")), office);
    EXPECT_EQ(w.company_version(3), "026.01.070");
    EXPECT_EQ(pln_netto(w.o, 3), kConvertedAtTheRates);
    EXPECT_EQ(kurs_doch(w.o, 3), kTheRates);
    EXPECT_EQ(w.report(), "");
}

// The office's rates table whose USD field holds a rate of 0, or nothing, in some records: a rate of
// 0 or blank is no rate. Step 007 takes such a day for a day without a record, as for a weekend: the
// last earlier day's rate; never 0, which would leave the sale without an amount in złoty, stamped
// for good. The table holds a USD rate somewhere (or the kit's holds none either: there is nothing
// better), so it serves and is kept, without a word in the report; the other sales are converted as
// ever.
TEST(ReferenceWalk, ARateOfZeroOrBlankIsNoRate) {
    struct Case {
        const char* label;
        void (*spoil)(const CompanyPutBack& w);
        const char* usd_rate;  // the USD sale's KURS_DOCH and PLN_NETTO
        const char* usd_netto;
    };
    const Case cases[] = {
        // Friday 30 January 2026, the day the sale delivered on Sunday 1 February takes its rate
        // from: Thursday's 3.7571.
        {"0 on the day the USD sale takes its rate from",
         [](const CompanyPutBack& w) { write_rates(w.str("euro.dbf"), "USD", "20260130", "    0.0000"); },
         "3.75710000", "1819.49"},
        {"blank on that day",
         [](const CompanyPutBack& w) { write_rates(w.str("euro.dbf"), "USD", "20260130", "          "); },
         "3.75710000", "1819.49"},
        // One rate among zeros, Thursday's, is a rate of the field: the table is the office's still.
        {"0 in every record but Thursday's",
         [](const CompanyPutBack& w) {
             write_rates(w.str("euro.dbf"), "USD", "", "    0.0000");
             write_rates(w.str("euro.dbf"), "USD", "20260129", "    3.7571");
         },
         "3.75710000", "1819.49"},
        // The kit's USD field holds none either: the office's table (with a day of its own) stays,
        // and the sale keeps the rate it holds, 1 as the step's new field starts.
        {"0 in every record, and in the kit's table too",
         [](const CompanyPutBack& w) {
             add_own_rate(w.str("euro.dbf"));
             write_rates(w.str("euro.dbf"), "USD", "", "    0.0000");
             write_rates(w.o.box.dir / "kit" / "str" / "euro.dbf", "USD", "", "    0.0000");
         },
         "1.00000000", "484.28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CompanyPutBack w;
        c.spoil(w);
        const auto office = testkit::company::snapshot(w.str("euro.dbf"));

        const Ending e = w.o.run();
        EXPECT_TRUE(success(w.o.road, e.title(), e.text())) << quoted(e);
        EXPECT_EQ(testkit::company::snapshot(w.str("euro.dbf")), office);
        EXPECT_EQ(w.company_version(3), "026.01.070");
        EXPECT_EQ(kurs_doch(w.o, 3), (std::vector<std::string>{"4.12190000", c.usd_rate, "0.02693900"}));
        EXPECT_EQ(pln_netto(w.o, 3), (std::vector<std::string>{"484.45", c.usd_netto, "1044.40"}));
        EXPECT_EQ(w.report(), "");
    }
}

// Has the host refuse, with `error`, the access of this kind to the file at `host` (its nth such
// access from now): for good, or once (for an open, its first read). Every read of it, when `kind`
// is Op::Any.
void refuse_access(const std::string& host, fs::Op kind, int nth, bool once, int error) {
    if (kind == fs::Op::Any) return fs::refuse_reads_of(host, error);
    fs::set_access_hook([=, seen = 0](fs::Op op, const char*, const std::string& at) mutable {
        if (op != kind || at != host || ++seen != nth) return;
        if (once)
            fs::refuse_once(kind, 1, error);
        else
            fs::refuse_for_good(kind, 1, error);
    });
}

// The office's reference table the host will not let the run look at or read (EIO, EACCES): no
// damage and no absence, so never a reason to put the kit's over it. The run fails naming it and the
// host's code (the rates table before any company, as its copy's failure does; a tax table, which
// no step reads, after them), the office's table as it was; the retry, the host willing again,
// keeps it and ends as a full run does.
TEST(ReferenceWalk, ReferenceTableTheHostWillNotLetBeReadIsKept) {
    struct Case {
        const char* label;
        const char* table;
        fs::Op kind;  // the access refused; Op::Any: every read of the table
        int nth;      // of such accesses to the table in the run
        bool once;
        int error;
        const char* said;  // the message's cause
        bool companies;    // the company was upgraded by the failed run
    };
    const Case cases[] = {
        {"every read of the rates table", "euro.dbf", fs::Op::Any, 0, false, EACCES,
         "Nie można odczytać pliku Q:\\baza\\str\\euro.dbf (osCode: 13)", false},
        {"the look at the rates table as it is opened", "euro.dbf", fs::Op::Look, 2, false, EACCES,
         "Open error Q:\\baza\\str\\euro.dbf (osCode: 13)", false},
        {"the open of the rates table", "euro.dbf", fs::Op::Open, 1, false, EIO,
         "Open error Q:\\baza\\str\\euro.dbf (osCode: 5)", false},
        {"the first read of the rates table", "euro.dbf", fs::Op::Open, 1, true, EIO,
         "Read error Q:\\baza\\str\\euro.dbf (osCode: 5)", false},
        {"every read of a tax table", "pity.dbf", fs::Op::Any, 0, false, EIO,
         "Nie można odczytać pliku Q:\\baza\\str\\pity.dbf (osCode: 5)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CompanyPutBack w;
        add_own_rate(w.str("euro.dbf"));
        const auto office = testkit::company::snapshot(w.str(c.table));
        Ending e;
        {
            fs::FaultScope faults;
            refuse_access(w.str(c.table).string(), c.kind, c.nth, c.once, c.error);
            e = w.o.run();
        }
        EXPECT_EQ(e.title(), "Błąd instalacji") << quoted(e);
        EXPECT_EQ(e.text(), "Nie udało się odbudować tabel wspólnych bazy danych.;" + std::string(c.said) +
                                ";Zobacz raport z instalacji");
        EXPECT_EQ(testkit::company::snapshot(w.str(c.table)), office);
        EXPECT_EQ(w.company_version(3), c.companies ? "026.01.070" : "026.01.001");

        const Ending retry = w.o.run();
        EXPECT_TRUE(success(w.o.road, retry.title(), retry.text())) << quoted(retry);
        EXPECT_EQ(testkit::company::snapshot(w.str(c.table)), office);
        EXPECT_EQ(w.company_version(3), "026.01.070");
        EXPECT_EQ(pln_netto(w.o, 3), kConvertedAtTheRates);
    }
}

// The office's rates table without a USD rate, whose records the host will not let be read (EIO)
// part way through the run's look for one: a table read in part is no table without rates, nor
// damaged. The run fails before any company, naming it and the host's code, the office's table as it
// was; the retry, the host willing again, replaces it and converts at the rates.
TEST(ReferenceWalk, RatesTableTheHostWillNotLetBeReadThroughIsKept) {
    CompanyPutBack w;
    write_rates(w.str("euro.dbf"), "USD", "", "    0.0000");
    const auto office = testkit::company::snapshot(w.str("euro.dbf"));
    Ending e;
    {
        fs::FaultScope faults;
        // The office's table is the first the run reads: three reads give its header and its first
        // records, the fourth the records after them.
        fs::set_read_hook([host = w.str("euro.dbf").string(), seen = 0](fs::Op, const char*,
                                                                        const std::string& at) mutable {
            if (at == host && ++seen == 4) fs::refuse_for_good(fs::Op::Read, 1, EIO);
        });
        e = w.o.run();
        ASSERT_TRUE(fs::refused_for_good()) << quoted(e);
    }
    EXPECT_EQ(e.title(), "Błąd instalacji") << quoted(e);
    EXPECT_EQ(e.text(), "Nie udało się odbudować tabel wspólnych bazy danych.;Read error Q:\\baza\\str\\euro.dbf "
                        "(osCode: 5);Zobacz raport z instalacji");
    EXPECT_EQ(testkit::company::snapshot(w.str("euro.dbf")), office);
    EXPECT_EQ(w.company_version(3), "026.01.001");

    const Ending retry = w.o.run();
    EXPECT_TRUE(success(w.o.road, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(testkit::company::snapshot(w.str("euro.dbf")),
              testkit::company::snapshot(w.o.box.dir / "kit" / "str" / "euro.dbf"));
    EXPECT_EQ(w.company_version(3), "026.01.070");
    EXPECT_EQ(pln_netto(w.o, 3), kConvertedAtTheRates);
    EXPECT_EQ(kurs_doch(w.o, 3), kTheRates);
    EXPECT_NE(w.report().find("Q:\\baza\\str\\euro.dbf zastąpiona tabelą z instalacji:\r\nPole USD nie zawiera "
                              "żadnego kursu\r\n"),
              std::string::npos)
        << w.report();
}

// Answers as the office does; once the progress window names the company whose display begins
// with `company`, the host refuses every read of the file at `host`.
class RefusingUi : public FirstButtonUi {
public:
    RefusingUi(std::string company, std::string host) : company_(std::move(company)), host_(std::move(host)) {}

protected:
    void fill_progress(ui::ProgressWindow& w, const std::optional<std::string>& name,
                       const std::optional<std::string>& remaining,
                       const std::optional<std::string>& companies_left) override {
        if (name && name->starts_with(company_)) fs::refuse_reads_of(host_);
        FirstButtonUi::fill_progress(w, name, remaining, companies_left);
    }

private:
    std::string company_, host_;
};

// The rates table the host will not let be read (EIO) from when the run takes up the company whose
// foreign sales step 007 is to convert: the step must not take it for a database without rates and
// keep rate 1, stamped for good. The company fails naming the table and the host's code, behind
// step 007; the retry converts at the rates.
TEST(ReferenceWalk, RatesTableTheStepMayNotReadFailsTheCompany) {
    CompanyPutBack w;
    Ending e;
    {
        fs::FaultScope faults;
        RefusingUi ui("(0003):", w.str("euro.dbf").string());
        e = w.o.run(&ui);
    }
    EXPECT_FALSE(success(w.o.road, e.title(), e.text())) << quoted(e);
    const std::string report = w.report();
    for (const char* line : {"Firma nr: 3 Błąd podczas instalacji:\r\n",
                             "filename          : Q:\\baza\\str\\euro.dbf\r\n", "osCode            : 5\r\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    EXPECT_LT(w.company_version(3), "026.01.007");

    const Ending retry = w.o.run();
    EXPECT_TRUE(success(w.o.road, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(w.company_version(3), "026.01.070");
    EXPECT_EQ(pln_netto(w.o, 3), kConvertedAtTheRates);
}

// An old company's upgrade stopped after its first step's stamp: its version is past the age that
// calls for a full re-index, and only its note says the re-index is still to be done. A retry that
// the host will not let look at or read the note (EIO) must not pass the re-index over: the company
// fails naming the note and the host's code, the note stays, and the next run re-indexes it.
TEST(ReferenceWalk, ReindexNoteTheHostWillNotLetBeLookedAtFailsTheCompany) {
    Office o(kOldUpgrade);
    const stdfs::path firma1 = o.box.dir / "baza" / "firma1";
    const std::string stopped = in_child([&] {
        bool stamped = false;
        fs::set_mutation_hook([&](const char*, const std::string& host) {
            if (host == (firma1 / "wersja.dbf").string()) {
                stamped = true;
            } else if (stamped && host.starts_with(firma1.string() + "/")) {
                ::_exit(0);
            }
        });
        return o.run().serialized();
    });
    ASSERT_TRUE(stopped.starts_with("\x15" "died")) << "the run was not stopped";
    ASSERT_TRUE(stdfs::exists(firma1 / "indeksy_w_toku.txt"));
    ASSERT_GT(version_of(firma1), "014.01.015");

    Ending e;
    {
        fs::FaultScope faults;
        fs::refuse_reads_of((firma1 / "indeksy_w_toku.txt").string());
        e = o.run();
    }
    EXPECT_EQ(e.title(), "Ostrzeżenie!") << quoted(e);
    EXPECT_EQ(e.text(), "Część firm nie została zainstalowana.;Zobacz raport z instalacji");
    const std::string report = file_text(o.box.dir / "baza" / "public" / "ins_raport.txt");
    for (const char* line : {"Firma nr: 1 Błąd podczas instalacji:\r\n",
                             "filename          : Q:\\baza\\firma1\\indeksy_w_toku.txt\r\n",
                             "osCode            : 5\r\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    EXPECT_TRUE(stdfs::exists(firma1 / "indeksy_w_toku.txt"));

    const Ending retry = o.run();
    EXPECT_TRUE(success(o.road, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(version_of(firma1), "026.01.070");
    EXPECT_FALSE(stdfs::exists(firma1 / "indeksy_w_toku.txt"));
}

}  // namespace
}  // namespace qrv::installer
