#include "lib/engine/retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "testkit/company/sandbox.h"

namespace qrv {
namespace {

using testkit::company::Sandbox;

struct RetryCase {
    const char* what;
    Retry rule;
    int succeeds_at;  // 0: never
    bool result;
    int attempts_made;
    std::vector<int> pauses;
};

TEST(Retry, AttemptsAndPausesAsTheRuleSays) {
    const RetryCase cases[] = {
        {"first attempt succeeds: no pause", {10, 5}, 1, true, 1, {}},
        {"third succeeds: a pause after each failure", {10, 5}, 3, true, 3, {5, 5}},
        {"all fail: a pause after the last one too", {3, 10}, 0, false, 3, {10, 10, 10}},
        {"all fail, no pause after the last", {3, 5, false}, 0, false, 3, {5, 5}},
        {"no pause at all", {4}, 0, false, 4, {}},
        {"the last attempt succeeds", {2, 7, false}, 2, true, 2, {7}},
    };
    for (const auto& c : cases) {
        Sandbox b;
        int made = 0;
        const bool ok = retry(b.session, c.rule, [&](int attempt) {
            EXPECT_EQ(attempt, made + 1) << c.what;
            ++made;
            return attempt == c.succeeds_at;
        });
        EXPECT_EQ(ok, c.result) << c.what;
        EXPECT_EQ(made, c.attempts_made) << c.what;
        EXPECT_EQ(b.pauser.pauses, c.pauses) << c.what;
    }
}

TEST(Retry, ARunTimeErrorFailsTheAttemptUnderTheTrap) {
    Sandbox b;
    int made = 0;
    EXPECT_TRUE(retry_trapped(b.session, {5, 2}, [&] {
        if (++made < 3) throw rt::RuntimeError("held", rt::kGenOpen);
    }));
    EXPECT_EQ(made, 3);
    EXPECT_EQ(b.pauser.pauses, (std::vector<int>{2, 2}));

    made = 0;
    EXPECT_FALSE(retry_trapped(b.session, {2}, [&] { return ++made > 5; }));
    EXPECT_EQ(made, 2);

    // Only the run-time errors of the system are trapped; anything else is a fault of the program.
    EXPECT_THROW(retry_trapped(b.session, {3}, [] { throw std::logic_error("bug"); }), std::logic_error);
}

}  // namespace
}  // namespace qrv
