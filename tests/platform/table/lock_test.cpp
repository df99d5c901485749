// Sharing: exclusive and shared opens and record locks hold against another process and against a
// second open in the same process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;

// A child process that runs `hold` (opening and locking what it likes), reports "ready" and then
// keeps everything until told to end. Pipes only: no waiting on the clock.
class Holder {
public:
    explicit Holder(const std::function<void()>& hold) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            char ok = 'y';
            try {
                hold();
            } catch (...) {
                ok = 'n';
            }
            (void)!::write(up[1], &ok, 1);
            char c;
            (void)!::read(down[0], &c, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        to_child_ = down[1];
        char c = 'n';
        ready_ = ::read(up[0], &c, 1) == 1 && c == 'y';
        ::close(up[0]);
    }
    ~Holder() {
        ::close(to_child_);  // the child's read ends, it exits and its locks go with it
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    bool ready_ = false;
};

class LockTest : public ::testing::Test {
protected:
    TempDir dir;
    rt::Settings settings;
    std::filesystem::path table = make_table(dir.path(), "t.dbf", schema("A C 3"), {{"a"}, {"b"}});

    // Opens the table in a fresh workspace that lives as long as the test.
    WorkArea& open(OpenMode mode) {
        others.push_back(std::make_unique<Workspace>(settings));
        return others.back()->use(table, "t", mode);
    }
    std::vector<std::unique_ptr<Workspace>> others;
};

TEST_F(LockTest, ExclusiveOpenFailsWhileAnybodyHoldsTheTable) {
    const OpenMode exclusive{}, shared{true, false}, readonly{true, true};
    struct Case {
        const char* what;
        OpenMode held, wanted;
        bool succeeds;
    };
    const Case cases[] = {
        {"shared then exclusive", shared, exclusive, false},
        {"exclusive then shared", exclusive, shared, false},
        {"exclusive then exclusive", exclusive, exclusive, false},
        {"read-only then exclusive", readonly, exclusive, false},
        {"shared then shared", shared, shared, true},
        {"shared then read-only", shared, readonly, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool in_child : {true, false}) {
            SCOPED_TRACE(in_child ? "another process" : "this process");
            auto attempt = [&]() {
                Workspace ws(settings);
                try {
                    ws.use(table, "t", c.wanted);
                    return true;
                } catch (const rt::RuntimeError& e) {
                    EXPECT_EQ(e.genCode, rt::kGenOpen);
                    return false;
                }
            };
            if (in_child) {
                Holder h([&] {
                    static Workspace* ws = new Workspace(settings);  // lives until the child exits
                    ws->use(table, "t", c.held);
                });
                ASSERT_TRUE(h.ready());
                EXPECT_EQ(attempt(), c.succeeds);
            } else {
                Workspace holder(settings);
                holder.use(table, "t", c.held);
                EXPECT_EQ(attempt(), c.succeeds);
            }
        }
    }
    Workspace ws(settings);
    EXPECT_NO_THROW(ws.use(table, "t"));  // free again once every holder is gone
}

TEST_F(LockTest, RecordLockFailsWhileAnotherHoldsThatRecord) {
    Holder h([&] {
        static Workspace* ws = new Workspace(settings);
        WorkArea& a = ws->use(table, "t", OpenMode{true, false});
        a.go_to(1);
        if (!a.rlock()) throw std::runtime_error("lock");
    });
    ASSERT_TRUE(h.ready());
    WorkArea& a = open(OpenMode{true, false});
    a.go_to(1);
    EXPECT_FALSE(a.rlock());
    EXPECT_FALSE(a.flock());
    a.go_to(2);
    EXPECT_TRUE(a.rlock());
    EXPECT_FALSE(a.rlock(0u));
    a.go_to(9);
    EXPECT_FALSE(a.rlock());  // the blank record at the end cannot be locked

    // And between two opens in this process.
    WorkArea& b = open(OpenMode{true, false});
    b.go_to(2);
    EXPECT_FALSE(b.rlock());
    a.unlock();
    EXPECT_TRUE(b.rlock());
}

TEST_F(LockTest, SharedAppendReportsAnotherUserWhenItCannotLock) {
    {
        Holder h([&] {
            static Workspace* ws = new Workspace(settings);
            WorkArea& a = ws->use(table, "t", OpenMode{true, false});
            if (!a.flock()) throw std::runtime_error("flock");
        });
        ASSERT_TRUE(h.ready());
        WorkArea& a = open(OpenMode{true, false});
        EXPECT_FALSE(a.append_blank());
        EXPECT_TRUE(a.neterr());
        EXPECT_EQ(a.reccount(), 2u);
    }
    // Once the other user is gone the append goes through, and both openers see the new record.
    WorkArea& a = others.back()->select("t");
    ASSERT_TRUE(a.append_blank());
    EXPECT_FALSE(a.neterr());
    a.put("A", rt::Value("new"));
    a.commit();
    WorkArea& b = open(OpenMode{true, false});
    b.go_bottom();
    EXPECT_EQ(b.recno(), 3u);
    EXPECT_EQ(b.value("A"), rt::Value("new"));
    b.go_to(3);
    EXPECT_FALSE(b.rlock());  // the appender holds its new record
}

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A host that keeps no locks (ENOLCK, as some network mounts answer) fails the lock that guards an
// operation: the operation raises the lock error, naming the file, before it writes anything, and
// makes no file.
TEST(HostWithoutLocks, TheOperationRaisesTheLockErrorBeforeWritingAnything) {
    using Step = std::function<void(Workspace&, const std::filesystem::path& dir)>;
    struct Case {
        const char* label;
        Step before;      // with locks working
        long failing;     // the lock that fails first, counted from the end of `before`
        Step operation;
        const char* file;
        int gen;
        const char* description;
    };
    const auto shared_on_record_1 = [](Workspace& ws, const std::filesystem::path& dir) {
        WorkArea& a = ws.use(dir / "t.dbf", "t", OpenMode{.shared = true});
        a.ord_list_add(dir / "t.cdx");
        a.ord_set_focus("NAME");
        a.go_to(1);
        ASSERT_TRUE(a.rlock());
    };
    const Step nothing = [](Workspace&, const std::filesystem::path&) {};
    const Case cases[] = {
        {"a key changed in a shared index", shared_on_record_1, 1,
         [](Workspace& ws, const std::filesystem::path&) {
             WorkArea& a = ws.select("t");
             a.put("NAME", rt::Value("c"));
             a.commit();
         },
         "t.cdx", rt::kGenLock, "Cannot lock index file"},
        {"a seek in a shared index", shared_on_record_1, 1,
         [](Workspace& ws, const std::filesystem::path&) { ws.select("t").seek(rt::Value("a")); }, "t.cdx",
         rt::kGenLock, "Cannot lock index file"},
        {"a memo placed at the end of a shared memo file", shared_on_record_1, 1,
         [](Workspace& ws, const std::filesystem::path&) {
             WorkArea& a = ws.select("t");
             a.put("OPIS", rt::Value(std::string(200, 'm')));
             a.commit();
         },
         "t.fpt", rt::kGenLock, "Lock error: memo file"},
        {"an index opened beside others", nothing, 3,  // after the table's and its memo file's
         [](Workspace& ws, const std::filesystem::path& dir) {
             ws.use(dir / "t.dbf", "t", OpenMode{.shared = true}).ord_list_add(dir / "t.cdx");
         },
         "t.cdx", rt::kGenLock, "Cannot lock index file"},
        // A host without locks is not another user: the open must not say the table is in use.
        {"a table opened shared", nothing, 1,
         [](Workspace& ws, const std::filesystem::path& dir) { ws.use(dir / "t.dbf", "t", OpenMode{.shared = true}); },
         "t.dbf", rt::kGenLock, "Lock error"},
        {"a table opened exclusively", nothing, 1,
         [](Workspace& ws, const std::filesystem::path& dir) { ws.use(dir / "t.dbf", "t", OpenMode{}); }, "t.dbf",
         rt::kGenLock, "Lock error"},
        {"a memo file opened beside others", nothing, 2,  // after the table's
         [](Workspace& ws, const std::filesystem::path& dir) { ws.use(dir / "t.dbf", "t", OpenMode{.shared = true}); },
         "t.fpt", rt::kGenLock, "Lock error: memo file"},
        {"a table created", nothing, 1,
         [](Workspace&, const std::filesystem::path& dir) { DbfFile::create(dir / "n.dbf", schema("KOD C 2; OPIS M")); },
         "n.dbf", rt::kGenLock, "Lock error"},
        {"a table created over an old one", nothing, 1,
         [](Workspace&, const std::filesystem::path& dir) { DbfFile::create(dir / "t.dbf", schema("KOD C 2")); },
         "t.dbf", rt::kGenLock, "Lock error"},
        {"an index created", nothing, 1,
         [](Workspace&, const std::filesystem::path& dir) { CdxFile::create(dir / "n.cdx", text::polish_collation()); },
         "n.cdx", rt::kGenLock, "Cannot lock index file"},
        {"an index created over an old one", nothing, 1,
         [](Workspace&, const std::filesystem::path& dir) { CdxFile::create(dir / "t.cdx", text::polish_collation()); },
         "t.cdx", rt::kGenLock, "Cannot lock index file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; OPIS M"), {{"b", "memo b"}, {"a", "memo a"}});
        rt::Settings settings;
        {
            Workspace ws(settings);
            ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
        }
        std::map<std::string, std::string> before;
        for (const char* name : {"t.dbf", "t.fpt", "t.cdx"}) before[name] = bytes_of(dir / name);
        {
            Workspace ws(settings);
            c.before(ws, dir.path());
            fs::FaultScope faults;
            fs::fail_nth(fs::Op::Lock, c.failing, ENOLCK, 1000);
            try {
                c.operation(ws, dir.path());
                ADD_FAILURE() << "went on without its lock";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.description, c.description);
                EXPECT_EQ(e.genCode, c.gen);
                EXPECT_EQ(e.osCode, ENOLCK);
                EXPECT_EQ(e.filename, (dir / c.file).string());
            }
            for (const auto& [name, bytes] : before) EXPECT_EQ(bytes_of(dir / name), bytes) << name;
            EXPECT_FALSE(std::filesystem::exists(dir / "n.dbf"));
            EXPECT_FALSE(std::filesystem::exists(dir / "n.fpt"));
            EXPECT_FALSE(std::filesystem::exists(dir / "n.cdx"));
        }
        for (const auto& [name, bytes] : before) EXPECT_EQ(bytes_of(dir / name), bytes) << name;
        // With locks back the table reads as before.
        const std::vector<testkit::tables::Row> want = {{rt::Value("b       "), rt::Value("memo b")},
                                                        {rt::Value("a       "), rt::Value("memo a")}};
        EXPECT_EQ(testkit::tables::read_rows(dbf), want);
    }
}

}  // namespace
}  // namespace qrv::table
