// Whole records past a table's count, as a program stopped between writing its records and their
// count leaves them: they are the table's records (others that share the file count by its size),
// every opener sees them, the next header written counts them and an append goes behind them. A
// record written only in part is not a record, and is left as it is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::read_rows;
using testkit::tables::schema;
using testkit::tables::TempDir;
namespace stdfs = std::filesystem;

std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const stdfs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::uint32_t header_count(const std::string& b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[4])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[5])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[6])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[7])) << 24;
}

void set_header_count(std::string& b, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(4 + i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

std::string trimmed(const WorkArea& a, const char* field) {
    std::string s = a.value(field).str();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Record length of the tables below: the deleted mark, NAME C 8, ILE N 4.
constexpr std::size_t kRecord = 1 + 8 + 4;

// Five records "a" to "e" of which the header counts three: "d" and "e" lie past the count. `tail`
// is what follows them in place of the end-of-file mark.
stdfs::path two_past_the_count(const stdfs::path& dir, const std::string& tail = "\x1A") {
    const auto dbf = make_table(dir, "t.dbf", schema("NAME C 8; ILE N 4"),
                                {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}, {"e", 5.0}});
    std::string b = slurp(dbf);
    EXPECT_EQ(b.back(), '\x1A');
    b.pop_back();
    b += tail;
    set_header_count(b, 3);
    spit(dbf, b);
    return dbf;
}

// A blank record begun and not finished: its deleted mark and part of its name.
const std::string kPartRecord = " hal";

TEST(UncountedRecords, EveryOpenerReadsTheWholeRecordsTheFileHolds) {
    struct Case {
        const char* label;
        std::string tail;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"end-of-file mark after them", "\x1A", 5},
        {"no mark after them", "", 5},
        {"a record begun after them", kPartRecord, 5},
        {"a record begun after them and the mark", kPartRecord + "\x1A", 5},
        // A byte short of a whole record, then the mark: the mark is not the record's last byte.
        {"all of a record but its last byte, then the mark", std::string(kRecord - 1, 'x') + "\x1A", 5},
    };
    const OpenMode modes[] = {{}, {.shared = true}, {.shared = true, .readonly = true}};
    for (const Case& c : cases) {
        for (const OpenMode& mode : modes) {
            SCOPED_TRACE(std::string(c.label) + (mode.readonly ? ", read only" : mode.shared ? ", shared" : ", exclusive"));
            TempDir dir;
            const auto dbf = two_past_the_count(dir.path(), c.tail);
            const std::string before = slurp(dbf);
            rt::Settings settings;
            {
                Workspace ws(settings);
                WorkArea& t = ws.use(dbf, "t", mode);
                EXPECT_EQ(t.reccount(), c.count);
                t.go_bottom();
                EXPECT_EQ(t.recno(), 5u);
                EXPECT_EQ(trimmed(t, "NAME"), "e");
                EXPECT_EQ(t.value("ILE").num(), 5);
                t.go_to(4);
                EXPECT_EQ(trimmed(t, "NAME"), "d");
                t.go_to(6);
                EXPECT_TRUE(t.eof());
            }
            EXPECT_EQ(slurp(dbf), before) << "reading changes nothing";
        }
    }
}

// The next header written counts the records past the count, and keeps a record begun after them
// as it was; an append goes behind them. Table of the writes an opener makes.
TEST(UncountedRecords, TheNextWriteCountsThemAndAnAppendGoesBehindThem) {
    struct Case {
        const char* label;
        OpenMode mode;
        std::function<void(WorkArea&)> write;
        std::uint32_t count;
    };
    const auto rewrite_first = [](WorkArea& t) {
        t.go_to(1);
        ASSERT_TRUE(t.rlock());
        t.put("ILE", rt::Value(10.0));
        t.unlock();
    };
    const auto rewrite_taken_in = [](WorkArea& t) {
        t.go_to(5);
        ASSERT_TRUE(t.rlock());
        t.put("ILE", rt::Value(50.0));
        t.unlock();
    };
    const auto append = [](WorkArea& t) {
        ASSERT_TRUE(t.append_blank());
        EXPECT_EQ(t.recno(), 6u);
        t.put("NAME", rt::Value(std::string("f")));
        t.put("ILE", rt::Value(6.0));
        t.unlock();
    };
    const Case cases[] = {
        {"exclusive, a rewrite", {}, rewrite_first, 5},
        {"exclusive, a rewrite of a record taken in", {}, rewrite_taken_in, 5},
        {"exclusive, an append", {}, append, 6},
        {"shared, an append", {.shared = true}, append, 6},
    };
    for (const std::string& tail : {std::string("\x1A"), kPartRecord, std::string(" ")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", tail of " + std::to_string(tail.size()) + " bytes");
            TempDir dir;
            const auto dbf = two_past_the_count(dir.path(), tail);
            const std::string before = slurp(dbf);
            rt::Settings settings;
            {
                Workspace ws(settings);
                WorkArea& t = ws.use(dbf, "t", c.mode);
                c.write(t);
            }
            const std::string after = slurp(dbf);
            EXPECT_EQ(header_count(after), c.count);
            const auto rows = read_rows(dbf);
            ASSERT_EQ(rows.size(), c.count);
            EXPECT_EQ(rows[3][0].str(), "d       ");
            EXPECT_EQ(rows[4][0].str(), "e       ");
            if (c.count == 6) {
                EXPECT_EQ(rows[5][0].str(), "f       ");
                EXPECT_EQ(rows[5][1].num(), 6);
            } else {
                // Past the records counted, what was there before: the mark, or the record begun.
                EXPECT_EQ(after.size(), before.size());
                EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
            }
        }
    }
}

// An append held by one opener (its values not yet in) holds the append lock: another opener of the
// same process meanwhile counts the records without waiting for it, which would never end, and sees
// the new record once it is written.
TEST(UncountedRecords, AnAppendInProgressLeavesOthersCountingAsBefore) {
    TempDir dir;
    const auto dbf = two_past_the_count(dir.path());
    rt::Settings settings;
    Workspace mine(settings), theirs(settings);
    WorkArea& a = mine.use(dbf, "a", {.shared = true});
    WorkArea& b = theirs.use(dbf, "b", {.shared = true});
    ASSERT_TRUE(a.append_blank());
    EXPECT_EQ(a.recno(), 6u);
    a.put("NAME", rt::Value(std::string("f")));
    b.go_bottom();
    EXPECT_EQ(b.recno(), 5u);
    EXPECT_EQ(trimmed(b, "NAME"), "e");
    EXPECT_FALSE(b.append_blank());
    a.unlock();
    b.go_bottom();
    EXPECT_EQ(b.recno(), 6u);
    EXPECT_EQ(trimmed(b, "NAME"), "f");
}

// A child process that runs the body and exits 0, or 1 with what failed on stderr.
int in_child(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (const rt::RuntimeError& e) {
            std::fprintf(stderr, "child: %s (%s)\n", e.description.c_str(), e.filename.c_str());
        }
        std::fflush(stderr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two processes with the table open shared count the same records, and their appends go one behind
// the other, behind the records taken in.
TEST(UncountedRecords, AnotherProcessCountsThemTooAndAppendsBehindThem) {
    TempDir dir;
    const auto dbf = two_past_the_count(dir.path());
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& t = ws.use(dbf, "t", {.shared = true});
    ASSERT_EQ(t.reccount(), 5u);
    const int child = in_child([&]() {
        Workspace theirs(settings);
        WorkArea& o = theirs.use(dbf, "o", {.shared = true});
        if (o.reccount() != 5) return false;
        if (!o.append_blank() || o.recno() != 6) return false;
        o.put("NAME", rt::Value(std::string("f")));
        theirs.close_all();
        return true;
    });
    ASSERT_EQ(child, 0);
    ASSERT_TRUE(t.append_blank());
    EXPECT_EQ(t.recno(), 7u);
    t.put("NAME", rt::Value(std::string("g")));
    t.unlock();
    t.go_to(6);
    EXPECT_EQ(trimmed(t, "NAME"), "f");
    ws.close_all();
    const auto rows = read_rows(dbf);
    ASSERT_EQ(rows.size(), 7u);
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0].str(), std::string(names[i]) + std::string(7, ' ')) << i;
    EXPECT_EQ(header_count(slurp(dbf)), 7u);
}

}  // namespace
}  // namespace qrv::table
