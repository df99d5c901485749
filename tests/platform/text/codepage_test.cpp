#include "platform/text/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/text/literal.h"

using namespace qrv::literals;
namespace text = qrv::text;

namespace {

// One conversion through glibc's iconv; nullopt when iconv refuses the input.
std::optional<std::string> through_iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string src = in;
    char out[16] = {};
    char* inp = src.data();
    std::size_t inleft = src.size();
    char* outp = out;
    std::size_t outleft = sizeof out;
    std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || inleft != 0) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(outp - out));
}

struct Page {
    const char* iconv_name;
    std::string (*to_utf8)(std::string_view);
    std::string (*from_utf8)(std::string_view);
    std::initializer_list<int> unassigned;  // bytes iconv has no character for
};

const Page kPages[] = {
    {"CP852", text::cp852_to_utf8, text::utf8_to_cp852, {}},
    // Five bytes of 1250 carry no character. Windows hands them through as the C1 control of the
    // same value and so do our tables, so every byte survives a round trip; iconv refuses them.
    {"CP1250", text::cp1250_to_utf8, text::utf8_to_cp1250, {0x81, 0x83, 0x88, 0x90, 0x98}},
};

TEST(CodePages, EveryByteAgreesWithIconvBothWays) {
    for (const auto& page : kPages) {
        for (int b = 0; b < 256; ++b) {
            std::string byte(1, static_cast<char>(b));
            std::string ours = page.to_utf8(byte);
            EXPECT_EQ(page.from_utf8(ours), byte) << page.iconv_name << " byte " << b;
            bool unassigned = std::find(page.unassigned.begin(), page.unassigned.end(), b) != page.unassigned.end();
            auto theirs = through_iconv("UTF-8", page.iconv_name, byte);
            if (unassigned) {
                EXPECT_FALSE(theirs) << page.iconv_name << " byte " << b;
                std::string c1;
                text::append_utf8(c1, static_cast<char32_t>(b));
                EXPECT_EQ(ours, c1) << page.iconv_name << " byte " << b;
                continue;
            }
            ASSERT_TRUE(theirs) << page.iconv_name << " byte " << b;
            EXPECT_EQ(ours, *theirs) << page.iconv_name << " byte " << b;
            EXPECT_EQ(through_iconv(page.iconv_name, "UTF-8", ours), byte) << page.iconv_name << " byte " << b;
        }
    }
}

TEST(CodePages, BetweenPagesAndUnmappableCharacters) {
    struct Case {
        std::string utf8, cp852, cp1250;
    } cases[] = {
        {"Zażółć gęślą jaźń", "Za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4", "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1"},
        {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", "ZA\xBD\xE0\x9D\x8F G\xA8\x97L\xA4 JA\x8D\xE3", "ZA\xAF\xD3\xA3\xC6 G\xCA\x8CL\xA5 JA\x8F\xD1"},
        {"€ 5", "? 5", "\x80 5"},      // the euro sign exists in 1250 only
        {"╬", "\xCE", "?"},           // box drawing in 852 only
        {"中", "?", "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::utf8_to_cp852(c.utf8), c.cp852) << c.utf8;
        EXPECT_EQ(text::utf8_to_cp1250(c.utf8), c.cp1250) << c.utf8;
        if (c.cp852.find('?') == std::string::npos && c.cp1250.find('?') == std::string::npos) {
            EXPECT_EQ(text::cp852_to_cp1250(c.cp852), c.cp1250) << c.utf8;
            EXPECT_EQ(text::cp1250_to_cp852(c.cp1250), c.cp852) << c.utf8;
            EXPECT_EQ(text::cp852_to_utf8(c.cp852), c.utf8);
            EXPECT_EQ(text::cp1250_to_utf8(c.cp1250), c.utf8);
        }
    }
    EXPECT_EQ(text::cp852_to_cp1250("\xCE"), "?");
    EXPECT_EQ(text::cp1250_to_cp852("\x80"), "?");
}

TEST(CodePages, MalformedUtf8GivesOneReplacementPerBadByte) {
    struct Case {
        std::string in;
        std::string cp852;
    } cases[] = {
        {"a\xFF" "b", "a?b"},
        {"a\xC5", "a?"},              // cut short at the end
        {"\xC5" "a", "?a"},           // continuation missing
        {"\xE2\x94", "??"},
        {"\xF0\x9F\x98\x80!", "?!"},  // outside the page, well formed
    };
    for (const auto& c : cases) EXPECT_EQ(text::utf8_to_cp852(c.in), c.cp852);
}

TEST(Literal, ConvertsUtf8SourcesTo852AtCompileTime) {
    constexpr std::string_view blad = "Błąd"_pl;
    static_assert(blad.size() == 4);
    EXPECT_EQ(blad, "B\x88\xA5" "d");
    EXPECT_EQ("Nie mogę załadować CDX-DBE"_pl, text::utf8_to_cp852("Nie mogę załadować CDX-DBE"));
    EXPECT_EQ(""_pl, "");
    EXPECT_EQ("plain ASCII"_pl, "plain ASCII");
    EXPECT_EQ("a\0b"_pl.size(), 3u);  // an embedded NUL stays
}

TEST(Case852, PolishLettersAndAscii) {
    const std::string_view pairs[][2] = {
        {"Ą"_pl, "ą"_pl}, {"Ć"_pl, "ć"_pl}, {"Ę"_pl, "ę"_pl}, {"Ł"_pl, "ł"_pl}, {"Ń"_pl, "ń"_pl},
        {"Ó"_pl, "ó"_pl}, {"Ś"_pl, "ś"_pl}, {"Ź"_pl, "ź"_pl}, {"Ż"_pl, "ż"_pl},
        {"A", "a"},       {"Z", "z"},
    };
    for (const auto& p : pairs) {
        auto up = static_cast<unsigned char>(p[0][0]), low = static_cast<unsigned char>(p[1][0]);
        EXPECT_EQ(text::upper852(low), up) << int(low);
        EXPECT_EQ(text::lower852(up), low) << int(up);
        EXPECT_EQ(text::upper852(up), up) << int(up);
        EXPECT_EQ(text::lower852(low), low) << int(low);
    }
    EXPECT_EQ(text::upper852("zażółć gęślą jaźń 1@[]"_pl), "ZAŻÓŁĆ GĘŚLĄ JAŹŃ 1@[]"_pl);
    EXPECT_EQ(text::lower852("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"_pl), "zażółć gęślą jaźń"_pl);
}

TEST(Case852, EveryByteMapsToAPartnerOfTheSameLetter) {
    // Upper and lower are inverse on letters, leave everything else alone, and agree with the
    // Unicode case of the character where the page holds both forms.
    for (int b = 0; b < 256; ++b) {
        auto c = static_cast<unsigned char>(b);
        unsigned char up = text::upper852(c), low = text::lower852(c);
        if (up != c) {
            EXPECT_EQ(text::lower852(up), c) << b;
        }
        if (low != c) {
            EXPECT_EQ(text::upper852(low), c) << b;
        }
        EXPECT_FALSE(up != c && low != c) << b;
    }
    const std::string_view unchanged[] = {"0123456789 .,;:\\/*?", "ß", "╬▀■"};
    for (auto s : unchanged) {
        std::string s852 = text::utf8_to_cp852(s);
        EXPECT_EQ(text::upper852(s852), s852) << s;
        EXPECT_EQ(text::lower852(s852), s852) << s;
    }
    EXPECT_EQ(text::upper852("äöüéý"_pl), "ÄÖÜÉÝ"_pl);
}

}  // namespace
