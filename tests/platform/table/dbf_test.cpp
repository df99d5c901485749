// DBF and FPT files: layout, field codec, what other readers make of our files, and damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/blocks.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "platform/text/literal.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using namespace qrv::literals;
using testkit::tables::make_table;
using testkit::tables::read_rows;
using testkit::tables::schema;
using testkit::tables::TempDir;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(DbfLayout, EmptyOneFieldTableIs66BytesInTheFoxPro2Dialect) {
    TempDir dir;
    const auto p = make_table(dir.path(), "t.dbf", schema("A C 10"));
    const std::string b = slurp(p);
    ASSERT_EQ(b.size(), 66u);
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x03);
    EXPECT_EQ(static_cast<unsigned char>(b[29]), 0x64);  // code page 852
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    EXPECT_EQ(static_cast<unsigned char>(b[1]), tm.tm_year);  // last update, years since 1900
    EXPECT_EQ(static_cast<unsigned char>(b[64]), 0x0D);
    EXPECT_EQ(static_cast<unsigned char>(b[65]), 0x1A);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.fpt"));
}

// Other programs keep their own marks in the header's reserved bytes; a header written after a
// change moves the count, the date and the index flag and nothing else.
TEST(DbfLayout, AHeaderWrittenAfterAChangeKeepsTheBytesItDoesNotOwn) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "exclusive");
        TempDir dir;
        const auto p = make_table(dir.path(), "t.dbf", schema("A C 10"), {{rt::Value("a")}});
        std::string b = slurp(p);
        for (int i = 12; i < 28; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(0x40 + i);
        spit(p, b);
        {
            rt::Settings settings;
            Workspace ws(settings);
            WorkArea& t = ws.use(p, "t", OpenMode{.shared = shared});
            t.append_blank();
            t.put("A", rt::Value("b"));
            t.go_to(1);
            if (shared) t.rlock();
            t.put("A", rt::Value("c"));
            t.ord_create(dir / "t.cdx", "A", "A");
        }
        const std::string after = slurp(p);
        EXPECT_EQ(after.substr(8, 20), b.substr(8, 20));
        EXPECT_EQ(after[4], 2);
        EXPECT_EQ(after[28], 1);  // the structural index now
        EXPECT_EQ(after.substr(29, 3), b.substr(29, 3));
        EXPECT_EQ(after.back(), '\x1A');
    }
}

TEST(DbfLayout, MemoTableHasVersionF5AndAnFptOf64ByteBlocks) {
    TempDir dir;
    const auto p = make_table(dir.path(), "m.dbf", schema("A C 5; OPIS M"), {{"x", "hello"}});
    const std::string b = slurp(p);
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 0xF5);
    EXPECT_EQ(b.back(), '\x1A');
    EXPECT_EQ(b.size(), 32u + 64u + 1u + 16u + 1u);
    const std::string m = slurp(dir / "m.fpt");
    ASSERT_GE(m.size(), 512u + 64u);
    EXPECT_EQ(static_cast<unsigned char>(m[6]), 0);
    EXPECT_EQ(static_cast<unsigned char>(m[7]), 64);
    EXPECT_EQ(static_cast<unsigned char>(m[3]), 9);  // next free block after block 8
}

TEST(DbfCodec, ValuesComeBackAsWritten) {
    struct Case {
        const char* schema;
        rt::Value value;
        rt::Value expected;
    };
    const std::string pl{"Zażółć"_pl};
    const Case cases[] = {
        {"F C 8", rt::Value(pl), rt::Value(pl + "  ")},
        {"F C 3", rt::Value("abcdef"), rt::Value("abc")},
        {"F N 10 2", rt::Value(-1234.567), rt::Value(-1234.57)},
        {"F N 5", rt::Value(42), rt::Value(42)},
        {"F F 8 3", rt::Value(0.125), rt::Value(0.125)},
        {"F D", rt::Value(rt::Date::from_ymd(2026, 2, 28)), rt::Value(rt::Date::from_ymd(2026, 2, 28))},
        {"F D", rt::Value(rt::Date()), rt::Value(rt::Date())},
        {"F L", rt::Value(true), rt::Value(true)},
        {"F L", rt::Value(false), rt::Value(false)},
        {"F M", rt::Value(std::string(300, 'q') + pl), rt::Value(std::string(300, 'q') + pl)},
        {"F M", rt::Value(""), rt::Value("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schema);
        TempDir dir;
        const auto p = make_table(dir.path(), "v.dbf", schema(c.schema), {{c.value}});
        const auto rows = read_rows(p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], c.expected);
    }
}

TEST(DbfCodec, NumberTooWideForItsFieldIsStoredAsAsterisksAndReadsAsZero) {
    TempDir dir;
    const auto p = make_table(dir.path(), "n.dbf", schema("N N 3"), {{12345}});
    EXPECT_NE(slurp(p).find("***"), std::string::npos);
    EXPECT_EQ(read_rows(p)[0][0], rt::Value(0.0));
}

TEST(DbfCodec, AMemoRewrittenShorterStaysInItsBlockAndLongerMovesToTheEnd) {
    TempDir dir;
    const auto p = make_table(dir.path(), "m.dbf", schema("OPIS M"), {{std::string(50, 'a')}});
    const auto before = std::filesystem::file_size(dir / "m.fpt");
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(p, "m");
    a.field_put(1, rt::Value("short"));
    a.commit();
    EXPECT_EQ(std::filesystem::file_size(dir / "m.fpt"), before);
    a.field_put(1, rt::Value(std::string(200, 'b')));
    a.commit();
    EXPECT_GT(std::filesystem::file_size(dir / "m.fpt"), before);
    ws.close_all();
    EXPECT_EQ(read_rows(p)[0][0], rt::Value(std::string(200, 'b')));
}

// A copy holds the memos of the records it appends until those records go out; a memo read
// meanwhile (through a record in hand) gives its text from what is held and writes nothing.
TEST(DbfCodec, MemosHeldForACopyReadBackBeforeTheyAreWritten) {
    TempDir dir;
    const auto p = make_table(dir.path(), "m.dbf", schema("OPIS M"), {});
    const auto fpt = dir / "m.fpt";
    const auto before = std::filesystem::file_size(fpt);
    const std::vector<std::string> texts = {"a", std::string(56, 'b'), std::string(57, 'c'), "",
                                            std::string(200, 'd'), std::string{"Zażółć gęślą jaźń"_pl}};
    {
        auto f = DbfFile::open(p, DbfFile::Access::Exclusive);
        f->hold_memos(true);
        std::vector<std::string> recs;
        for (const std::string& text : texts) {
            std::string rec = f->blank_record();
            f->encode(0, rt::Value(text), rec);
            f->append_record(rec);
            recs.push_back(rec);
        }
        for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(f->decode(0, recs[i]).str(), texts[i]) << "memo " << i;
        EXPECT_EQ(std::filesystem::file_size(fpt), before) << "a read wrote the held memos";
        f->hold_memos(false);
    }
    std::vector<rt::Value> got;
    for (const auto& row : read_rows(p)) got.push_back(row[0]);
    ASSERT_EQ(got.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], rt::Value(texts[i])) << "memo " << i;
}

TEST(DbfCreate, RefusesBadDefinitions) {
    const char* bad[] = {"A X 10", "A C 0", "A C 300", "A N 25", "A N 5 4", "ABCDEFGHIJK C 1", "A C 1; a C 2"};
    for (const char* s : bad) {
        SCOPED_TRACE(s);
        TempDir dir;
        try {
            Workspace::create_table(dir / "bad.dbf", schema(s));
            ADD_FAILURE() << "created";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.genCode, rt::kGenCreate);
        }
    }
}

// python3-dbfread must read what we write: values, memos, deleted records hidden.
TEST(DbfForeignReader, DbfreadReadsOurTableAndMemos) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::string pl{"Łódź ąę"_pl};
    make_table(dir.path(), "r.dbf", schema("NAZWA C 12; KWOTA N 10 2; DATA D; OK L; OPIS M"),
               {{pl, 12.5, rt::Date::from_ymd(2024, 12, 31), true, std::string("memo ") + pl},
                {"gone", 1, rt::Date(), false, "x"},
                {"b", -3, rt::Date(), false, ""}},
               {2});
    const std::string cmd = "/usr/bin/python3 -c \"import dbfread,sys\n"
                            "t=dbfread.DBF(sys.argv[1],encoding='cp852')\n"
                            "for r in t:\n"
                            " print('|'.join(repr(v) for v in r.values()))\" " +
                            (dir / "r.dbf").string() + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    const int rc = ::pclose(f);
    if (out.find("No module named") != std::string::npos) GTEST_SKIP() << "no dbfread";
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out,
              "'Łódź ąę'|12.5|datetime.date(2024, 12, 31)|True|'memo Łódź ąę'\n"
              "'b'|-3.0|None|False|None\n");  // no memo block: None
}

// dBase III and IV tables with DBT memo files are read (never written).
TEST(DbfDbase, MemosOfDbtFilesAreRead) {
    struct Case {
        const char* what;
        unsigned char version;
        std::string block;  // the memo's bytes at block 1
    };
    const Case cases[] = {
        {"dBase III", 0x83, std::string("first memo\x1A\x1A", 12)},
        {"dBase IV", 0x8B, std::string("\xFF\xFF\x08\x00\x12\x00\x00\x00" "first memozz", 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string dbf(32 + 32 + 1, '\0');
        dbf[0] = static_cast<char>(c.version);
        dbf[4] = 2;                             // records
        dbf[8] = 65;                            // header length
        dbf[10] = 11;                           // record length
        dbf.replace(32, 4, "OPIS");
        dbf[32 + 11] = 'M';
        dbf[32 + 16] = 10;
        dbf[64] = 0x0D;
        dbf += "          1           \x1A";  // record 1 -> block 1, record 2 without memo
        spit(dir / "d.dbf", dbf);
        std::string dbt(512, '\0');
        dbt[0] = 2;
        dbt += c.block;
        spit(dir / "D.DBT", dbt);
        rt::Settings settings;
        Workspace ws(settings);
        WorkArea& a = ws.use(dir / "d.dbf", "d");
        a.go_to(1);
        EXPECT_EQ(a.field_get(1), rt::Value("first memo"));
        a.go_to(2);
        EXPECT_EQ(a.field_get(1), rt::Value(""));
        EXPECT_THROW(a.put("OPIS", rt::Value("new")), rt::RuntimeError);
        a.rollback();
        a.pack();  // the dBase memo file stays as it is
        ws.close_all();
        EXPECT_EQ(slurp(dir / "D.DBT"), dbt);
    }
}

// tabledump prints the structure and the records as UTF-8 (skipped when the tool is not built).
TEST(Tabledump, PrintsStructureAndRecordsInUtf8) {
    const std::filesystem::path tool = std::filesystem::path(QRV_BINARY_DIR) / "tools/tabledump/tabledump";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "tabledump not built";
    TempDir dir;
    const auto p = make_table(dir.path(), "u.dbf", schema("NAZWA C 6; KWOTA N 6 2; OPIS M"),
                              {{std::string{"Żółw"_pl}, 1.5, "a\nb"}, {"x", 0, ""}}, {2});
    FILE* f = ::popen((tool.string() + " " + p.string()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    EXPECT_EQ(::pclose(f), 0);
    EXPECT_EQ(out, "Table: " + p.string() +
                       "\nRecords: 2\nFields:\n  NAZWA      C    6  0\n  KWOTA      N    6  2\n  OPIS       M   10  0\n"
                       "Data:\n1\tŻółw   | 1.5 | a\\nb\n2 *\tx      | 0 | \n");
}

// Damage of every kind ends in a RuntimeError naming the file: never a crash, a hang or a write.
// Reads in every order a run makes (a walk, a walk passing over records, seeks landing anywhere or
// on the same record again, a walk in the order of an index) mixed with writes, a zap, appends and
// reads of a second table: every read gives what the file holds, memos included, in an exclusive
// open and in a read-only one after it; with the blocks kept in memory under their usual bound
// and under one far smaller than the tables, so that blocks are let go in the middle of it all.
TEST(DbfReads, RecordsReadInAnyOrderAreWhatTheFileHolds) {
    struct Case {
        const char* what;
        std::size_t bound;
    };
    const std::size_t usual = FileBlocks::set_bound(FileBlocks::kBlockBytes);
    FileBlocks::set_bound(usual);
    for (const Case& c : {Case{"usual bound", usual}, Case{"bound below the tables", 3 * FileBlocks::kBlockBytes}}) {
        SCOPED_TRACE(c.what);
        struct Bound {
            std::size_t was;
            ~Bound() { FileBlocks::set_bound(was); }
        } bound{FileBlocks::set_bound(c.bound)};
        TempDir dir;
        // The last view of each table's records, which must show the same bytes until that table's
        // next view whatever happens meanwhile (other files' reads pushing blocks out, copying
        // reads, a zap), unless the record itself is written.
        struct Held {
            std::string scratch, seen;
            std::string_view view;
            std::uint32_t recno = 0;
        };
        struct Table {
            std::filesystem::path path;
            std::unique_ptr<DbfFile> f;
            std::vector<std::string> model, memos;
            Held held;
        };
        std::uint32_t version = 0;
        auto open = [&](const char* name) {
            Table t;
            t.path = make_table(dir.path(), name, schema("ID N 6; T C 25; OPIS M"));
            t.f = DbfFile::open(t.path, DbfFile::Access::Exclusive);
            return t;
        };
        // A record of a new version; every seventh has no memo, the others one of a length that
        // moves it now and then.
        auto put = [&](Table& t, std::uint32_t r) {
            const std::uint32_t v = ++version;
            std::string rec = r <= t.model.size() ? t.model[r - 1] : t.f->blank_record();
            t.f->encode(0, rt::Value(static_cast<double>(r)), rec);
            t.f->encode(1, rt::Value("v" + std::to_string(v)), rec);
            const std::string memo = v % 7 ? std::string(1 + v % 150, static_cast<char>('a' + v % 26)) : std::string();
            t.f->encode(2, rt::Value(memo), rec);
            if (r > t.model.size()) {
                t.model.push_back(rec), t.memos.push_back(memo);
                t.f->append_record(rec);
            } else {
                t.model[r - 1] = rec, t.memos[r - 1] = memo;
                t.f->write_record(r, rec);
            }
            if (r == t.held.recno) t.held.view = {};
        };
        auto check = [&](Table& t, std::uint32_t r, const std::string& where, bool view = false) {
            std::string copy;
            std::string_view got;
            if (view) {
                got = t.held.view = t.f->view_record(r, t.held.scratch);
                t.held.seen = t.model[r - 1];
                t.held.recno = r;
            } else {
                t.f->read_record(r, copy);
                got = copy;
            }
            ASSERT_EQ(got, t.model[r - 1]) << where << ", record " << r;
            ASSERT_EQ(t.f->decode(2, got).str(), t.memos[r - 1]) << where << ", memo of record " << r;
        };
        auto still = [](const Table& t, const std::string& where) {
            if (!t.held.view.empty()) {
                ASSERT_EQ(t.held.view, t.held.seen) << where << ", view of record " << t.held.recno;
            }
        };
        Table t = open("r.dbf"), other = open("q.dbf");
        for (std::uint32_t r = 1; r <= 3000; ++r) put(t, r);
        for (std::uint32_t r = 1; r <= 400; ++r) put(other, r);
        std::mt19937 rng(9);
        std::vector<std::uint32_t> order;  // an index's order: records in no order of their own
        std::size_t in_order = 0;
        std::uint32_t at = 1;
        for (int op = 0; op < 30000; ++op) {
            still(t, "op " + std::to_string(op));
            still(other, "op " + std::to_string(op));
            const auto count = static_cast<std::uint32_t>(t.model.size());
            switch (rng() % 12) {
                case 0: case 1: case 2: at = at % count + 1; break;                      // the next record
                case 3: at = std::min<std::uint32_t>(count, at + 1 + rng() % 300); break;  // a few passed over
                case 4: at = 1 + rng() % count; break;                                     // anywhere
                case 5: break;                                                             // the same again
                case 6: case 7:  // a write of the record last read or of another
                    put(t, rng() % 2 ? at : 1 + rng() % count);
                    continue;
                case 8:
                    if (rng() % 40 == 0) {  // zapped down to a few records, then grown again
                        const auto keep = static_cast<std::uint32_t>(rng() % 50);
                        t.f->truncate(keep);
                        t.model.resize(keep), t.memos.resize(keep);
                        for (std::uint32_t r = keep + 1; r <= keep + 500; ++r) put(t, r);
                        order.clear();
                    }
                    continue;
                case 9:  // the other table, read anywhere or written
                    if (rng() % 3 == 0)
                        put(other, 1 + rng() % 400);
                    else
                        check(other, 1 + rng() % 400, "other table, op " + std::to_string(op), rng() % 2);
                    continue;
                case 10:  // the next record in an index's order
                    if (in_order >= order.size()) {
                        order.resize(count);
                        std::iota(order.begin(), order.end(), 1u);
                        std::shuffle(order.begin(), order.end(), rng);
                        in_order = 0;
                    }
                    at = order[in_order++];
                    break;
                default: at = at > 1 ? at - 1 : 1; break;  // backwards
            }
            check(t, at, "op " + std::to_string(op), rng() % 2);
        }
        t.held.view = {};
        t.f.reset();
        auto ro = DbfFile::open(t.path, DbfFile::Access::ReadOnly);
        t.f = std::move(ro);
        bool view = false;
        for (std::uint32_t r : {7u, 8u, 200u, 9u, 9u, 10u, 400u, 3u, 3u, 4u, 5u}) {
            check(t, r, "read-only", view = !view);
            check(other, 1 + r % 400, "other table beside the read-only one", true);
            still(t, "read-only");
        }
    }
}

// A work area stands on its record where the table keeps it: what it shows must stay that record
// (with the changes made to it) while other tables and memos are read and push blocks out of a
// small bound; changes, rollbacks and marks must reach the file and the tag whose key they change.
TEST(DbfReads, WorkAreasShowTheirRecordWhateverElseIsRead) {
    const std::size_t usual = FileBlocks::set_bound(FileBlocks::kBlockBytes);
    FileBlocks::set_bound(usual);
    for (const std::size_t bound : {usual, 3 * FileBlocks::kBlockBytes}) {
        SCOPED_TRACE(bound == usual ? "usual bound" : "bound below the tables");
        struct Bound {
            std::size_t was;
            ~Bound() { FileBlocks::set_bound(was); }
        } restore{FileBlocks::set_bound(bound)};
        TempDir dir;
        auto text = [](const std::string& t) { return t + std::string(25 - t.size(), ' '); };
        std::vector<std::string> texts, memos;
        std::vector<bool> marked;
        std::vector<testkit::tables::Row> rows, other;
        for (int i = 1; i <= 3000; ++i) {
            texts.push_back(text("t" + std::to_string(i * 7919 % 3000)));
            memos.push_back(std::string(1 + i % 90, static_cast<char>('a' + i % 26)));
            marked.push_back(false);
            rows.push_back({rt::Value(static_cast<double>(i)), rt::Value(texts.back()), rt::Value(memos.back())});
        }
        for (int i = 1; i <= 400; ++i)
            other.push_back({rt::Value(static_cast<double>(i)), rt::Value("o" + std::to_string(i)), rt::Value(std::string(i, 'o'))});
        std::vector<std::string> texts_written = texts;
        std::vector<bool> marked_written = marked;
        const Structure fields = schema("ID N 6; T C 25; OPIS M");
        rt::Settings settings;
        Workspace ws(settings);
        WorkArea& a = ws.use(make_table(dir.path(), "a.dbf", fields, rows), "A");
        WorkArea& b = ws.use(make_table(dir.path(), "b.dbf", fields, other), "B");
        a.ord_create(dir.path() / "a.cdx", "T", "T");
        std::mt19937 rng(5);
        a.go_top();
        for (int op = 0; op < 6000; ++op) {
            const std::string where = "op " + std::to_string(op);
            const int what = static_cast<int>(rng() % 8);
            if (what <= 3 && !a.eof()) {  // a move writes the changes of the record left
                texts_written[a.recno() - 1] = texts[a.recno() - 1];
                marked_written[a.recno() - 1] = marked[a.recno() - 1];
            }
            switch (what) {
                case 0: case 1: a.skip(1); break;
                case 2: a.skip(-1); break;
                case 3:
                    a.ord_set_focus(rng() % 2 ? "T" : "");
                    a.go_to(1 + rng() % 3000);
                    break;
                case 4: case 5:  // a change, kept or taken back
                    if (a.eof()) break;
                    a.put("T", rt::Value("u" + std::to_string(op)));
                    if (rng() % 3 == 0) {  // every change since the move
                        a.rollback();
                        texts[a.recno() - 1] = texts_written[a.recno() - 1];
                        marked[a.recno() - 1] = marked_written[a.recno() - 1];
                    } else {
                        texts[a.recno() - 1] = text("u" + std::to_string(op));
                    }
                    break;
                case 6:
                    if (a.eof()) break;
                    marked[a.recno() - 1] ? a.recall() : a.delete_record();
                    marked[a.recno() - 1] = !marked[a.recno() - 1];
                    break;
                default: {
                    const std::uint32_t r = 1 + rng() % 400;
                    b.go_to(r);
                    ASSERT_EQ(b.value("OPIS").str(), std::string(r, 'o')) << where;
                }
            }
            if (a.eof()) {
                a.go_top();
                continue;
            }
            b.go_to(1 + rng() % 400);
            (void)b.value("OPIS");
            const std::size_t at = a.recno() - 1;
            ASSERT_EQ(a.field_bytes(2), texts[at]) << where << ", record " << a.recno();
            ASSERT_EQ(a.value("OPIS").str(), memos[at]) << where << ", record " << a.recno();
            ASSERT_EQ(a.deleted(), marked[at]) << where << ", record " << a.recno();
        }
        a.ord_set_focus("T");
        std::vector<std::pair<std::string, std::uint32_t>> walked, model;
        for (a.go_top(); !a.eof(); a.skip()) walked.emplace_back(std::string(a.field_bytes(2)), a.recno());
        for (std::uint32_t r = 1; r <= 3000; ++r) model.emplace_back(texts[r - 1], r);
        std::sort(model.begin(), model.end());
        EXPECT_EQ(walked, model);
        ws.close_all();
        const std::vector<testkit::tables::Row> stored = read_rows(dir.path() / "a.dbf");
        ASSERT_EQ(stored.size(), 3000u);
        for (std::size_t r = 0; r < stored.size(); ++r) ASSERT_EQ(stored[r][1].str(), texts[r]) << "record " << r + 1;
    }
}

TEST(DbfDamage, DamagedFilesRaiseCorruptionWithTheFileName) {
    struct Case {
        const char* what;
        std::function<void(std::string& dbf, std::string& fpt)> damage;
    };
    auto le32 = [](std::string& s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    const Case cases[] = {
        {"header length beyond the file", [](std::string& d, std::string&) { d[8] = '\xFF'; d[9] = '\x7F'; }},
        {"header length too small", [](std::string& d, std::string&) { d[8] = 10; d[9] = 0; }},
        {"record count beyond the file", [&](std::string& d, std::string&) { le32(d, 4, 1000); }},
        {"record count huge", [&](std::string& d, std::string&) { le32(d, 4, 0xFFFFFFFF); }},
        {"record length zero", [](std::string& d, std::string&) { d[10] = 0; d[11] = 0; }},
        {"fields longer than the record", [](std::string& d, std::string&) { d[32 + 16] = '\xFF'; }},
        {"truncated", [](std::string& d, std::string&) { d.resize(20); }},
        {"memo pointer past the end",
         [](std::string& d, std::string&) { d.replace(d.size() - 11, 10, "    999999"); }},
        {"memo pointer far past the end",
         [](std::string& d, std::string&) { d.replace(d.size() - 11, 10, "4000000000"); }},
        {"memo length past the end", [](std::string&, std::string& m) { m[512 + 4] = '\x7F'; }},
        {"memo file header cut", [](std::string&, std::string& m) { m.resize(100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto p = make_table(dir.path(), "d.dbf", schema("A C 5; OPIS M"), {{"abc", "memo text"}});
        std::string dbf = slurp(p), fpt = slurp(dir / "d.fpt");
        c.damage(dbf, fpt);
        spit(p, dbf);
        spit(dir / "d.fpt", fpt);
        rt::Settings settings;
        Workspace ws(settings);
        try {
            WorkArea& a = ws.use(p, "d");
            for (a.go_top(); !a.eof(); a.skip())
                for (int i = 1; i <= a.field_count(); ++i) a.field_get(i);
            ADD_FAILURE() << "no error";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.genCode, rt::kGenCorruption) << e.description;
            EXPECT_NE(e.filename.find("d."), std::string::npos) << e.filename;
        }
        ws.close_all();
        EXPECT_EQ(slurp(p), dbf);  // nothing written
    }
}

// A missing memo file is told by its own cause, not by the error of a look that came after the
// open: here a folder its user may enter but not list (a share with traverse rights only), whose
// listing for the memo file under another case is refused.
TEST(DbfDamage, AMissingMemoFileCarriesNoSuchFile) {
    TempDir dir;
    const auto p = make_table(dir.path(), "d.dbf", schema("A C 5; OPIS M"), {{"abc", "memo text"}});
    std::filesystem::remove(dir / "d.fpt");
    std::filesystem::permissions(p, std::filesystem::perms::all);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                                                 std::filesystem::perms::others_write | std::filesystem::perms::others_exec);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Root lists every folder: the look is made as nobody.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        int code = 101;
        try {
            rt::Settings settings;
            Workspace ws(settings);
            ws.use(p, "d");
        } catch (const rt::RuntimeError& e) {
            const bool named = e.description == "Open error: memo file missing" &&
                               std::filesystem::path(e.filename).filename() == "d.fpt";
            if (!named) std::fprintf(stderr, "child: %s (%s) %d\n", e.description.c_str(), e.filename.c_str(), e.osCode);
            code = named ? e.osCode : 102;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENOENT);
}

}  // namespace
}  // namespace qrv::table
