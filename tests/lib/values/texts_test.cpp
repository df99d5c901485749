#include <gtest/gtest.h>

#include "lib/values/texts.h"
#include "platform/text/literal.h"

using namespace qrv::lib;
using namespace qrv::literals;

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

TEST(Texts, SpacesAndDigits) {
    EXPECT_EQ(USUN_SPACJE("  Jan   Kowalski    z  Gdyni "), "Jan Kowalski z Gdyni");
    EXPECT_EQ(USUN_SPACJE(""), "");
    EXPECT_EQ(USUN_SPACJE("a\t\tb"), "a\t\tb");  // TABs are ordinary characters
    EXPECT_EQ(ONLY_NUM("PL 526-104-08-28"), "5261040828");
    EXPECT_EQ(ONLY_NUM("brak"), "");
}

TEST(Texts, TokenAtAPosition) {
    const struct {
        const char* list;
        int n;
        const char* out;
    } cases[] = {
        {"ab| cd |ef", 2, " cd "}, {"ab| cd |ef", 4, ""}, {"ab||ef|", 2, ""},   {"ab||ef|", 3, "ef"},
        {"abc   ", 1, "abc"},      {"", 1, ""},           {"ab|cd", 2, "cd"},    {" x |", 1, " x "},
    };
    for (const auto& c : cases) EXPECT_EQ(TOKEN(c.list, c.n), std::optional<std::string>(c.out)) << c.list << " @" << c.n;
    EXPECT_EQ(TOKEN("ab|cd", 0), std::nullopt);
}

TEST(Texts, TokenListTrimsEveryToken) {
    EXPECT_EQ(TOKEN(" ab | cd |ef"), (std::vector<std::string>{"ab", "cd", "ef"}));
    EXPECT_EQ(TOKEN("a||b|"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(TOKEN("").empty());
    EXPECT_TRUE(TOKEN("   ").empty());
}

TEST(Texts, LetterSet) {
    const std::string l = LITERY();
    ASSERT_EQ(l.size(), 70u);
    EXPECT_EQ(l.substr(0, 26), "qwertyuiopasdfghjklzxcvbnm");
    EXPECT_EQ(l.substr(26, 9), s("ęąśżźćńłó"_pl));
    EXPECT_EQ(l.substr(35), s("QWERTYUIOPASDFGHJKLZXCVBNMĘĄŚŻŹĆŃŁÓ"_pl));
    EXPECT_EQ(LITERY(true), l + "1234567890");
}

TEST(Texts, PolishLettersToPlain) {
    EXPECT_EQ(PL_LTO_("Łódź i Źródło"_pl), "Lodz i Zrodlo");
    EXPECT_EQ(PL_LTO_("Łódź"_pl, true), "LODZ");
    EXPECT_EQ(PL_LTO_("zażółć gęślą jaźń ĄĘĆŃŚ"_pl), "zazolc gesla jazn AECNS");
}

TEST(Texts, CapitalsAtWordStarts) {
    const struct {
        std::string in;
        bool first_only;
        std::string out;
    } cases[] = {
        {s("ANNA MARIA NOWAK-KOWALSKA"), false, s("Anna Maria Nowak-Kowalska")},
        {s("ANNA MARIA NOWAK-KOWALSKA"), true, s("Anna maria nowak-kowalska")},
        {"AB", false, "ab"},
        {"ab--cd", false, "Ab--cd"},
        {"j.k.nowak", false, "J.K.Nowak"},
        {s("  ŁUKASZ   ŻAK  "_pl), false, s("Łukasz Żak"_pl)},
        {"abc-", false, "Abc-"},
    };
    for (const auto& c : cases) EXPECT_EQ(PL_1(c.in, c.first_only), c.out) << c.in;
}

TEST(Texts, DoubledCharacters) {
    EXPECT_EQ(USUN_POWIELONE("  Firma...   X  ", "."), "Firma. X");
    EXPECT_EQ(USUN_POWIELONE("a--b..c", "-."), "a-b.c");
    EXPECT_EQ(USUN_POWIELONE("a--b", ""), "a--b");
}

TEST(Texts, RtfEscapes) {
    const struct {
        std::string in;
        bool keep;
        std::string out;
    } cases[] = {
        {s("{Zażółć}"_pl), false, "\\'7bZa\\'bf\\'f3\\'b3\\'e6\\'7d"},
        {s("{Zażółć}"_pl), true, "{Za\\'bf\\'f3\\'b3\\'e6}"},
        {"   ", false, "   "},
        {"a\r\nb", false, "a \\line b"},
        {"\r\na\r\n", false, "\\line a \\line"},
        {"a\\b", false, "a\\'5cb"},
        {"a\x15" "b", false, "a \\line b"},
        {"a\x15" "b", true, "a\\'a7b"},
        {s(" ĄĆĘŁŃÓŚŹŻ "_pl), false, "\\'a5\\'c6\\'ca\\'a3\\'d1\\'d3\\'8c\\'8f\\'af"},
    };
    for (const auto& c : cases) EXPECT_EQ(PL_RTF(c.in, c.keep), c.out) << c.in;
}

TEST(Texts, Utf8ToOemResolvesReferences) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", s("Zażółć"_pl)},
        {"&#281;", s("ę"_pl)},
        {"&#x0119;&#x0119;", s("ęę"_pl)},
        {"&amp;#281;", s("ę"_pl)},
        {"&#x00a7;", "&#x00a7;"},
        {"&#x00A7; &sect; &#167;", s("§ § §"_pl)},
        {"   ", ""},
        {"a &lt;b&gt; &quot;c&quot; &apos;d&apos; `e`", "a <b> \"c\" 'd' \"e\""},
        {"a&#10;b&#xA;c&#x0a;d", "a b c d"},
        {"&#x0164;&#357;&#x016E;", s("ŤťŮ"_pl)},
        {"&#223;&#x00FC;&#x00dc;", s("ßüÜ"_pl)},
        {"&#xFC;", "&#xFC;"},  // only the four-digit forms are known
    };
    for (const auto& c : cases) EXPECT_EQ(UTF8_TO_OEM(c.in), c.out) << c.in;
}

TEST(Texts, ValReadsTheLeadingNumber) {
    const struct {
        const char* in;
        double out;
    } cases[] = {{"12", 12}, {" 12ab", 12}, {"ab", 0}, {"-3.5", -3.5}, {"1.2.3", 1.2}, {"", 0}, {"  ", 0}};
    for (const auto& c : cases) EXPECT_EQ(VAL(c.in), c.out) << c.in;
}
