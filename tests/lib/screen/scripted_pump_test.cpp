#include <gtest/gtest.h>

#include "lib/screen/scripted_ui.h"
#include "testkit/screen/scripted_pump.h"

using namespace qrv;
using qrv::testkit::screen::ScriptedPump;

namespace {

// Fetches until the pump hands out a key; the number of that fetch, 0 when none came in `limit`.
int fetch_of_first_key(ScriptedPump& p, int limit, const std::function<void(int)>& between = {}) {
    for (int i = 1; i <= limit; ++i) {
        if (between) between(i);
        if (p.next(0).code == rt::kEventKeyboard) return i;
    }
    return 0;
}

TEST(ScriptedPump, EscOnAChosenFetch) {
    ScriptedPump p;
    p.key_at_fetch(3);
    EXPECT_EQ(fetch_of_first_key(p, 10), 3);
    ASSERT_EQ(p.handed_out.size(), 1u);
    EXPECT_EQ(p.handed_out[0].p1, rt::kKeyEsc);
    EXPECT_EQ(fetch_of_first_key(p, 10), 0);  // handed out once
    EXPECT_TRUE(p.all_keys_pressed());
    EXPECT_THROW(p.key_at_fetch(0), std::invalid_argument);
}

TEST(ScriptedPump, EscWhileTheFlowShowsAChosenState) {
    ui::ScriptedUi screen;
    auto w = screen.PREPARE_INS({}, "");
    ScriptedPump p;
    p.key_when([&] { return screen.opisy.size() == 2; });
    // A loop over companies writes each one's name before it polls for Esc.
    const int at = fetch_of_first_key(p, 5, [&](int i) { screen.OPISY(*w, "Firma " + std::to_string(i)); });
    EXPECT_EQ(at, 2);
    EXPECT_EQ(p.timeouts, (std::vector<int>{0, 0}));
}

TEST(ScriptedPump, PressesThatHoldTogetherComeOnePerFetchInOrder) {
    ScriptedPump p;
    p.key_when([] { return true; }, 'A').key_when([] { return true; });
    EXPECT_EQ(p.next(1).p1, 'A');
    EXPECT_EQ(p.next(1).p1, rt::kKeyEsc);
    EXPECT_EQ(p.next(1).code, 0);
}

}  // namespace
