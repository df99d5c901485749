// Whole records past a table's count, as a program stopped between writing its records and their
// count leaves them: they are the table's records (others that share the file count by its size),
// every opener sees them, the next header written counts them and an append goes behind them. Only
// what begins with a record's deleted flag is such a record: the zero fill a crash leaves where the
// file grew, or end-of-file bytes to the end of a block, are not, nor is a record written only in
// part; they are left as they are until an append needs their place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

// Header length of the tables below: 32 bytes, two field descriptors, their terminator.
constexpr std::size_t kHeader = 32 + 2 * 32 + 1;

// Records "a", "b", "c" (ILE 1 to 3) without the end-of-file mark, then `tail`; the header counts
// `count` of them.
stdfs::path three_records(const stdfs::path& dir, const std::string& tail, std::uint32_t count = 3) {
    const auto dbf = make_table(dir, "t.dbf", schema("NAME C 8; ILE N 4"), {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
    std::string b = slurp(dbf);
    EXPECT_EQ(b.size(), kHeader + 3 * kRecord + 1);
    b.pop_back();
    b += tail;
    set_header_count(b, count);
    spit(dbf, b);
    return dbf;
}

// What a crash or another program leaves after three records, up to the sizes met in offices.
struct Fill {
    const char* label;
    std::string tail;
};
const Fill kFills[] = {
    {"the mark and 64 zero bytes", "\x1A" + std::string(64, '\0')},
    {"zeros to 512 bytes", std::string(512 - kHeader - 3 * kRecord, '\0')},
    {"end-of-file bytes to a 128-byte boundary", std::string(256 - kHeader - 3 * kRecord, '\x1A')},
};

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
        // A file that ends where a record ends holds that record, whatever its last byte (a binary
        // field may hold 0x1A); nothing marks the end.
        {"a whole record ending in 0x1A, no mark", " f" + std::string(kRecord - 3, 'x') + "\x1A", 6},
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
                EXPECT_EQ(t.recno(), c.count);
                t.go_to(5);
                EXPECT_EQ(trimmed(t, "NAME"), "e");
                EXPECT_EQ(t.value("ILE").num(), 5);
                t.go_to(4);
                EXPECT_EQ(trimmed(t, "NAME"), "d");
                t.go_to(c.count + 1);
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
// the other: behind the records taken in, over a fill.
TEST(UncountedRecords, AnotherProcessCountsTheSameRecordsAndAppendsBehindThem) {
    struct Case {
        std::string label;
        std::function<stdfs::path(const stdfs::path&)> make;
        std::uint32_t count;
    };
    std::vector<Case> cases = {{"two records past the count", [](const stdfs::path& d) { return two_past_the_count(d); }, 5}};
    for (const Fill& fill : kFills)
        cases.push_back({fill.label, [&fill](const stdfs::path& d) { return three_records(d, fill.tail); }, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto dbf = c.make(dir.path());
        rt::Settings settings;
        Workspace ws(settings);
        WorkArea& t = ws.use(dbf, "t", {.shared = true});
        ASSERT_EQ(t.reccount(), c.count);
        const int child = in_child([&]() {
            Workspace theirs(settings);
            WorkArea& o = theirs.use(dbf, "o", {.shared = true});
            if (o.reccount() != c.count) return false;
            if (!o.append_blank() || o.recno() != c.count + 1) return false;
            o.put("NAME", rt::Value(std::string("f")));
            theirs.close_all();
            return true;
        });
        ASSERT_EQ(child, 0);
        ASSERT_TRUE(t.append_blank());
        EXPECT_EQ(t.recno(), c.count + 2);
        t.put("NAME", rt::Value(std::string("g")));
        t.unlock();
        t.go_to(c.count + 1);
        EXPECT_EQ(trimmed(t, "NAME"), "f");
        ws.close_all();
        const auto rows = read_rows(dbf);
        ASSERT_EQ(rows.size(), c.count + 2);
        const std::string names = std::string("abcde").substr(0, c.count) + "fg";
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0].str(), names.substr(i, 1) + std::string(7, ' ')) << i;
        EXPECT_EQ(header_count(slurp(dbf)), c.count + 2);
    }
}

// A record past the count is one only when it begins with a deleted flag; counting stops at the
// first that does not. A count past the end of the file stays damage, whatever lies behind it.
TEST(UncountedRecords, OnlyWhatBeginsWithADeletedFlagIsARecord) {
    struct Case {
        const char* label;
        std::string tail;
        std::uint32_t header;
        int count;  // -1: damage
    };
    const Case cases[] = {
        {kFills[0].label, kFills[0].tail, 3, 3},
        {kFills[1].label, kFills[1].tail, 3, 3},
        {kFills[2].label, kFills[2].tail, 3, 3},
        {"a record another program wrote, then zeros", " g          7" + std::string(64, '\0'), 3, 4},
        {"a deleted record, then end-of-file bytes", "*h          8" + std::string(40, '\x1A'), 3, 4},
        {"a record, then the mark and a record's worth of spaces", " g          7\x1A" + std::string(kRecord - 1, ' '), 3, 4},
        {"zeros behind a count of five", kFills[0].tail, 5, 5},
        {"zeros behind a count past the end of the file", kFills[0].tail, 9, -1},
    };
    const OpenMode modes[] = {{}, {.shared = true}, {.shared = true, .readonly = true}};
    for (const Case& c : cases) {
        for (const OpenMode& mode : modes) {
            SCOPED_TRACE(std::string(c.label) + (mode.readonly ? ", read only" : mode.shared ? ", shared" : ", exclusive"));
            TempDir dir;
            const auto dbf = three_records(dir.path(), c.tail, c.header);
            const std::string before = slurp(dbf);
            rt::Settings settings;
            {
                Workspace ws(settings);
                try {
                    WorkArea& t = ws.use(dbf, "t", mode);
                    EXPECT_EQ(static_cast<int>(t.reccount()), c.count);
                    t.go_bottom();
                    EXPECT_EQ(static_cast<int>(t.recno()), c.count);
                } catch (const rt::RuntimeError& e) {
                    EXPECT_EQ(c.count, -1) << e.description;
                    EXPECT_EQ(e.genCode, rt::kGenCorruption);
                }
            }
            EXPECT_EQ(slurp(dbf), before) << "reading changes nothing";
        }
    }
}

// A file that ends where a record ends holds that record, though its last byte is the end-of-file
// byte (a binary field may hold it) and no mark follows.
TEST(UncountedRecords, ARecordEndingInTheEndOfFileByteIsKept) {
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; ILE N 4"), {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
    std::string b = slurp(dbf);
    b.pop_back();
    b.back() = '\x1A';
    set_header_count(b, 1);
    spit(dbf, b);
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& t = ws.use(dbf, "t", {.shared = true});
    EXPECT_EQ(t.reccount(), 3u);
    t.go_bottom();
    EXPECT_EQ(trimmed(t, "NAME"), "c");
    ASSERT_TRUE(t.append_blank());
    EXPECT_EQ(t.recno(), 4u);
    t.put("NAME", rt::Value(std::string("d")));
    ws.close_all();
    const std::string after = slurp(dbf);
    EXPECT_EQ(after.substr(kHeader, b.size() - kHeader), b.substr(kHeader)) << "the third record is not written over";
    EXPECT_EQ(header_count(after), 4u);
}

// An append to a table with a fill behind its records goes over the fill at record 4 and counts 4;
// the rest of the fill stays as it was and is never counted.
TEST(UncountedRecords, AnAppendGoesOverTheFillAndLeavesTheRestUncounted) {
    for (const Fill& fill : kFills) {
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(std::string(fill.label) + (shared ? ", shared" : ", exclusive"));
            TempDir dir;
            const auto dbf = three_records(dir.path(), fill.tail);
            const std::string before = slurp(dbf);
            rt::Settings settings;
            {
                Workspace ws(settings);
                WorkArea& t = ws.use(dbf, "t", {.shared = shared});
                ASSERT_TRUE(t.append_blank());
                EXPECT_EQ(t.recno(), 4u);
                t.put("NAME", rt::Value(std::string("f")));
                t.put("ILE", rt::Value(6.0));
                t.unlock();
            }
            const std::string after = slurp(dbf);
            EXPECT_EQ(header_count(after), 4u);
            const std::size_t end = kHeader + 4 * kRecord;
            EXPECT_EQ(after.substr(kHeader, 3 * kRecord), before.substr(kHeader, 3 * kRecord));
            EXPECT_EQ(after.substr(end - kRecord, kRecord), " f          6");
            EXPECT_EQ(after.substr(end), before.substr(end)) << "the rest of the fill";
            const auto rows = read_rows(dbf);
            ASSERT_EQ(rows.size(), 4u);
            EXPECT_EQ(rows[3][0].str(), "f       ");
        }
    }
}

}  // namespace
}  // namespace qrv::table
