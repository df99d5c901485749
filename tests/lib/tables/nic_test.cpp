#include <gtest/gtest.h>

#include "lib/tables/table_access.h"
#include "nic_fake_pump.h"

using qrv::testing_support::esc_key;
using qrv::testing_support::FakePump;

namespace {

int target_a = 0, target_b = 0;

struct NicCase {
    const char* name;
    std::vector<qrv::rt::Event> queued;
    bool esc;
    std::vector<long> dispatched_p1;  // first parameter of each event handed on, in order
};

class NicTest : public ::testing::TestWithParam<NicCase> {};

TEST_P(NicTest, DrainsQueueAndReportsEsc) {
    const NicCase& c = GetParam();
    FakePump pump;
    pump.queue.assign(c.queued.begin(), c.queued.end());
    qrv::Session s;
    s.events = &pump;

    EXPECT_EQ(qrv::lib::NIC(s), c.esc);

    EXPECT_TRUE(pump.queue.empty());
    // One fetch per event plus the empty one that ends the loop, each waiting 0.01 s at most.
    EXPECT_EQ(pump.timeouts, std::vector<int>(c.queued.size() + 1, 1));
    std::vector<long> got;
    for (const auto& e : pump.dispatched) {
        EXPECT_NE(e.target, nullptr);
        got.push_back(e.p1);
    }
    EXPECT_EQ(got, c.dispatched_p1);
}

constexpr int kKey = qrv::rt::kEventKeyboard;
constexpr int kOther = 7;

INSTANTIATE_TEST_SUITE_P(
    Cases, NicTest,
    ::testing::Values(
        NicCase{"empty", {}, false, {}},
        NicCase{"esc_alone", {esc_key(&target_a)}, true, {}},
        NicCase{"other_key_dispatched", {{kKey, 65, 0, &target_a}}, false, {65}},
        NicCase{"first_esc_kept_later_esc_dispatched",
                {esc_key(&target_a), {kOther, 1, 0, &target_b}, esc_key(&target_b)},
                true,
                {1, 27}},
        NicCase{"esc_after_other_events", {{kOther, 1, 0, &target_a}, esc_key(&target_b)}, true, {1, 27}},
        NicCase{"events_without_target_never_dispatched",
                {{kOther, 1, 0, nullptr}, {kOther, 2, 0, &target_a}, esc_key(nullptr)},
                true,
                {2}},
        NicCase{"key_other_than_esc_and_esc_code_of_other_event",
                {{kKey, 13, 0, &target_a}, {kOther, 27, 0, &target_a}},
                false,
                {13, 27}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Nic, NoWindowSystemYetGivesFalse) {
    qrv::Session s;
    EXPECT_FALSE(qrv::lib::NIC(s));
}

}  // namespace
