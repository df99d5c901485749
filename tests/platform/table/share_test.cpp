// Shared use of one table by several openers: counts written back, records changed under another
// opener's lock, opens racing appends, and many processes appending and updating at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;

constexpr OpenMode kShared{.shared = true};

std::string text_of(const WorkArea& a, const char* field) {
    std::string s = a.value(field).str();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The records of a tag in its order, as the work area walks it.
std::vector<std::uint32_t> walk(WorkArea& a, const char* tag) {
    a.ord_set_focus(tag);
    std::vector<std::uint32_t> out;
    for (a.go_top(); !a.eof(); a.skip()) out.push_back(a.recno());
    return out;
}

TEST(SharedUse, ACloseNeverTakesBackAnotherOpenersAppends) {
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8"), {{"a"}, {"b"}, {"c"}});
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "a", kShared);
    WorkArea& b = ws.use(dbf, "b", kShared);
    ASSERT_TRUE(b.append_blank());
    b.put("NAME", rt::Value("d"));
    b.unlock();
    a.go_to(1);
    ASSERT_TRUE(a.rlock());
    a.put("NAME", rt::Value("a2"));
    ws.close("a");  // a saw three records when it read the header
    ASSERT_TRUE(b.append_blank());
    b.put("NAME", rt::Value("e"));
    ws.close("b");
    const auto rows = testkit::tables::read_rows(dbf);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0].str(), "a2      ");
    EXPECT_EQ(rows[3][0].str(), "d       ");
    EXPECT_EQ(rows[4][0].str(), "e       ");
}

// A commit never waits for the append lock: here another area of this very process holds the
// whole file, and waiting would never end.
TEST(SharedUse, ACommitUnderAnotherAreasFileLockReturns) {
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8"), {{"a"}, {"b"}});
    rt::Settings settings;
    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "a", kShared);
    WorkArea& b = ws.use(dbf, "b", kShared);
    ASSERT_TRUE(a.flock());
    b.go_to(2);
    b.put("NAME", rt::Value(std::string("c")));
    b.commit();
    a.unlock();
    ASSERT_TRUE(a.append_blank());
    a.unlock();
    ws.close_all();
    EXPECT_EQ(testkit::tables::read_rows(dbf).size(), 3u);
}

// A record appended in shared use is in nobody else's sight until its values are in: the other
// opener keeps the old count, cannot take the number meanwhile, and then reads the record whole.
TEST(SharedUse, AnAppendIsSeenOnlyWithItsValues) {
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8"), {{"a"}, {"b"}, {"c"}});
    rt::Settings settings;
    Workspace mine(settings), theirs(settings);
    WorkArea& a = mine.use(dbf, "a", kShared);
    WorkArea& b = theirs.use(dbf, "b", kShared);
    ASSERT_TRUE(a.append_blank());
    EXPECT_EQ(a.recno(), 4u);
    a.put("NAME", rt::Value("d"));
    b.go_bottom();
    EXPECT_EQ(b.reccount(), 3u);
    EXPECT_EQ(text_of(b, "NAME"), "c");
    EXPECT_FALSE(b.append_blank());
    EXPECT_TRUE(b.neterr());
    EXPECT_EQ(testkit::tables::read_rows(dbf).size(), 3u);
    a.unlock();
    b.go_bottom();
    EXPECT_EQ(b.recno(), 4u);
    EXPECT_EQ(text_of(b, "NAME"), "d");
    ASSERT_TRUE(b.append_blank());
    EXPECT_EQ(b.recno(), 5u);
    b.put("NAME", rt::Value("e"));
    theirs.close_all();
    mine.close_all();
    const auto rows = testkit::tables::read_rows(dbf);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3][0].str(), "d       ");
    EXPECT_EQ(rows[4][0].str(), "e       ");
}

// The usual sequence: stand on a record, lock it, change it. The record was read before the lock,
// while another opener still held it and changed it.
TEST(SharedUse, ALockReadsTheRecordAgain) {
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; ILE N 5"), {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
    rt::Settings settings;
    {
        Workspace ws(settings);
        ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
    }
    Workspace ws(settings);
    WorkArea& a = ws.use(dbf, "a", kShared);
    a.ord_list_add(dir / "t.cdx");
    WorkArea& b = ws.use(dbf, "b", kShared);
    b.ord_list_add(dir / "t.cdx");
    b.go_to(2);
    ASSERT_TRUE(b.rlock());
    a.go_to(2);  // read while b holds it
    EXPECT_FALSE(a.rlock());
    b.put("NAME", rt::Value("x"));
    b.unlock();
    ASSERT_TRUE(a.rlock());
    EXPECT_EQ(text_of(a, "NAME"), "x");
    a.put("ILE", rt::Value(a.value("ILE").num() + 10));
    a.unlock();
    EXPECT_EQ(walk(a, "NAME"), (std::vector<std::uint32_t>{1, 3, 2}));
    a.go_to(2);
    EXPECT_EQ(text_of(a, "NAME"), "x");
    EXPECT_EQ(a.value("ILE").num(), 12);
}

// A child process that runs the body and exits 0, or 1 with the error on stderr.
pid_t spawn(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int code = 0;
    try {
        body();
    } catch (const rt::RuntimeError& e) {
        std::fprintf(stderr, "child: %s (%s)\n", e.description.c_str(), e.filename.c_str());
        code = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        code = 1;
    }
    std::fflush(stderr);
    ::_exit(code);
}

// Eight processes append to one table with a memo field and two tags open, and update records
// chosen at random under record locks, each update adding one to a counter the key of one tag
// holds. Meanwhile this process keeps opening the table shared. At the end the count is exact,
// every record is there once with the sum of the updates made to it, and both tags hold every
// record once in the order our own sort and the independent reader give. QRV_SHARE_APPENDS sets the
// appends of each process (CI also runs the full form of 2,000 a few times).
TEST(SharedUse, EightProcessesAppendAndUpdateUnderLocks) {
    const int processes = 8;
    const char* env = std::getenv("QRV_SHARE_APPENDS");
    const int appends = env && std::atoi(env) > 0 ? std::atoi(env) : 400;
    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("ID C 8; ILE N 6; OPIS M"));
    rt::Settings settings;
    {
        Workspace ws(settings);
        WorkArea& t = ws.use(dbf, "t");
        t.ord_create(dir / "t.cdx", "ID", "ID");
        t.ord_create(dir / "t.cdx", "ILE", "STR(ILE,6)+ID");
    }
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        children.push_back(spawn([&, p]() {
            std::mt19937 rng(static_cast<unsigned>(p) * 7919u + 1u);
            std::ofstream log(dir / ("updates" + std::to_string(p)));
            Workspace ws(settings);
            WorkArea& t = ws.use(dbf, "t", kShared);
            t.ord_list_add(dir / "t.cdx");
            for (int i = 0; i < appends; ++i) {
                long tries = 0;
                while (!t.append_blank())
                    if (++tries > 10'000'000) throw std::runtime_error("append never got its lock");
                char id[16];
                std::snprintf(id, sizeof id, "%d%07d", p, i);
                t.put("ID", rt::Value(std::string(id)));
                t.put("OPIS", rt::Value(std::string(id) + " memo"));
                t.unlock();
                if (i % 2 == 0) {
                    const std::uint32_t r = 1 + rng() % t.reccount();
                    t.go_to(r);
                    tries = 0;
                    while (!t.rlock())
                        if (++tries > 10'000'000) throw std::runtime_error("record lock never granted");
                    t.put("ILE", rt::Value(t.value("ILE").num() + 1));
                    t.unlock();
                    log << r << '\n';
                }
            }
        }));
    }
    int opens = 0;
    std::vector<int> codes;
    for (pid_t c : children) {
        // Opens racing the appends must never see a count past the end of the file.
        int status = 0;
        while (::waitpid(c, &status, WNOHANG) == 0) {
            auto f = DbfFile::open(dbf, DbfFile::Access::ReadOnly);
            ++opens;
        }
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    EXPECT_GT(opens, 0);

    std::map<std::uint32_t, int> expected;
    for (int p = 0; p < processes; ++p) {
        std::ifstream log(dir / ("updates" + std::to_string(p)));
        for (std::uint32_t r; log >> r;) ++expected[r];
    }
    Workspace ws(settings);
    WorkArea& t = ws.use(dbf, "t", kShared);
    ASSERT_EQ(t.reccount(), static_cast<std::uint32_t>(processes * appends));
    std::vector<std::pair<std::string, std::uint32_t>> by_id, by_count;
    std::map<std::string, int> seen;
    for (std::uint32_t r = 1; r <= t.reccount(); ++r) {
        t.go_to(r);
        const std::string id = t.value("ID").str();
        ++seen[id];
        EXPECT_EQ(text_of(t, "OPIS"), id + " memo") << r;
        EXPECT_EQ(t.value("ILE").num(), expected[r]) << "record " << r;
        by_id.emplace_back(id, r);
        by_count.emplace_back(rt::STR(t.value("ILE").num(), 6) + id, r);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(processes * appends));
    t.ord_list_add(dir / "t.cdx");
    for (auto* keys : {&by_id, &by_count}) {
        std::sort(keys->begin(), keys->end());
        const char* tag = keys == &by_id ? "ID" : "ILE";
        SCOPED_TRACE(tag);
        std::vector<std::uint32_t> order;
        for (const auto& k : *keys) order.push_back(k.second);
        EXPECT_EQ(walk(t, tag), order);
        testing::Walk dumped;
        for (const auto& k : *keys) {
            std::string key = k.first;
            while (!key.empty() && key.back() == ' ') key.pop_back();
            dumped.emplace_back(key, std::to_string(k.second));
        }
        EXPECT_EQ(testing::index_dump(dir / "t.cdx", tag, 'C'), dumped);
    }
}

}  // namespace
}  // namespace qrv::table
