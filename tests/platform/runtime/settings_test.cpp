#include "platform/runtime/settings.h"

#include <gtest/gtest.h>

#include "platform/runtime/error.h"

namespace rt = qrv::rt;

namespace {

TEST(Settings, StartOfRunTableTakesEffect) {
    // The settings the start of every run writes, in its order, each with the field it moves.
    rt::Settings s;
    struct Case {
        int number;
        rt::Value value;
        rt::Value before;
        rt::Value after;
    } cases[] = {
        {14, 100, 50, 100},
        {40, "ON", "OFF", "ON"},
        {4, "yyyy.mm.dd", "yy.mm.dd", "yyyy.mm.dd"},
        {3, 0, 2, 0},
        {11, "ON", "OFF", "ON"},
        {1, "ON", "OFF", "ON"},
        {39, "OFF", rt::Value(), "OFF"},  // recorded, no meaning here
        {32, "OFF", "ON", "OFF"},
        {9, "ON", "OFF", "ON"},
        {23, "OFF", "OFF", "OFF"},
        {8, "ON", "ON", "ON"},
        {43, 1, rt::Value(), 1},
        {41, 0, rt::Value(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.set(c.number, c.value), c.before) << c.number;
        EXPECT_EQ(s.get(c.number), c.after) << c.number;
    }
    EXPECT_EQ(s.typeahead, 100);
    EXPECT_TRUE(s.century);
    EXPECT_EQ(s.date_format.pattern, "yyyy.mm.dd");
    EXPECT_EQ(s.decimals, 0);
    EXPECT_TRUE(s.deleted);
    EXPECT_TRUE(s.exact);
    EXPECT_FALSE(s.scoreboard);
    EXPECT_TRUE(s.softseek);
    EXPECT_FALSE(s.printer);
    EXPECT_TRUE(s.exclusive);
}

TEST(Settings, SwitchesTakeOnOffInAnyCaseOrLogicals) {
    struct Case {
        rt::Value value;
        bool on;
    } cases[] = {{"ON", true}, {"on", true}, {"Off", false}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        rt::Settings s;
        s.set(rt::kSetDeleted, c.value);
        EXPECT_EQ(s.deleted, c.on) << c.value.to_text();
    }
}

TEST(Settings, NilQueriesAndBadValuesRaise) {
    rt::Settings s;
    s.exact = true;
    EXPECT_EQ(s.set(rt::kSetExact, rt::Value()), "ON");
    EXPECT_TRUE(s.exact);
    EXPECT_TRUE(s.get(99).is_nil());
    struct Case {
        int number;
        rt::Value value;
    } bad[] = {{rt::kSetExact, "YES"}, {rt::kSetExact, 1}, {rt::kSetDecimals, "2"}, {rt::kSetDateFormat, 4}};
    for (const auto& c : bad) {
        EXPECT_THROW(s.set(c.number, c.value), rt::RuntimeError) << c.number;
    }
    EXPECT_TRUE(s.exact);
    EXPECT_EQ(s.decimals, 2);
}

TEST(Seams, ManualClockRunsAcrossMidnightOnlyWhenTold) {
    rt::ManualClock clock;
    clock.date = rt::Date::from_ymd(2025, 12, 31);
    clock.secs = 86399.5;
    EXPECT_EQ(clock.today(), rt::Date::from_ymd(2025, 12, 31));
    rt::RecordingPauser pauser(&clock);
    pauser.sleep_hundredths(5);
    pauser.sleep_hundredths(100);
    EXPECT_EQ(pauser.pauses, (std::vector<int>{5, 100}));
    EXPECT_EQ(clock.today(), rt::Date::from_ymd(2026, 1, 1));
    EXPECT_NEAR(clock.seconds(), 0.55, 1e-9);
    clock.advance(2 * 86400.0);
    EXPECT_EQ(clock.today(), rt::Date::from_ymd(2026, 1, 3));

    rt::RecordingPauser alone;
    alone.sleep_hundredths(2);
    EXPECT_EQ(alone.pauses, std::vector<int>{2});

    rt::RecordingTone tone;
    tone.tone(440, 1);
    ASSERT_EQ(tone.calls.size(), 1u);
    EXPECT_EQ(tone.calls[0].frequency, 440);
}

}  // namespace
