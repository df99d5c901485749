#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "lib/values/txt_file.h"
#include "platform/text/literal.h"
#include "testkit/tables/tables.h"

using namespace qrv::lib;
using namespace qrv::literals;
namespace tk = qrv::testkit::tables;

namespace {

class TxtFile : public ::testing::Test {
protected:
    tk::TempDir dir;
    qrv::fs::FileSystem files{qrv::fs::DriveMap{{'C', dir.path().string()}}, dir.path().string()};
    qrv::Session s;

    void SetUp() override { s.files = &files; }

    // Writes a file in the kit folder and gives its Windows-form name.
    std::string put(std::string_view file, std::string_view bytes) {
        std::ofstream(dir / file, std::ios::binary) << bytes;
        return ".\\" + std::string(file);
    }
    std::string contents(std::string_view file) {
        std::ifstream in(dir / file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Every line readln gives until the end, and whether the flag was already set after the last.
    static std::vector<std::string> all_lines(TXT_FILE& f) {
        std::vector<std::string> lines;
        while (!f.eof()) lines.push_back(f.readln());
        return lines;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(TxtFile, LineEnds) {
    const std::string long_line(12000, 'x');
    const std::string edge_line(4999, 'y');  // its CR LF straddles the first read
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"a=1\r\nb = 2  \r\nlast\r\n", {"a=1", "b = 2", "last", ""}},  // after the last CR LF one more ""
        {"x\r\ny", {"x", "y"}},                                          // no CR LF: the flag comes with it
        {"one\ntwo\n\nthree", {"one", "two", "", "three"}},               // LF only
        {"mixed\r\nends\nhere\r\n", {"mixed", "ends", "here", ""}},
        {long_line + "\r\nnext\r\n", {long_line, "next", ""}},
        {edge_line + "\r\nb", {edge_line, "b"}},
        {"abc\x1a" "def\r\nghi", {"abc\x1a" "def", "ghi"}},  // CR LF is looked for first
        {"tail\x1a", {"tail"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        const std::string name = put("lines.txt", c.bytes);
        TXT_FILE f(s, name);
        ASSERT_EQ(f.err, "");
        EXPECT_EQ(all_lines(f), c.lines) << c.bytes.substr(0, 40);
    }
}

TEST_F(TxtFile, EndOfFileMark) {
    {
        TXT_FILE f(s, put("m.txt", "ab\x1a" "c\r\nd\r\n"));  // a mark before CR LF stays in the line
        EXPECT_EQ(f.readln(), "ab\x1a" "c");
        EXPECT_EQ(f.readln(), "d");
    }
    {
        TXT_FILE f(s, put("m.txt", "first\r\nab\x1a" "junk"));
        EXPECT_EQ(f.readln(), "first");
        EXPECT_FALSE(f.eof());
        EXPECT_EQ(f.readln(), "ab");
        EXPECT_TRUE(f.eof());
    }
    {
        // A text without line ends read over many blocks: the mark ends it in whichever block.
        const std::string text(12345, 't');
        TXT_FILE f(s, put("m.txt", text + "\x1a" + std::string(7000, 'j')));
        EXPECT_EQ(f.readln(), text);
        EXPECT_TRUE(f.eof());
    }
}

TEST_F(TxtFile, Comments) {
    TXT_FILE f(s, put("c.txt", "val=1 // note\r\nurl=http://x.pl // kept\r\nraw=2 // kept too\r\n// only\r\n"));
    EXPECT_EQ(f.readln(), "val=1");
    EXPECT_EQ(f.readln(), "url=http://x.pl // kept");
    EXPECT_EQ(f.readln(true), "raw=2 // kept too");
    EXPECT_EQ(f.readln(), "");
    EXPECT_FALSE(f.eof());
}

TEST_F(TxtFile, TabsAndTheLastLine) {
    TXT_FILE f(s, put("t.txt", "k=\tv \t \r\nn=  42  \r\nk2= v\r\n"));
    EXPECT_EQ(f.readln(), "k=\tv \t");
    f.gotop();
    f.chr9 = false;
    EXPECT_EQ(f.readln(), "k= v");
    EXPECT_EQ(f.wez_c(), "\tv \t");  // the line as read, not as returned
    EXPECT_EQ(f.readln(), "n=  42");
    EXPECT_EQ(f.wez_c(), "  42");
    EXPECT_EQ(f.wez_n(), 42);
    EXPECT_EQ(f.readln(), "k2= v");
    EXPECT_EQ(f.wez_c(), " v");
}

TEST_F(TxtFile, KeyValueLines) {
    s.settings.date_format.pattern = "yyyy.mm.dd";
    const struct {
        std::string line;
        std::optional<std::string> attribute;
        std::string value;
    } cases[] = {
        {"<tag name=\"Jan\" nazwa2=abc id = \"12\">", "id", "12"},
        {"<tag name=\"Jan\" nazwa2=abc id = \"12\">", "nazwa2", "abc id = \"12\">"},  // unquoted: to the end
        {"<tag name=\"Jan\" nazwa2=abc id = \"12\">", "NAME", "Jan"},
        {"<x nazwa2=\"X\" nazwa=\"Y\">", "nazwa", "X"},  // the first attribute that begins so
        {"<x a=\"abc", "a", " abc"},                     // no closing quote: a leading blank
        {"<x a=1>", "b", ""},
        {"<x a 1>", "a", ""},
        {std::string("klucz = Wartość "_pl), std::nullopt, std::string(" Wartość"_pl)},
        {"bez znaku", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        TXT_FILE f(s, put("kv.txt", c.line + "\r\n"));
        f.readln();
        EXPECT_EQ(f.wez_c(c.attribute), c.value) << c.line;
    }
    TXT_FILE f(s, put("kv.txt", " n=\"Za\xC5\xBC&#243;\xC5\x82\xC4\x87\"\r\nflag = TRUE \r\nflag=yes\r\nd=2026.03.15\r\nd=\r\n"));
    f.readln();
    EXPECT_EQ(f.wez_c("n", true), std::string("Zażółć"_pl));
    f.readln();
    EXPECT_TRUE(f.wez_l());
    f.readln();
    EXPECT_FALSE(f.wez_l());
    f.readln();
    EXPECT_EQ(f.wez_d(), qrv::rt::Date::from_ymd(2026, 3, 15));
    f.readln();
    EXPECT_TRUE(f.wez_d().empty());
    EXPECT_EQ(f.wez_n(), 0);
}

TEST_F(TxtFile, SeparatedFields) {
    using Fields = std::optional<std::vector<std::string>>;
    const struct {
        std::string line;
        std::string sep;
        Fields out;
    } cases[] = {
        {"", ",", std::nullopt},
        {"    ", ",", std::nullopt},
        {"a,b,", ",", Lines{"a", "b"}},
        {"a,b,,", ",", Lines{"a", "b", ""}},
        {" a , b c ,d", ",", Lines{"a", "b c", "d"}},
        {"a,\"x,y\",z", ",", Lines{"a", "x,y", "z"}},
        {"a,\"\",b", ",", Lines{"a", "", "b"}},
        {"a|b,c", ",", Lines{"a|b", "c"}},
        {"\"x,y\",z", ",", Lines{"x", "y", "z"}},  // a quoted first field loses its quote first
        {std::string("1;\"Kowalski; Jan\";\"ul. Długa 5\""_pl), ";", Lines{"1", "Kowalski;Jan", std::string("ul. Długa 5"_pl)}},  // blanks go beside every separator
    };
    TXT_FILE f(s, put("csv.txt", "x"));
    for (const auto& c : cases) {
        f.separator = c.sep;
        EXPECT_EQ(f.csv_to_tab(c.line), c.out) << c.line;
    }
    // The last line read when none is given, converted from 1250 when the file is ANSI.
    TXT_FILE g(s, put("ansi.txt", "\"\xb9\",b\r\n"));
    g.readln();
    EXPECT_EQ(g.csv_to_tab(), (Fields{Lines{"\xb9", "b"}}));
    g.kod_pl = "ANSI";
    EXPECT_EQ(g.csv_to_tab(), (Fields{Lines{std::string("ą"_pl), "b"}}));
}

TEST_F(TxtFile, Records) {
    TXT_FILE f(s, put("r.txt", "a  ;b\t;;cc"));
    EXPECT_EQ(f.read(";"), "a  ");  // exactly as read
    f.chr9 = false;
    EXPECT_EQ(f.read(";"), "b");
    EXPECT_EQ(f.read(";"), "");
    EXPECT_FALSE(f.eof());
    EXPECT_EQ(f.read(";"), "cc");
    EXPECT_TRUE(f.eof());
    f.gotop();
    EXPECT_EQ(f.read("<END>"), "a  ;b ;;cc");
    f.gotop();
    EXPECT_EQ(f.read(""), "a  ;b ;;cc");  // no delimiter: the rest, never an endless run of ""
    f.gotop();
    EXPECT_EQ(f.read(";"), "a");
    EXPECT_EQ(f.readln(), "b ;;cc");  // the two share the position
}

TEST_F(TxtFile, Modes) {
    {
        TXT_FILE f(s, ".\\brak.txt");
        EXPECT_EQ(f.err, "Brak pliku .\\brak.txt");
        EXPECT_FALSE(f.fl.has_value());
        EXPECT_TRUE(f.eof());
        EXPECT_EQ(f.readln(), "");
        f.close();
        EXPECT_EQ(f.err, std::string("Błąd zamknięcia pliku"_pl));
    }
    for (const char* mode : {"RW", "WR", "X"}) {  // read-write modes read as well
        TXT_FILE f(s, put("rw.txt", "one\r\n"), std::string_view(mode));
        EXPECT_EQ(f.readln(), "one") << mode;
        EXPECT_TRUE(f.writeln("two")) << mode;
        f.close();
        EXPECT_EQ(contents("rw.txt"), "one\r\ntwo\r\n") << mode;
    }
    {
        TXT_FILE f(s, put("w.txt", "one\r\n"), std::string_view("W"));
        EXPECT_EQ(f.readln(), "");
        EXPECT_TRUE(f.eof());
        EXPECT_TRUE(f.write("x"));
    }
    EXPECT_EQ(contents("w.txt"), "one\r\nx");
    {
        TXT_FILE f(s, put("c.txt", "old"), std::string_view("C"));
        EXPECT_EQ(f.err, "");
        EXPECT_EQ(f.size(), 0);
    }
    {
        // A new file in place of a read-only one.
        put("cro.txt", "old");
        ::chmod((dir / "cro.txt").c_str(), 0444);
        TXT_FILE f(s, ".\\cro.txt", std::string_view("C"));
        EXPECT_EQ(f.err, "");
        EXPECT_TRUE(f.writeln("new"));
        f.close();
        EXPECT_EQ(contents("cro.txt"), "new\r\n");
    }
    {
        TXT_FILE f(s, ".\\nowy.txt", std::string_view("C"));
        EXPECT_EQ(f.err, "");
        EXPECT_TRUE(f.writeln());
        EXPECT_EQ(f.size(), 2);
    }
    {
        const std::string name = put("ro.txt", "x");
        ::chmod((dir / "ro.txt").c_str(), 0444);
        TXT_FILE f(s, name, std::string_view("W"));
        EXPECT_EQ(f.err, std::string("Brak możliwości otwarcia pliku (err=-1);"_pl) + name);
        EXPECT_EQ(f.fl, -1);
        EXPECT_FALSE(f.write("y"));
        EXPECT_EQ(f.err, std::string("Błąd zapisu danych do pliku;"_pl) + name);
    }
}

TEST_F(TxtFile, WritesAppendAndReadingStartsOverAtTheTop) {
    TXT_FILE f(s, put("a.txt", "one\r\ntwo\r\n"), std::string_view("RW"));
    EXPECT_EQ(f.readln(), "one");
    EXPECT_TRUE(f.write(std::nullopt));
    EXPECT_TRUE(f.writeln("three"));
    EXPECT_EQ(f.readln(), "");  // the position is at the end now
    EXPECT_TRUE(f.eof());
    f.gotop();
    EXPECT_FALSE(f.eof());
    EXPECT_EQ(all_lines(f), (Lines{"one", "two", "three", ""}));
    EXPECT_EQ(f.size(), 17);
    f.eof(false);
    EXPECT_FALSE(f.eof());
    f.close();
    EXPECT_EQ(f.fl, 0);
    EXPECT_EQ(f.err, "");
}

TEST_F(TxtFile, TheClassObjectCreatesOpenObjects) {
    const TxtFileClass& cls = Txt_File();
    EXPECT_EQ(&TXT_FILE::INITCLASS(), &cls);
    EXPECT_EQ(&Txt_File(), &cls) << "one class object for every call";
    EXPECT_EQ(cls.className(), "TXT_FILE");
    auto f = cls.New(s, put("k.txt", "a=1\r\n"));
    EXPECT_EQ(f->err, "");
    EXPECT_EQ(f->readln(), "a=1");
    EXPECT_EQ(cls.New(s, ".\\brak.txt")->err, "Brak pliku .\\brak.txt");
}
