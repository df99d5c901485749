// Copying records as values into a table of another structure: the whole-table copy must write
// the very bytes that putting every field's value one by one writes, whatever the stored text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::schema;
using testkit::tables::TempDir;

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stored texts as other programs and damaged files leave them, not only as this engine writes them:
// name C 6, amount N 8 2, count N 4, ratio F 6 3, day D, ok L, big N 20 2, then a memo.
struct Stored {
    std::string_view name, amount, count, ratio, day, ok, big, memo;
    bool deleted;
};
const Stored kRows[] = {
    {"abcdef", "   12.50", "  42", " 1.250", "20240229", "T", "         12345678.90", "note", false},
    {"      ", "        ", "    ", "      ", "        ", " ", "                    ", "", false},  // all blank
    {"\xA5 \xAB  x", "  -12.50", "   0", "-0.125", "20230231", "t", "12345678901234567.89", "", true},  // a day that does not exist
    {"x     ", "   -0.00", "  -0", " 0.000", "2024-1-1", "Y", "    9999999999999.99", "second note", false},  // negative zeros
    {"yy    ", "   01.50", "0042", "  .125", "abcdefgh", "y", "   99999999999999.99", "", true},  // leading zeros, no whole part
    {"zz    ", "   12,50", "  +4", "1.2500", "00010101", "F", "  -0.00             ", "", false},  // comma, plus, too many decimals
    {"ww    ", "********", "****", "******", "99991231", "?", "********************", "", false},  // numbers that did not fit
    {"vv    ", "  12.5  ", "4 2 ", std::string_view("1.25\0\0", 6), "19991301", "N", "                0.10", "", false},
    {"uu    ", "99999.99", "9999", "99.999", "20000101", "T", "               -0.10", "", false},  // the widest that fit
    {"tt    ", "   12.5 ", " 1e3", " 1.2e1", "        ", "T", "              1.e+05", "", false},
    {"ss    ", " -100.00", " -10", "-1.000", "00000101", "T", "       -100000000.00", "", false},  // year 0; minus, then zeros
    {"rr    ", "   -0.01", "   7", " 9.999", "20240100", "F", "        1234 5678.90", "", false},  // day 0; a blank among digits
    {"qq    ", "  +12.50", "    ", "+1.250", "21000229", "T", "                    ", "", false},  // a plus; 29 February of no leap year; blank again
};

// Fills the table at path with kRows, each field's text put into the record as it is.
void write_stored(const std::filesystem::path& path) {
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(path, "s");
    for (const Stored& r : kRows) {
        a.append_blank();
        a.put("MEMO", rt::Value(std::string(r.memo)));
        if (r.deleted) a.delete_record();
    }
    ws.close_all();
    auto dbf = DbfFile::open(path, DbfFile::Access::Exclusive);
    std::string rec;
    for (std::uint32_t n = 1; n <= dbf->record_count(); ++n) {
        const Stored& r = kRows[n - 1];
        dbf->read_record(n, rec);
        const std::string_view texts[] = {r.name, r.amount, r.count, r.ratio, r.day, r.ok, r.big};
        for (int f = 0; f < 7; ++f) rec.replace(static_cast<std::size_t>(dbf->field_offset(f)), texts[f].size(), texts[f]);
        dbf->write_record(n, rec);
    }
}

// What copying field by field writes: every value got and put, then the fixed values.
void copy_field_by_field(WorkArea& from, WorkArea& to, const std::vector<std::pair<int, rt::Value>>& fixed) {
    for (from.go_top(); !from.eof(); from.skip()) {
        std::vector<rt::Value> values;
        for (int i = 1; i <= from.field_count(); ++i) values.push_back(from.field_get(i));
        const bool deleted = from.deleted();
        to.append_blank();
        for (int i = 1; i <= from.field_count(); ++i) to.field_put(i, values[static_cast<std::size_t>(i - 1)]);
        for (const auto& [pos, v] : fixed) to.field_put(pos, v);
        if (deleted) to.delete_record();
    }
}

TEST(RecordCopy, WritesTheBytesOfAFieldByFieldCopy) {
    const char* source = "NAME C 6; AMOUNT N 8 2; COUNT N 4; RATIO F 6 3; DAY D; OK L; BIG N 20 2; MEMO M";
    struct Case {
        const char* what;
        const char* target;  // the source's fields first, in order, then new ones
        bool hide_deleted;
    };
    const Case cases[] = {
        {"same widths, new fields", "NAME C 6; AMOUNT N 8 2; COUNT N 4; RATIO F 6 3; DAY D; OK L; BIG N 20 2; MEMO M; "
                                    "X N 5 1; Y C 3; Z D; W L; V M; U N 4", false},
        {"narrower", "NAME C 2; AMOUNT N 6 2; COUNT N 2; RATIO N 5 3; DAY D; OK L; BIG N 16 2; MEMO M; X N 5 1", true},
        {"wider", "NAME C 9; AMOUNT N 12 2; COUNT N 10; RATIO F 9 3; DAY D; OK L; BIG F 20 2; MEMO M; X N 7 1", false},
        {"one wider among the same", "NAME C 6; AMOUNT N 8 2; COUNT N 6; RATIO F 6 3; DAY D; OK L; BIG N 20 2; MEMO M", true},
        {"other decimals among the same", "NAME C 6; AMOUNT N 8 3; COUNT N 4; RATIO N 6 2; DAY D; OK L; BIG N 20 2; MEMO M", false},
    };
    const std::vector<std::pair<int, rt::Value>> fixed_all = {
        {9, rt::Value(7.25)}, {10, rt::Value("abcd")}, {11, rt::Value(rt::Date::from_ymd(2026, 1, 31))},
        {12, rt::Value(true)}, {13, rt::Value("memo for all")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Structure target = schema(c.target);
        std::vector<std::pair<int, rt::Value>> fixed;
        for (const auto& f : fixed_all)
            if (f.first <= static_cast<int>(target.size())) fixed.push_back(f);
        TempDir dir;
        Workspace::create_table(dir / "s.dbf", schema(source));
        write_stored(dir / "s.dbf");
        Workspace::create_table(dir / "slow.dbf", target);
        Workspace::create_table(dir / "fast.dbf", target);
        rt::Settings settings;
        settings.deleted = c.hide_deleted;
        Workspace ws(settings);
        WorkArea& from = ws.use(dir / "s.dbf", "s");
        copy_field_by_field(from, ws.use(dir / "slow.dbf", "slow"), fixed);
        int appends = 0;
        ws.use(dir / "fast.dbf", "fast").append_values_from(from, fixed, [&] { ++appends; });
        ws.close_all();
        EXPECT_EQ(appends, c.hide_deleted ? 11 : 13);
        EXPECT_EQ(bytes_of(dir / "fast.dbf"), bytes_of(dir / "slow.dbf"));
        EXPECT_EQ(bytes_of(dir / "fast.fpt"), bytes_of(dir / "slow.fpt"));
    }
}

TEST(RecordCopy, ASourceWiderThanTheTargetFailsAsFieldByFieldDoes) {
    TempDir dir;
    const auto src = testkit::tables::make_table(dir.path(), "s.dbf", schema("A C 2; B N 3"), {{"x", 1.0}});
    Workspace::create_table(dir / "t.dbf", schema("A C 2"));
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& from = ws.use(src, "s");
    EXPECT_THROW(ws.use(dir / "t.dbf", "t").append_values_from(from), rt::RuntimeError);
}

TEST(RecordCopy, ImportCarriesFieldsOfTheSameShapeWhereverTheyStand) {
    TempDir dir;
    const auto src = testkit::tables::make_table(
        dir.path(), "s.dbf", schema("A C 2; B C 3; C N 5 2; D D; E L"),
        {{"a1", "b1", 1.5, rt::Value(rt::Date::from_ymd(2024, 2, 29)), true}, {"a2", "b2", -2.25, rt::Value(), false}});
    struct Case {
        const char* target;
        std::vector<testkit::tables::Row> rows;
    };
    const rt::Value day(rt::Date::from_ymd(2024, 2, 29)), none{rt::Date()};
    const Case cases[] = {
        {"A C 2; B C 3; C N 5 2; D D; E L", {{"a1", "b1 ", 1.5, day, true}, {"a2", "b2 ", -2.25, none, false}}},
        {"B C 3; C N 5 2; A C 2; X L; D D", {{"b1 ", 1.5, "a1", false, day}, {"b2 ", -2.25, "a2", false, none}}},
        {"E L; D D; C N 5 2; B C 3; A C 2", {{true, day, 1.5, "b1 ", "a1"}, {false, none, -2.25, "b2 ", "a2"}}},
        {"C N 5 2; B C 3", {{1.5, "b1 "}, {-2.25, "b2 "}}},
        {"A C 2; X L; B C 3; C N 5 2", {{"a1", false, "b1 ", 1.5}, {"a2", false, "b2 ", -2.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto dst = dir / "d.dbf";
        Workspace::create_table(dst, schema(c.target));
        {
            rt::Settings settings;
            Workspace ws(settings);
            ws.use(dst, "d").import_from(src);
        }
        EXPECT_EQ(testkit::tables::read_rows(dst), c.rows);
    }
}

TEST(RecordCopy, MemosOfEverySizeAsWrittenOneByOne) {
    // Texts around the 64-byte block and past the read-ahead and the held memos' share of memory;
    // the second record's memo is written again later, so the memos do not lie in record order.
    const std::size_t sizes[] = {0, 1, 55, 56, 57, 120, 300000, 7, 70000, 0, 64, 200000, 3};
    TempDir dir;
    std::vector<testkit::tables::Row> rows;
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        rows.push_back({static_cast<double>(i), std::string(sizes[i], static_cast<char>('a' + i))});
    const auto src = testkit::tables::make_table(dir.path(), "s.dbf", schema("N N 3; OPIS M"), rows, {4});
    {
        rt::Settings settings;
        Workspace ws(settings);
        WorkArea& a = ws.use(src, "s");
        a.go_to(2);
        a.put("OPIS", rt::Value(std::string(500, 'z')));
    }
    // One by one: areas opened shared, which neither read ahead nor hold memos back.
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "import by name" : "copy as values");
        for (const char* file : {"one.dbf", "bulk.dbf"}) {
            Workspace::create_table(dir / file, schema("N N 3; OPIS M; X C 2"));
            const bool bulk = std::string_view(file) == "bulk.dbf";
            rt::Settings settings;
            Workspace ws(settings);
            WorkArea& to = ws.use(dir / file, "t", OpenMode{.shared = !bulk});
            if (by_name) {
                to.import_from(src);
            } else {
                to.append_values_from(ws.use(src, "s", OpenMode{.shared = !bulk}));
            }
        }
        EXPECT_EQ(bytes_of(dir / "bulk.dbf"), bytes_of(dir / "one.dbf"));
        EXPECT_EQ(bytes_of(dir / "bulk.fpt"), bytes_of(dir / "one.fpt"));
        EXPECT_EQ(testkit::tables::read_rows(dir / "bulk.dbf").at(1).at(1), rt::Value(std::string(500, 'z')));
    }
}

}  // namespace
}  // namespace qrv::table
