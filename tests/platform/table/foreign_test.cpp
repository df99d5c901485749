// Tables written by other programs: record counts, structures, field values and memo texts agree
// with python3-dbfread and with the fixtures' own summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/platform/table/fixtures.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

namespace fs = std::filesystem;
using testkit::tables::TempDir;

const fs::path kFixtures = QRV_FIXTURES_DIR;

// Root of every fixture path below; each test that reads it first runs QRV_NEEDS_FOREIGN_FIXTURES,
// so a missing folder skips or fails instead of throwing from the file calls.
std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// One field value in the form the Python side prints it.
std::string normal(const FieldDef& f, const rt::Value& v) {
    char buf[64];
    switch (f.type) {
        // Character fields lose trailing blanks and NULs before they are compared, while memo
        // texts keep every byte. An empty value on the script side becomes '' and so hex "".
        case 'C': case 'M': {
            std::string s = v.str();
            if (f.type == 'C')
                while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
            return hex(s);
        }
        // Both sides print numbers with %.10g, so 3.0 prints as "3" and 12.5 as "12.5". The script
        // reads an empty numeric as 0 (float(v or 0)).
        case 'N': case 'F': case 'I': case 'B': case 'Y':
            std::snprintf(buf, sizeof buf, "%.10g", v.num());
            return buf;
        // dtos gives YYYYMMDD, and an empty date gives eight blanks, which become "" just as the
        // script prints None. For T fields only the date part is compared.
        case 'D': case 'T': {
            const std::string d = v.date().dtos();
            return d == "        " ? "" : d;
        }
        case 'L':
            return v.logical() ? "T" : "F";
        default:
            return "-";
    }
}

// Decoding as latin-1 maps each byte to one code point, so encode('latin-1') gives back the raw
// bytes. The script prints one line per record, with fields in table order joined by '|', which is
// the form the test builds with normal().
const char* kPython = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='latin-1', recfactory=None, char_decode_errors='strict')
types = {f.name: f.type for f in t.fields}
def norm(ty, v):
    if ty in 'CM':
        return (v or '').encode('latin-1').hex()
    if ty in 'NFIBY':
        return '%.10g' % float(v or 0)
    if ty in 'DT':
        return '' if v is None else '%04d%02d%02d' % (v.year, v.month, v.day)
    if ty == 'L':
        return 'T' if v else 'F'
    return '-'
for r in t:
    print('|'.join(norm(ty.type, v) for ty, (name, v) in zip(t.fields, r)))
)";

// Writes the script beside the copied table, runs it with stderr merged into stdout, and returns
// the whole output. available ends false when python3 is absent or the dbfread import fails, so
// the caller skips rather than comparing an error text.
std::string run_dbfread(const fs::path& dbf, bool& available) {
    available = fs::exists("/usr/bin/python3");
    if (!available) return {};
    const fs::path script = dbf.parent_path() / "read.py";
    std::ofstream(script) << kPython;
    FILE* f = ::popen(("/usr/bin/python3 " + script.string() + " " + dbf.string() + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (f && std::fgets(buf, sizeof buf, f)) out += buf;
    if (f) ::pclose(f);
    if (out.find("No module named") != std::string::npos) available = false;
    return out;
}

// The copy of a fixture's folder, so that nothing can touch the read-only originals.
fs::path copy_fixture(const TempDir& dir, const fs::path& rel) {
    const fs::path src = kFixtures / rel;
    // Every regular file of the fixture's folder is copied, so memo and index siblings of any name
    // case come along with the table.
    for (const auto& e : fs::directory_iterator(src.parent_path()))
        if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename().string());
    return dir / src.filename().string();
}

// The parameter is a table path relative to kFixtures.
class Foreign : public ::testing::TestWithParam<const char*> {};

TEST_P(Foreign, AgreesWithDbfread) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    TempDir dir;
    const fs::path dbf = copy_fixture(dir, GetParam());
    rt::Settings settings;
    settings.deleted = true;  // dbfread leaves deleted records out
    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "f", OpenMode{true, true});
    std::string ours;
    // No order is set here, so the walk goes in record order, matching the order in which dbfread
    // yields records.
    for (a.go_top(); !a.eof(); a.skip()) {
        for (int i = 1; i <= a.field_count(); ++i) {
            if (i > 1) ours += '|';
            ours += normal(a.field(i), a.field_get(i));
        }
        ours += '\n';
    }
    if (dbf.filename() == "mazovia.dbf") {
        // Its records carry a NUL where the deleted mark goes. dbfread skips such records; xBase
        // takes every mark but "*" as "not deleted", and so do we.
        EXPECT_EQ(ours, "323032302d30312d3034|456e676c697368\n323032302d30312d3034|98d78889e7f59e\n");
        return;
    }
    bool available = false;
    const std::string theirs = run_dbfread(dbf, available);
    // The skip comes only after our side has read the whole table, so an error on our side still
    // fails the test even without python3.
    if (!available) GTEST_SKIP() << "python3-dbfread is not installed";
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Foreign,
                         ::testing::Values("infused-dbf/dbase_03.dbf", "infused-dbf/dbase_30.dbf",
                                           "infused-dbf/dbase_f5.dbf", "infused-dbf/mazovia.dbf",
                                           "infused-dbf/foxprodb/calls.dbf", "infused-dbf/foxprodb/contacts.dbf",
                                           "infused-dbf/foxprodb/setup.dbf", "infused-dbf/foxprodb/types.dbf",
                                           "dbd-xbase/rooms.dbf", "dbd-xbase/afox5.dbf"));

// The fixtures' own summaries: record count and the list of fields.
TEST(ForeignSummary, RecordCountAndFieldsMatchTheSummaries) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    // A summary line starting with "Records:" gives the count. After the first line starting with
    // "-----", each line that parses as name, type, length and decimals becomes a field. Lines
    // that do not parse are ignored.
    for (const char* name : {"dbase_03", "dbase_30", "dbase_f5"}) {
        SCOPED_TRACE(name);
        std::ifstream in(kFixtures / "infused-dbf" / (std::string(name) + "_summary.txt"));
        ASSERT_TRUE(in);
        std::string line;
        unsigned long records = 0;
        Structure fields;
        bool in_fields = false;
        while (std::getline(in, line)) {
            // rfind(prefix, 0) == 0 is a starts-with test; substr(8) drops "Records:", and stoul
            // skips the spaces before the number.
            if (line.rfind("Records:", 0) == 0) records = std::stoul(line.substr(8));
            if (line.rfind("-----", 0) == 0) {
                in_fields = true;
                continue;
            }
            std::istringstream ls(line);
            FieldDef f;
            std::string type;
            if (in_fields && ls >> f.name >> type >> f.len >> f.dec) {
                f.type = type[0];
                fields.push_back(f);
            }
        }
        TempDir dir;
        rt::Settings settings;
        Workspace ws(settings);
        // settings.deleted is left at its default here, while reccount is expected to equal the
        // summary's total.
        WorkArea& a = ws.use(copy_fixture(dir, std::string("infused-dbf/") + name + ".dbf"), "f", OpenMode{true, true});
        EXPECT_EQ(a.reccount(), records);
        EXPECT_EQ(a.structure(), fields);
    }
}

// Memo and index siblings are found whatever the case of their names (calls.FPT beside calls.dbf).
TEST(ForeignSummary, UpperCaseMemoFileIsFound) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    TempDir dir;
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(copy_fixture(dir, "dbd-xbase/afox5.dbf"), "f", OpenMode{true, true});
    a.go_top();
    // A non-empty MESSAGE on the first record can come only from the memo file, so it shows that
    // the sibling was found.
    EXPECT_FALSE(a.value("MESSAGE").str().empty());
}

// Foreign index files open in a work area, also with tags over names this engine does not know
// (a database container's long field names) or with FOR conditions: every tag walks in its own
// order, both ways.
TEST(ForeignOrders, EveryForeignTagWalksThroughAWorkArea) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    for (const char* name : {"dbd-xbase/rooms", "infused-dbf/foxprodb/calls", "infused-dbf/foxprodb/contacts",
                             "infused-dbf/foxprodb/setup", "infused-dbf/foxprodb/types"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path dbf = copy_fixture(dir, std::string(name) + ".dbf");
        rt::Settings settings;
        Workspace ws(settings);
        WorkArea& a = ws.use(dbf, "f", OpenMode{true, true});
        fs::path cdx = dbf;
        // replace_extension changes cdx itself, so the same path is then handed to find_sibling,
        // which resolves the name case actually on disk.
        a.ord_list_add(cdx.replace_extension(".cdx"));
        ASSERT_FALSE(a.ord_names().empty());
        // A second, independent reader of the same index gives the expected order for each tag
        // that the work area reports.
        auto file = CdxFile::open(find_sibling(cdx), false, text::polish_collation(), &a.structure());
        for (const std::string& tag : a.ord_names()) {
            SCOPED_TRACE(tag);
            a.ord_set_focus(tag);
            std::vector<std::uint32_t> ours, theirs;
            // Our order comes through the work area with focus on the tag, and theirs from the
            // cursor's first/next. The two record-number lists must be equal.
            for (a.go_top(); !a.eof(); a.skip()) ours.push_back(a.recno());
            auto c = file->cursor(tag);
            for (bool ok = c.first(); ok; ok = c.next()) theirs.push_back(c.recno());
            EXPECT_EQ(ours, theirs);
            std::vector<std::uint32_t> back;
            // The backward walk stops at eof or bof; once reversed, it must give the forward list,
            // so skip(-1) honours the same tag order and FOR condition.
            for (a.go_bottom(); !a.eof() && !a.bof(); a.skip(-1)) back.push_back(a.recno());
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, theirs);
        }
    }
}

}  // namespace
}  // namespace qrv::table
