// A table just closed may still be held for a moment: its open's locks go only with the last
// reference to that open, and a process listing this one's open files holds one a little longer.
// A child that keeps an inherited descriptor of the table plays that process exactly: it holds the
// parent's open (and its locks) until the parent's first pause lets it go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/file_handle.h"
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

// No test of this program waits for real while a table is held: those that look at the wait put
// their own pauser in.
class NoRealInUseWaits : public ::testing::Environment {
public:
    void SetUp() override { scope_ = std::make_unique<io::InUsePauser>(pauser_); }
    void TearDown() override { scope_.reset(); }

private:
    rt::RecordingPauser pauser_;
    std::unique_ptr<io::InUsePauser> scope_;
};
[[maybe_unused]] ::testing::Environment* const no_real_waits =
    ::testing::AddGlobalTestEnvironment(new NoRealInUseWaits);

// A child that keeps every descriptor this process has now (the table's opens among them) until
// it is let go; let go and reaped, its references are gone.
class InheritedHandles {
public:
    InheritedHandles() {
        if (::pipe(go_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char c;
            (void)!::read(go_[0], &c, 1);
            ::_exit(0);
        }
    }
    ~InheritedHandles() {
        let_go();
        ::close(go_[0]);
        ::close(go_[1]);
    }
    bool holding() const { return pid_ > 0; }
    void let_go() {
        if (pid_ <= 0) return;
        const char c = 'g';
        (void)!::write(go_[1], &c, 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Records the pauses; the first one lets the child go.
class LetGoAtFirstPause : public rt::Pauser {
public:
    explicit LetGoAtFirstPause(InheritedHandles& child) : child_(child) {}
    std::vector<int> pauses;
    void sleep_hundredths(int n) override {
        pauses.push_back(n);
        child_.let_go();
    }

private:
    InheritedHandles& child_;
};

// A table of two records with a memo field and a tag on NAME.
std::filesystem::path memo_table(const TempDir& dir) {
    const auto dbf = make_table(dir.path(), "t.dbf", schema("NAME C 8; OPIS M"), {{"b", "memo b"}, {"a", "memo a"}});
    rt::Settings settings;
    Workspace ws(settings);
    ws.use(dbf, "t").ord_create(dir / "t.cdx", "NAME", "NAME");
    return dbf;
}

// What the program does with a table right after it closed it.
struct After {
    const char* label;
    std::function<void(const std::filesystem::path& dir, fs::FileSystem& files)> run;
};

const After kAfterClose[] = {
    {"reopened exclusively",
     [](const std::filesystem::path& dir, fs::FileSystem&) {
         rt::Settings settings;
         Workspace ws(settings);
         WorkArea& a = ws.use(dir / "t.dbf", "t");
         a.ord_list_add(dir / "t.cdx");
         a.ord_set_focus("NAME");
         a.go_top();
         EXPECT_EQ(a.value("OPIS"), rt::Value("memo a"));
     }},
    {"reopened shared",
     [](const std::filesystem::path& dir, fs::FileSystem&) {
         rt::Settings settings;
         Workspace ws(settings);
         EXPECT_EQ(ws.use(dir / "t.dbf", "t", OpenMode{.shared = true}).value("OPIS"), rt::Value("memo b"));
     }},
    {"table written anew",
     [](const std::filesystem::path& dir, fs::FileSystem&) { DbfFile::create(dir / "t.dbf", schema("KOD C 2")); }},
    {"index written anew",
     [](const std::filesystem::path& dir, fs::FileSystem&) {
         CdxFile::create(dir / "t.cdx", text::polish_collation());
     }},
    {"table renamed",
     [](const std::filesystem::path& dir, fs::FileSystem& files) {
         EXPECT_TRUE(files.rename("C:\\t.dbf", "C:\\u.dbf")) << files.last_error();
         EXPECT_TRUE(std::filesystem::exists(dir / "u.dbf"));
     }},
};

TEST(InUseWait, TableJustClosedIsTakenOnceTheLastReferenceGoes) {
    for (const auto& kind : {OpenMode{}, OpenMode{.shared = true}}) {
        for (const After& after : kAfterClose) {
            SCOPED_TRACE(std::string(after.label) + (kind.shared ? ", held shared" : ", held exclusively"));
            TempDir dir;
            memo_table(dir);
            fs::FileSystem files({{'C', dir.path().string()}}, dir.path().string());
            rt::Settings settings;
            auto ws = std::make_unique<Workspace>(settings);
            ws->use(dir / "t.dbf", "t", kind).ord_list_add(dir / "t.cdx");
            InheritedHandles child;
            ASSERT_TRUE(child.holding());
            ws.reset();  // closed here; the child's references keep the opens' locks

            LetGoAtFirstPause pauser(child);
            io::InUsePauser seam(pauser);
            try {
                after.run(dir.path(), files);
            } catch (const rt::RuntimeError& e) {
                ADD_FAILURE() << e.description << " (" << e.filename << ")";
            }
            // A shared hold keeps only read locks, which a shared reopen passes at once.
            const bool waited = !(kind.shared && std::string(after.label) == "reopened shared");
            EXPECT_EQ(pauser.pauses, waited ? std::vector<int>{1} : std::vector<int>{});
        }
    }
}

// Somebody who really works with the table holds it through the whole wait: the table is in use as
// before, after four pauses of 0.15 s in all; an erase, which its callers repeat, does not wait.
TEST(InUseWait, TableHeldThroughTheWholeWaitIsStillInUse) {
    struct Refusal {
        const char* label;
        std::function<void(const std::filesystem::path& dir, fs::FileSystem& files)> run;
        std::vector<int> pauses;
        long locks;  // locks tried: one, and one more after each pause
    };
    const auto raises = [](const std::function<void()>& f, const std::string& description, int gen, int os) {
        try {
            f();
            ADD_FAILURE() << "not refused";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.description, description);
            EXPECT_EQ(e.genCode, gen);
            EXPECT_EQ(e.osCode, os);
        }
    };
    const std::vector<int> wait{1, 2, 4, 8};
    const Refusal refusals[] = {
        {"exclusive open",
         [&](const std::filesystem::path& dir, fs::FileSystem&) {
             rt::Settings settings;
             Workspace ws(settings);
             raises([&] { ws.use(dir / "t.dbf", "t"); }, "Open error: table in use", rt::kGenOpen, EAGAIN);
             EXPECT_EQ(ws.current(), nullptr);
         },
         wait, 5},
        {"table written anew",
         [&](const std::filesystem::path& dir, fs::FileSystem&) {
             raises([&] { DbfFile::create(dir / "t.dbf", schema("KOD C 2")); }, "Create error: file in use",
                    rt::kGenCreate, EBUSY);
         },
         wait, 5},
        {"rename",
         [](const std::filesystem::path&, fs::FileSystem& files) {
             EXPECT_FALSE(files.rename("C:\\t.dbf", "C:\\u.dbf"));
             EXPECT_EQ(files.last_error(), EBUSY);
         },
         wait, 0},
        {"erase",
         [](const std::filesystem::path&, fs::FileSystem& files) {
             EXPECT_FALSE(files.erase("C:\\t.dbf"));
             EXPECT_EQ(files.last_error(), EBUSY);
         },
         {}, 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.label);
        TempDir dir;
        memo_table(dir);
        fs::FileSystem files({{'C', dir.path().string()}}, dir.path().string());
        rt::Settings settings;
        Workspace holder(settings);
        holder.use(dir / "t.dbf", "t", OpenMode{.shared = true});
        InheritedHandles child;  // also holds the holder's open, and never lets go meanwhile
        ASSERT_TRUE(child.holding());
        rt::RecordingPauser pauser;
        io::InUsePauser seam(pauser);
        fs::FaultScope faults;
        fs::reset_faults();
        r.run(dir.path(), files);
        EXPECT_EQ(pauser.pauses, r.pauses);
        EXPECT_EQ(fs::operations_seen(fs::Op::Lock), r.locks);
        EXPECT_TRUE(std::filesystem::exists(dir / "t.dbf"));
    }
}

}  // namespace
}  // namespace qrv::table
