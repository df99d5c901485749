#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "access_fixture.h"
#include "lib/tables/fields.h"
#include "nic_fake_pump.h"

namespace {

namespace lib = qrv::lib;
using qrv::testing_support::AccessFixture;
using qrv::testing_support::esc_key;
using qrv::testing_support::FakePump;

// A run whose pauses and tones are recorded, with a queue of window events.
class LockFixture : public AccessFixture {
protected:
    qrv::rt::RecordingPauser pauser;
    qrv::rt::RecordingTone tone;
    FakePump pump;

    LockFixture() {
        s.pauser = &pauser;
        s.tone = &tone;
        s.events = &pump;
    }
    // Two shared openers of wersja: "inny" stands for the other user, "wer" is current.
    qrv::table::WorkArea& other_user() {
        EXPECT_TRUE(lib::S_OTWORZ(s, folder, "wersja", "inny"));
        qrv::table::WorkArea& other = *s.workspace.current();
        EXPECT_TRUE(lib::S_OTWORZ(s, folder, "wersja", "wer"));
        return other;
    }
};

// ---- REK_LOCK ----------------------------------------------------------------------------------

struct LockCase {
    const char* name;
    std::optional<int> asked;
    int attempts;
};

class RekLockTest : public LockFixture, public ::testing::WithParamInterface<LockCase> {};

TEST_P(RekLockTest, PausesAfterEveryFailure) {
    const LockCase& c = GetParam();
    other_user().rlock(1);
    EXPECT_FALSE(lib::REK_LOCK(s, c.asked));
    EXPECT_EQ(pauser.pauses, std::vector<int>(c.attempts, 5));
}

INSTANTIATE_TEST_SUITE_P(Cases, RekLockTest,
                         ::testing::Values(LockCase{"default_ten", std::nullopt, 10}, LockCase{"zero_makes_one", 0, 1},
                                           LockCase{"negative_makes_one", -3, 1}, LockCase{"one", 1, 1},
                                           LockCase{"seven", 7, 7}, LockCase{"twenty", 20, 20},
                                           LockCase{"fifty_makes_twenty", 50, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockFixture, RekLockTakesAFreeRecordAtOnce) {
    qrv::table::WorkArea& other = other_user();
    other.rlock(2);  // another record: no conflict
    EXPECT_TRUE(lib::REK_LOCK(s));
    EXPECT_TRUE(pauser.pauses.empty());
    EXPECT_FALSE(other.rlock(1));  // now held by "wer"
}

// ---- REK_ADD -----------------------------------------------------------------------------------

struct AddCase {
    const char* name;
    std::optional<int> asked;
    std::vector<qrv::rt::Event> events;  // code 0 ends one NIC's draining
    int fetches;                         // events asked of the queue by NIC, empty answers included
    int pauses;
};

class RekAddTest : public LockFixture, public ::testing::WithParamInterface<AddCase> {};

TEST_P(RekAddTest, ToneThenPumpAndPause) {
    const AddCase& c = GetParam();
    other_user().flock();
    pump.queue.assign(c.events.begin(), c.events.end());
    const auto before = s.workspace.current()->reccount();

    EXPECT_FALSE(lib::REK_ADD(s, c.asked));

    EXPECT_EQ(s.workspace.current()->neterr(), c.asked != 0);
    EXPECT_EQ(s.workspace.current()->reccount(), before);
    ASSERT_EQ(tone.calls.size(), c.asked == 0 ? 0u : 1u);
    if (!tone.calls.empty()) {
        EXPECT_EQ(tone.calls[0].frequency, 5000);
        EXPECT_EQ(tone.calls[0].duration, 0.2);
    }
    EXPECT_EQ(pauser.pauses, std::vector<int>(c.pauses, 1));
    EXPECT_EQ(pump.timeouts.size(), static_cast<std::size_t>(c.fetches));
}

const qrv::rt::Event kNone{};

INSTANTIATE_TEST_SUITE_P(
    Cases, RekAddTest,
    ::testing::Values(AddCase{"none_asked", 0, {}, 0, 0},
                      AddCase{"one_attempt_tone_only", 1, {}, 0, 0},
                      AddCase{"three_attempts", 3, {}, 2, 2},
                      AddCase{"default_five_hundred", std::nullopt, {}, 499, 499},
                      // Esc found by the third pump: two pauses were made, none after it.
                      AddCase{"esc_gives_up", std::nullopt, {kNone, kNone, esc_key()}, 4, 2},
                      AddCase{"esc_after_other_events", 10, {{5, 0, 0, nullptr}, esc_key()}, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockFixture, RekAddAppendsAtOnceWhenFree) {
    other_user();
    const auto before = s.workspace.current()->reccount();
    EXPECT_TRUE(lib::REK_ADD(s));
    EXPECT_EQ(s.workspace.current()->reccount(), before + 1);
    EXPECT_TRUE(tone.calls.empty());
    EXPECT_TRUE(pauser.pauses.empty());
    EXPECT_TRUE(pump.timeouts.empty());
}

// ---- another process holds the table ------------------------------------------------------------

// Runs hold() in a child process over its own work areas, and body() in this one while the child
// keeps what it took; the child ends when body() is done.
void with_child_holding(const std::function<void(qrv::table::Workspace&)>& hold, const std::function<void()>& body) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        int rc = 0;
        try {
            qrv::rt::Settings settings;
            qrv::table::Workspace ws(settings);
            hold(ws);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) rc = 2;
            ::read(done[0], &c, 1);  // returns when the parent closes its end
        } catch (...) {
            rc = 1;
        }
        ::_exit(rc);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child could not take the table";
    body();
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LockFixture, AnotherProcessHoldsTheTable) {
    auto dbf = dir / "wersja.dbf";
    with_child_holding([&](qrv::table::Workspace& ws) { ws.use(dbf, "w"); },
                       [&] {
                           EXPECT_FALSE(lib::OTWORZ(s, folder, "wersja", "wer"));
                           EXPECT_FALSE(lib::S_OTWORZ(s, folder, "wersja", "wer"));
                           EXPECT_TRUE(s.workspace.aliases().empty());
                       });
    EXPECT_TRUE(lib::OTWORZ(s, folder, "wersja", "wer"));  // free again once the child is gone
}

TEST_F(LockFixture, AnotherProcessLocksRecordAndFile) {
    auto dbf = dir / "wersja.dbf";
    with_child_holding([&](qrv::table::Workspace& ws) { ws.use(dbf, "w", {.shared = true}).rlock(1); },
                       [&] {
                           ASSERT_TRUE(lib::S_OTWORZ(s, folder, "wersja", "wer"));
                           EXPECT_FALSE(lib::REK_LOCK(s, 2));
                           s.workspace.current()->go_to(2);
                           EXPECT_TRUE(lib::REK_LOCK(s, 2));
                       });
    EXPECT_EQ(pauser.pauses, (std::vector<int>{5, 5}));
    s.workspace.close_all();
    with_child_holding([&](qrv::table::Workspace& ws) { ws.use(dbf, "w", {.shared = true}).flock(); },
                       [&] {
                           ASSERT_TRUE(lib::S_OTWORZ(s, folder, "wersja", "wer"));
                           EXPECT_FALSE(lib::REK_ADD(s, 3));
                           EXPECT_TRUE(s.workspace.current()->neterr());
                       });
    EXPECT_EQ(tone.calls.size(), 1u);
}

// LBCREATE over a table that another process holds: its deletions are refused, and so must be the
// creation after them, which cut the holder's file from under it (the holder then read damage).
// False, and every byte of the table as it was; once the holder is gone it goes through.
TEST_F(LockFixture, LbcreateOverATableAnotherProcessHoldsFailsAndKeepsIt) {
    const auto dbf = dir / "wersja.dbf";
    const auto bytes = [&] {
        std::ifstream in(dbf, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "held shared" : "held exclusively");
        with_child_holding([&](qrv::table::Workspace& ws) { ws.use(dbf, "w", {.shared = shared}); },
                           [&] {
                               EXPECT_FALSE(lib::LBCREATE(s, folder + "wersja.dbf", qrv::testkit::tables::schema("KOD C 2")));
                               EXPECT_EQ(bytes(), before);
                           });
    }
    const std::vector<qrv::testkit::tables::Row> rows = {{qrv::rt::Value("c    ")}, {qrv::rt::Value("a    ")},
                                                         {qrv::rt::Value("b    ")}};
    EXPECT_EQ(qrv::testkit::tables::read_rows(dbf), rows);
    EXPECT_TRUE(lib::LBCREATE(s, folder + "wersja.dbf", qrv::testkit::tables::schema("KOD C 2")));
    EXPECT_TRUE(qrv::testkit::tables::read_rows(dbf).empty());
}

}  // namespace
