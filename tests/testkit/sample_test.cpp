/*
 * Tests the sample builders (`make_kit`, `make_program`, `make_database`, `make_company`,
 * `make_str`) and the samplekit tool built on them. One test reads every generated .dbf through
 * both the engine and Python's dbfread, prints both as tab-separated lines, and requires the two
 * outputs to match line for line. The others check the layout of the generated folders, the field
 * counts per table generation, index tags built over the generated tables, and the internal
 * consistency of invoices, PIT tables and exchange rates. The last two check that the output
 * depends only on the options and seed, and that the tool prints a usable start command.
 * `two_companies` is the database shared by several tests: one old company and one current one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tables/catalogue.h"
#include "lib/tables/indeksuj.h"
#include "lib/tables/indexon.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/schema/schema.h"
#include "testkit/tables/tables.h"
#include "upgrade/shared_indexes.h"

namespace qrv::testkit::sample {
namespace {

namespace stdfs = std::filesystem;
using namespace qrv::literals;
using schema::Folder;

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the command through the shell and returns everything it writes to its output. When `popen`
// fails the result is empty, and the exit status is never looked at.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    ::pclose(pipe);
    return out;
}

// The paths are sorted, so the engine and dbfread walk the files in the same order and their lines
// can be compared one for one.
std::vector<stdfs::path> dbf_files(const stdfs::path& root) {
    std::vector<stdfs::path> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".dbf") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// One line per table (fields and counts) and one per record, as dbfread reads them; text in UTF-8.
const char* kDbfread = R"PY(
import sys, dbfread
for path in sys.argv[1:]:
    t = dbfread.DBF(path, encoding='cp852', load=True, char_decode_errors='strict')
    print('T', path, ','.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields),
          len(t.records), len(t.deleted), sep='\t')
    for mark, recs in (('R', t.records), ('X', t.deleted)):
        for i, r in enumerate(recs):
            vals = []
            for f in t.fields:
                v = r[f.name]
                if f.type == 'N':
                    v = '%.*f' % (f.decimal_count, v or 0)
                elif f.type == 'D':
                    v = v.strftime('%Y%m%d') if v else ''
                elif f.type == 'L':
                    v = '' if v is None else ('T' if v else 'F')
                else:
                    v = (v or '').rstrip(' ')
                vals.append(v.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t'))
            print(mark, path, i, *vals, sep='\t')
)PY";

// Escapes backslash, newline, carriage return and tab exactly as the Python script does. A value
// holding a tab or newline then cannot shift fields or split a line.
std::string escaped(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

// The same lines, as our engine reads the tables.
std::string engine_lines(const std::vector<stdfs::path>& files) {
    std::ostringstream out;
    rt::Settings settings;
    for (const auto& p : files) {
        table::Workspace ws(settings);
        // `OpenMode{true, true}` is shared and read-only, the same flags `field_count` sets by
        // name.
        table::WorkArea& a = ws.use(p, "T", table::OpenMode{true, true});
        std::vector<std::string> live, dead;
        std::string fields;
        for (int i = 1; i <= a.field_count(); ++i) {
            const auto& f = a.field(i);
            fields += (i > 1 ? "," : "") + f.name + ":" + f.type + ":" + std::to_string(f.len) + ":" +
                      std::to_string(f.dec);
        }
        // Records are read in physical order and split into live and deleted. Each group is
        // numbered from 0, as dbfread's `records` and `deleted` lists are.
        for (std::uint32_t r = 1; r <= a.reccount(); ++r) {
            a.go_to(r);
            std::string line;
            for (int i = 1; i <= a.field_count(); ++i) {
                const auto& f = a.field(i);
                const rt::Value v = a.field_get(i);
                std::string t;
                if (f.type == 'N') {
                    char buf[64];
                    // Numbers are printed with the field's own decimal count, so "%.*f" with 2
                    // decimals turns 5 into "5.00" in both outputs.
                    std::snprintf(buf, sizeof buf, "%.*f", f.dec, v.num());
                    t = buf;
                } else if (f.type == 'D') {
                    t = v.date().empty() ? "" : v.date().dtos();
                } else if (f.type == 'L') {
                    t = v.logical() ? "T" : "F";
                } else {
                    // Character and memo text is converted from code page 852 to UTF-8, which is
                    // the encoding dbfread is given. Trailing spaces are cut only for 'C' fields.
                    t = text::cp852_to_utf8(v.str());
                    if (f.type == 'C') t.erase(t.find_last_not_of(' ') + 1);
                }
                line += "\t" + escaped(t);
            }
            (a.deleted() ? dead : live).push_back(line);
        }
        out << "T\t" << p.string() << "\t" << fields << "\t" << live.size() << "\t" << dead.size() << "\n";
        for (std::size_t i = 0; i < live.size(); ++i) out << "R\t" << p.string() << "\t" << i << live[i] << "\n";
        for (std::size_t i = 0; i < dead.size(); ++i) out << "X\t" << p.string() << "\t" << i << dead[i] << "\n";
    }
    return out.str();
}

// The database root stands at 026.01.005 with `ok` false. It holds company 1 at 026.01.005 (5
// records, seed 3) and company 12 at 026.01.070 (3 records, seed 4), whose name contains Polish
// letters. Together they give both old and new table generations.
DatabaseOptions two_companies() {
    DatabaseOptions o;
    o.version = "026.01.005";
    o.ok = false;
    o.companies = {{.number = 1, .version = "026.01.005", .records = 5, .seed = 3},
                   {.number = 12, .version = "026.01.070", .name = "Łąka Sp. z o.o.", .records = 3, .seed = 4}};
    return o;
}

// Every table the builders write reads the same in python's dbfread as in our engine: names, types,
// widths, record counts (deleted ones apart) and every value, Polish letters included.
TEST(Sample, DbfreadReadsEveryTableAsTheEngineDoes) {
    tables::TempDir dir;
    make_kit(dir / "kit", {});
    make_program(dir / "program", {.database = "C:\\baza\\"});
    make_database(dir / "baza", two_companies());
    const auto files = dbf_files(dir.path());
    // More than 300 tables are expected from the kit, program and database together.
    ASSERT_GT(files.size(), 300u);
    const stdfs::path script = dir / "read.py";
    std::ofstream(script) << kDbfread;
    std::string cmd = "/usr/bin/python3 " + script.string();
    std::string expected = engine_lines(files);
    // dbfread takes its file names from the command line; keep each call's line short.
    std::string got;
    // Files go to dbfread 100 at a time, each in single quotes. Its error output is merged into
    // its normal output, so a read error appears as a mismatched line rather than disappearing.
    for (std::size_t i = 0; i < files.size(); i += 100) {
        std::string part = cmd;
        for (std::size_t j = i; j < std::min(files.size(), i + 100); ++j) part += " '" + files[j].string() + "'";
        got += run(part + " 2>&1");
    }
    ASSERT_FALSE(got.empty());
    std::istringstream a(expected), b(got);
    std::string la, lb;
    int line = 0;
    // The comparison stops at the first differing line and names it. Running out of dbfread lines
    // is reported separately.
    while (std::getline(a, la)) {
        ++line;
        ASSERT_TRUE(std::getline(b, lb)) << "dbfread stopped before line " << line;
        ASSERT_EQ(la, lb) << "line " << line;
    }
    // dbfread must not print more lines than the engine.
    EXPECT_FALSE(std::getline(b, lb)) << lb;
    // The sample holds what the steps need to find: Polish names, deleted records, memos.
    EXPECT_NE(expected.find("Łąka Sp. z o.o."), std::string::npos);
    // A deleted record ("X" line) is expected in firma1's ksef_bz.
    EXPECT_NE(expected.find("X\t" + (dir / "baza/firma1/ksef_bz.dbf").string()), std::string::npos);
    // Memo text holding "<Faktura>" shows that memo contents are read by both readers.
    EXPECT_NE(expected.find("<Faktura>"), std::string::npos);
}

// Every tag of the company catalogue, and of the shared catalogue, builds over the generated tables.
TEST(Sample, CatalogueTagsBuild) {
    company::Sandbox sb;
    make_database(sb.host("baza"), two_companies());
    // Polish collation is set before any tag is built.
    sb.session.workspace.set_collation(text::polish_collation());
    for (const char* firm : {"firma1", "firma12"}) {
        SCOPED_TRACE(firm);
        // Builds every company index of the firm; catalogue paths use backslashes, which are
        // turned into "/" below to find the files.
        EXPECT_TRUE(lib::INDEKSUJ(sb.session, company::Sandbox::win(std::string("baza/") + firm + "/")));
        for (const auto& row : lib::company_catalogue()) {
            std::string rel(row.table);
            std::replace(rel.begin(), rel.end(), '\\', '/');
            const auto tags = company::cdx_tags(sb.host(std::string("baza/") + firm + "/" + rel + ".cdx"));
            ASSERT_EQ(tags.size(), row.tags().size()) << rel;
        }
    }
    // Each shared index sits in its catalogue folder under "baza/". `INDEXON` must return 0, and
    // the .cdx must hold as many tags as the row declares.
    for (const auto& r : upgrade::shared_index_catalogue()) {
        std::string sub(r.folder);
        std::replace(sub.begin(), sub.end(), '\\', '/');
        const std::string rel = "baza/" + sub + std::string(r.row.table);
        SCOPED_TRACE(rel);
        EXPECT_EQ(lib::INDEXON(sb.session, company::Sandbox::win(rel), r.row.tags()), 0);
        EXPECT_EQ(company::cdx_tags(sb.host(rel + ".cdx")).size(), r.row.tags().size());
    }
}

// Each table of a company has the generation of the company's version, or the one asked for.
TEST(Sample, CompanyGenerations) {
    tables::TempDir dir;
    make_company(dir / "old", {.version = "026.01.005", .records = 2});
    make_company(dir / "mixed", {.version = "026.01.070", .records = 2, .generation = {{"ksef_bz", 2}, {"firma", 0}}});
    // Counts the values in the first row, which equals the table's field count. A table with no
    // rows gives 0, so both companies are built with 2 records.
    auto fields = [](const stdfs::path& dbf) { return tables::read_rows(dbf).empty() ? 0 : tables::read_rows(dbf)[0].size(); };
    EXPECT_EQ(fields(dir / "old/firma.dbf"), 145u);
    EXPECT_EQ(fields(dir / "old/ksef_bz.dbf"), 200u);
    EXPECT_EQ(fields(dir / "old/ksef_bs.dbf"), 170u);
    // Generation 2 of ksef_bz has 245 fields against 200 in the old company. firma asked at
    // generation 0 has the same 145 fields as the old one.
    EXPECT_EQ(fields(dir / "mixed/ksef_bz.dbf"), 245u);
    EXPECT_EQ(fields(dir / "mixed/firma.dbf"), 145u);
    EXPECT_EQ(fields(dir / "mixed/vd.dbf"), 84u);
    const auto ver = tables::read_rows(dir / "old/wersja.dbf");
    ASSERT_EQ(ver.size(), 1u);
    // In a company's wersja, the first field holds the version and the third the step number, here
    // "005".
    EXPECT_EQ(ver[0][0].str(), "026.01.005");
    EXPECT_EQ(ver[0][2].str(), "005");
    for (const char* d : {"bak", "klient", "ksef/r/log", "ksef/r/xml", "ksef/w/log", "ksef/w/xml"})
        EXPECT_TRUE(stdfs::is_directory(dir / "old" / d)) << d;
    EXPECT_TRUE(stdfs::exists(dir / "old/klient/klient.fpt"));
    EXPECT_TRUE(stdfs::exists(dir / "old/ntx.dbf"));
}

// Invoice lines belong to their headers and the headers' breakdown adds up from them.
TEST(Sample, InvoicesAndTheirLines) {
    tables::TempDir dir;
    make_company(dir / "f", {.records = 6, .seed = 9});
    rt::Settings settings;
    table::Workspace ws(settings);
    auto& bz = ws.use(dir / "f/ksef_bz.dbf", "BZ", table::OpenMode{true, true});
    auto& bza = ws.use(dir / "f/ksef_bza.dbf", "BZA", table::OpenMode{true, true});
    std::map<std::string, double> net;
    // Sums NETTO over the lines, grouped by the header key held in LPPF.
    for (std::uint32_t r = 1; r <= bza.reccount(); ++r) {
        bza.go_to(r);
        net[bza.value("LPPF").str()] += bza.value("NETTO").num();
    }
    ASSERT_EQ(bz.reccount(), 6u);
    for (std::uint32_t r = 1; r <= bz.reccount(); ++r) {
        bz.go_to(r);
        const std::string key = bz.value("LPP").str();
        ASSERT_TRUE(net.count(key)) << key;
        // Each header's N_EUR equals its lines' net sum to within half a cent.
        EXPECT_NEAR(bz.value("N_EUR").num(), net[key], 0.005);
        double cats = 0;
        // Fields 129 to 142 (counted from 1) of the header, taken together, also add up to that
        // net.
        for (int p = 129; p <= 142; ++p) cats += bz.field_get(p).num();
        EXPECT_NEAR(cats, net[key], 0.005);
        // Every KSeF number has its first "-" at position 10, counted from 0.
        EXPECT_EQ(bz.value("NR_KSEF").str().find('-'), 10u);
    }
    // OSS sales in foreign currencies.
    std::set<std::string> currencies;
    // The fifth column of v_oss holds the currency; EUR, USD and JPY all appear.
    for (const auto& row : tables::read_rows(dir / "f/v_oss.dbf")) currencies.insert(row[4].str());
    for (const char* c : {"EUR", "USD", "JPY"}) EXPECT_TRUE(currencies.count(c)) << c;
}

// The database, the kit and the program folder hold what the installer looks for.
TEST(Sample, DatabaseKitAndProgramLayout) {
    tables::TempDir dir;
    make_database(dir / "baza", two_companies());
    for (const char* f : {"wersja.dbf", "install.dbf", "semafor.dbf", "str/ks_dok.dbf", "str/klient.fpt",
                          "str/nazwy.dbf", "str/ue.dbf", "str/_limity.dbf", "str/ksef_bz.fpt", "public/pub_dat.dbf",
                          "public/limity.dbf", "pit/pit36.dbf", "firma1/firma.dbf", "firma12/ks_dok.dbf"})
        EXPECT_TRUE(stdfs::exists(dir / "baza" / f)) << f;
    const auto ver = tables::read_rows(dir / "baza/wersja.dbf");
    ASSERT_EQ(ver.size(), 1u);
    EXPECT_EQ(ver[0][0].str(), "026.01.005");
    // The database-level wersja holds "N" in its third field, where a company's holds a step
    // number.
    EXPECT_EQ(ver[0][2].str(), "N");
    const auto firms = tables::read_rows(dir / "baza/install.dbf");
    ASSERT_EQ(firms.size(), 2u);
    // The second install record carries the number of the second company, 12.
    EXPECT_EQ(firms[1][0].num(), 12);
    // The shared limits table of an old database is the narrow one.
    EXPECT_EQ(tables::read_rows(dir / "baza/public/limity.dbf").size(), 4u);

    // In the kit, wb.dbf records the database version and wk.dbf the program version, as checked
    // below.
    make_kit(dir / "kit", {.program_version = "26.01.070", .db_version = "026.01.070", .year = "2026", .setup2 = true});
    for (const char* f : {"wb.dbf", "wk.dbf", "qrv.exe", "un_qrv.exe", "ot4xb.dll", "setup2.exe", "str/euro.dbf",
                          "str/ebc_euro.dbf", "str/speed.dbf", "str/kraje.dbf", "xml/ksef_fa3.xsd", "public/fpit.dbf",
                          "czytaj.to/qrvsans.ttf", "txt/faktura.txt", "ksef/qrv.ksef.exe", "ksef/pl", "mask", "varnmon",
                          "w001"})
        EXPECT_TRUE(stdfs::exists(dir / "kit" / f)) << f;
    const auto wb = tables::read_rows(dir / "kit/wb.dbf");
    EXPECT_EQ(wb[0][0].str(), "026.01.070");
    EXPECT_EQ(tables::read_rows(dir / "kit/wk.dbf")[0][0].str(), "26.01.070");

    make_program(dir / "prog", {.version = "26.01.040", .database = "C:\\Dane\\Qrv\\"});
    for (const char* d : {"czytaj.to", "export/zus", "export/edek", "export/crm", "export/gus", "export/nfz", "mask",
                          "varnmon", "install", "setings", "temp/arch", "txt", "dek"})
        EXPECT_TRUE(stdfs::is_directory(dir / "prog" / d)) << d;
    // baza.dbf begins with the database folder given to `make_program`, followed by space padding:
    // "C:\Dane\Qrv\" is 12 characters, and the 13th is a space.
    EXPECT_EQ(tables::read_rows(dir / "prog/baza.dbf")[0][0].str().substr(0, 13), "C:\\Dane\\Qrv\\ ");
    EXPECT_EQ(slurp(dir / "prog/setings/ns.cfg").substr(0, 12), "STANOWISKO1|");
    EXPECT_TRUE(stdfs::exists(dir / "prog/qrv.ksef.exe"));
}

// The shared PIT tables hold one duplicate declaration each and payments that point at declarations.
TEST(Sample, SharedPitTables) {
    tables::TempDir dir;
    make_database(dir / "baza", two_companies());
    // Finds the named field's position in the structure and returns that field's text from every
    // row.
    auto column = [](const std::vector<tables::Row>& rows, const table::Structure& s, std::string_view name) {
        const auto pos = std::find_if(s.begin(), s.end(), [&](const auto& f) { return f.name == name; }) - s.begin();
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[static_cast<std::size_t>(pos)].str());
        return out;
    };
    // Looks up the structure of a table in the shared Public folder.
    auto st = [](std::string_view t) { return schema::structure(*schema::find(t, Folder::Public)); };
    for (auto [table, key] : {std::pair{"fpit", std::vector<std::string_view>{"PIT", "RMC", "NRFIR"}},
                              std::pair{"wpit", std::vector<std::string_view>{"PIT", "LPP_O", "RMC"}}}) {
        const auto rows = tables::read_rows(dir / "baza/public" / (std::string(table) + ".dbf"));
        std::set<std::string> seen;
        int twins = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string k;
            for (auto f : key) k += column(rows, st(table), f)[r];
            // Counts keys already seen, so exactly one repeated key means one duplicate
            // declaration.
            twins += !seen.insert(k).second;
        }
        EXPECT_EQ(twins, 1) << table;
    }
    const auto f = column(tables::read_rows(dir / "baza/public/fpit.dbf"), st("fpit"), "LPP");
    const auto w = column(tables::read_rows(dir / "baza/public/wpit.dbf"), st("wpit"), "LPP");
    const auto zap = tables::read_rows(dir / "baza/public/pit_zap.dbf");
    const auto lpp_f = column(zap, st("pit_zap"), "LPP_F"), lpp_w = column(zap, st("pit_zap"), "LPP_W");
    ASSERT_FALSE(zap.empty());
    for (std::size_t i = 0; i < zap.size(); ++i) {
        // Each payment points by LPP into exactly one of fpit (through LPP_F) or wpit (through
        // LPP_W).
        const bool to_f = std::count(f.begin(), f.end(), lpp_f[i]) > 0, to_w = std::count(w.begin(), w.end(), lpp_w[i]) > 0;
        EXPECT_TRUE(to_f != to_w) << i;
    }
}

// The exchange-rate table has no rate on weekends and holidays, and one on every other day.
TEST(Sample, RatesOnWorkingDaysOnly) {
    tables::TempDir dir;
    make_str(dir / "str");
    std::set<std::string> days;
    for (const auto& row : tables::read_rows(dir / "str/euro.dbf")) {
        const rt::Date d = row[0].date();
        // Day numbers 1 and 7 are the two weekend days in this numbering.
        EXPECT_NE(d.dow(), 1) << d.dtos();
        EXPECT_NE(d.dow(), 7) << d.dtos();
        days.insert(d.dtos());
    }
    for (const char* holiday : {"20260101", "20260106", "20260406", "20251111", "20251225"})
        EXPECT_FALSE(days.count(holiday)) << holiday;
    // The working days include days right next to holidays and weekends, so missing rates would
    // show there first.
    for (const char* working : {"20260102", "20260105", "20260107", "20260403", "20260407"})
        EXPECT_TRUE(days.count(working)) << working;
}

// The same options make the same bytes; another seed makes other records.
TEST(Sample, DeterministicFromTheSeed) {
    tables::TempDir dir;
    // Indexes are left out, so only .dbf files are written and compared.
    make_company(dir / "a", {.records = 5, .seed = 21, .indexes = false});
    make_company(dir / "b", {.records = 5, .seed = 21, .indexes = false});
    make_company(dir / "c", {.records = 5, .seed = 22, .indexes = false});
    int same = 0, differ = 0;
    for (const auto& p : dbf_files(dir / "a")) {
        const auto rel = stdfs::relative(p, dir / "a");
        EXPECT_EQ(slurp(p), slurp(dir / "b" / rel)) << rel;
        (slurp(p) == slurp(dir / "c" / rel) ? same : differ)++;
    }
    EXPECT_GT(differ, 100);
}

// The tool writes the three folders and says how to start the installer on them.
TEST(Sample, SamplekitTool) {
    tables::TempDir dir;
    // The tool's path comes from the build directory given as `QRV_BINARY_DIR`.
    const std::string tool = std::string(QRV_BINARY_DIR) + "/tools/samplekit/samplekit";
    const std::string out = run(tool + " '" + (dir / "s").string() + "' --companies 2 --records 2 --seed 5 2>&1");
    // The output is expected to carry the installer command with the program version, database
    // version and year.
    EXPECT_NE(out.find("qrv-install' 26.01.070 026.01.070 2026"), std::string::npos) << out;
    EXPECT_NE(out.find("QRV_DRIVES='Q=" + (dir / "s").string() + "'"), std::string::npos) << out;
    EXPECT_TRUE(stdfs::exists(dir / "s/kit/wb.dbf"));
    // A whole kit: a template that only the newest program-folder step copies in is there too.
    EXPECT_TRUE(stdfs::exists(dir / "s/kit/txt/puw_1.txt"));
    EXPECT_TRUE(stdfs::exists(dir / "s/program/baza.dbf"));
    EXPECT_TRUE(stdfs::exists(dir / "s/baza/firma2/ks_dok.dbf"));
    // A second run into the same folder is refused with "not empty", and a non-numeric company
    // count prints the usage text.
    EXPECT_NE(run(tool + " '" + (dir / "s").string() + "' 2>&1").find("not empty"), std::string::npos);
    EXPECT_NE(run(tool + " --companies x 2>&1").find("usage"), std::string::npos);
}

}  // namespace
}  // namespace qrv::testkit::sample
