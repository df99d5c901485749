#include "platform/runtime/value.h"

#include <gtest/gtest.h>

#include "platform/runtime/error.h"

namespace rt = qrv::rt;

namespace {

TEST(Value, TypeLettersAndText) {
    struct Case {
        rt::Value v;
        char letter;
        std::string text;
    } cases[] = {
        {rt::Value(), 'U', "NIL"},
        {rt::Value(nullptr), 'U', "NIL"},
        {rt::Value("abc"), 'C', "abc"},
        {rt::Value(std::string("B\x88\xA5" "d")), 'C', "B\x88\xA5" "d"},  // 852 bytes as they are
        {rt::Value(""), 'C', ""},
        {rt::Value(12), 'N', "12"},
        {rt::Value(-2.5), 'N', "-2.5"},
        {rt::Value(0.1), 'N', "0.1"},
        {rt::Value(-0.0), 'N', "0"},
        {rt::Value(81166.78), 'N', "81166.78"},
        {rt::Value(1e20), 'N', "100000000000000000000"},
        {rt::Value(1e-7), 'N', "0.0000001"},
        {rt::Value(5000000000LL), 'N', "5000000000"},
        {rt::Value(rt::Date::from_ymd(2026, 1, 2)), 'D', "2026.01.02"},
        {rt::Value(rt::Date()), 'D', "          "},
        {rt::Value(true), 'L', ".T."},
        {rt::Value(false), 'L', ".F."},
        {rt::Value(rt::Array{1, "a"}), 'A', "{...}"},
        {rt::Value(rt::Block{"{|| x }"}), 'B', "{||...}"},
        {rt::Value(rt::Object{"XbpReg"}), 'O', "XbpReg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.type_letter(), c.letter) << c.text;
        EXPECT_EQ(c.v.to_text(), c.text);
    }
}

TEST(Value, AccessorsOfAnotherTypeRaiseArgumentErrors) {
    rt::Value n(1), s("x"), nil;
    EXPECT_EQ(n.num(), 1.0);
    EXPECT_EQ(s.str(), "x");
    auto check = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.genCode, rt::kGenArgument);
        }
    };
    check([&] { (void)n.str(); });
    check([&] { (void)s.num(); });
    check([&] { (void)nil.date(); });
    check([&] { (void)n.logical(); });
    check([&] { (void)s.array(); });
    check([&] { (void)n.class_name(); });
}

TEST(Value, EqualityByTypeAndContent) {
    struct Case {
        rt::Value a, b;
        bool equal;
    } cases[] = {
        {1, 1.0, true},
        {1, "1", false},
        {"a", "a", true},
        {"a", "a ", false},
        {rt::Value(), rt::Value(), true},
        {rt::Array{1, "x"}, rt::Array{1, "x"}, true},
        {rt::Array{1, "x"}, rt::Array{1}, false},
        {rt::Date::from_ymd(2026, 1, 1), rt::Date::from_ymd(2026, 1, 1), true},
        {rt::Date(), rt::Date::from_ymd(2026, 1, 1), false},
        {rt::Object{"A"}, rt::Object{"A"}, true},
        {true, 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.to_text() << " / " << c.b.to_text();
}

TEST(Value, ArraysAreSharedLikeTheRuntimes) {
    rt::Value a(rt::Array{1});
    rt::Value b = a;  // the same array, as an assignment in the runtime gives
    b.array().push_back(2);
    EXPECT_EQ(a.array().size(), 2u);
}

TEST(RuntimeError, CarriesEveryMemberOfTheErrorObject) {
    rt::RuntimeError e("Open error", rt::kGenOpen, "C:\\a.dbf", "DBUSEAREA");
    EXPECT_STREQ(e.what(), "Open error: C:\\a.dbf");
    EXPECT_EQ(e.description, "Open error");
    EXPECT_EQ(e.filename, "C:\\a.dbf");
    EXPECT_EQ(e.genCode, rt::kGenOpen);
    EXPECT_EQ(e.operation, "DBUSEAREA");
    EXPECT_TRUE(e.args.is_nil());
    EXPECT_TRUE(e.cargo.is_nil());
    EXPECT_FALSE(e.canDefault);
    EXPECT_FALSE(e.canSubstitute);
    EXPECT_EQ(e.osCode, 0);
    EXPECT_EQ(e.severity, rt::kSeverityError);
    EXPECT_EQ(e.subCode, 0);
    EXPECT_EQ(e.subSystem, "BASE");
    EXPECT_STREQ(rt::RuntimeError("no file").what(), "no file");
}

}  // namespace
