#include "lib/registry/xbpreg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/registry/var2bin.h"
#include "platform/text/literal.h"
#include "tests/lib/registry/registry_env.h"

namespace qrv {

// The hidden state, for the checks that the results alone cannot make.
struct XbpRegProbe {
    static reg::HKEY root(const XbpReg& r) { return r.nHKey; }
    static const std::string& key(const XbpReg& r) { return r.cKey; }
    static reg::HKEY handle(const XbpReg& r) { return r.nKeyHandle; }
    static int library(const XbpReg& r) { return r.nDllHandle; }
    static reg::LONG result(const XbpReg& r) { return r.nCallSuccess; }
    static const std::string& last_write_bytes(const XbpReg& r) { return r.cLastWriteTime; }
    static double last_write(const XbpReg& r) { return r.nLastWriteTime; }
};

namespace {

using namespace qrv::literals;
using rt::Array;
using rt::Value;
using test::RegistryEnv;
using test::ScopedEnv;
using P = XbpRegProbe;

struct Env : RegistryEnv {
    XbpReg at(const char* path, bool create = false) { return XbpReg(path, create, {}, store.get()); }
};

std::string dword(std::uint32_t n) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

std::vector<std::string> names(const Array& a) {
    std::vector<std::string> out;
    for (const auto& v : a) out.push_back(v.is_array() ? v.array().at(0).str() : v.str());
    return out;
}

constexpr reg::HKEY HKCU = reg::HKEY_CURRENT_USER;

struct Case {
    const char* what;
    void (*run)(Env&);
};

const Case kCases[] = {
    {"a leading backslash is dropped, one only",
     [](Env& e) {
         e.put(HKCU, "Software", "v", reg::REG_SZ, std::string("x\0", 2));
         auto r = e.at("\\HKEY_CURRENT_USER\\Software");
         EXPECT_TRUE(r.Status());
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software");
         auto two = e.at("\\\\HKEY_CURRENT_USER\\Software");
         EXPECT_FALSE(two.Status());
         EXPECT_EQ(P::root(two), 0u);
     }},
    {"a root's name alone opens the root",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER");
         EXPECT_TRUE(r.Status());
         EXPECT_EQ(P::key(r), "");
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER");
         EXPECT_FALSE(r.MoveUp());
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER");
     }},
    {"root names are case-sensitive",
     [](Env& e) {
         e.put(HKCU, "Software", "v", reg::REG_SZ, std::string("x\0", 2));
         auto r = e.at("hkey_current_user\\Software", true);
         EXPECT_FALSE(r.Status());
         EXPECT_EQ(P::root(r), 0u);
         EXPECT_FALSE(r.SetValue("v", "y"));
         EXPECT_EQ(P::result(r), reg::ERROR_INVALID_HANDLE);
     }},
    {"characters after a root's name up to the first backslash are not looked at",
     [](Env& e) {
         e.put(reg::HKEY_USERS, "A", "v", reg::REG_DWORD, dword(1));
         auto r = e.at("HKEY_USERSX\\A");
         EXPECT_TRUE(r.Status());
         EXPECT_EQ(r.KeyName(), "\\HKEY_USERS\\A");
     }},
    {"an empty or blank path opens nothing and keeps the key",
     [](Env& e) {
         e.put(HKCU, "Software", "v", reg::REG_SZ, std::string("x\0", 2));
         auto r = e.at("HKEY_CURRENT_USER\\Software");
         ASSERT_TRUE(r.Status());
         for (const char* path : {"", "   "}) {
             r.Init(path);
             EXPECT_FALSE(r.Status());
             EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software");
         }
     }},
    {"a missing key is created by Create, not by Init without the flag",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\Software\\Varnisko\\Qrv\\2026");
         EXPECT_FALSE(r.Status());
         EXPECT_FALSE(e.exists(HKCU, "Software"));
         r.Create();
         EXPECT_TRUE(r.Status());
         EXPECT_TRUE(e.exists(HKCU, "Software\\Varnisko\\Qrv\\2026"));
         auto made = e.at("HKEY_LOCAL_MACHINE\\Soft\\Firma", true);
         EXPECT_TRUE(made.Status());
         EXPECT_TRUE(e.exists(reg::HKEY_LOCAL_MACHINE, "Soft\\Firma"));
     }},
    {"MoveDown to a missing sub-key stays and creates nothing; to an existing one moves",
     [](Env& e) {
         e.put(HKCU, "Software\\Qrv\\2026", "v", reg::REG_SZ, std::string("x\0", 2));
         auto r = e.at("HKEY_CURRENT_USER\\Software\\Qrv");
         EXPECT_FALSE(r.MoveDown("2027"));
         EXPECT_TRUE(r.Status());
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software\\Qrv");
         EXPECT_FALSE(e.exists(HKCU, "Software\\Qrv\\2027"));
         EXPECT_FALSE(r.MoveDown(""));
         EXPECT_FALSE(r.MoveDown());
         EXPECT_TRUE(r.MoveDown("2026"));
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software\\Qrv\\2026");
     }},
    {"MoveUp from a first-level key reaches the root, from the root it stays",
     [](Env& e) {
         e.put(HKCU, "Software", "v", reg::REG_SZ, std::string("x\0", 2));
         auto r = e.at("HKEY_CURRENT_USER\\Software");
         EXPECT_TRUE(r.MoveUp());
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER");
         EXPECT_FALSE(r.MoveUp());
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER");
     }},
    {"NewKey creates every level; the stay flag decides where the object ends",
     [](Env& e) {
         e.put(HKCU, "Software", "v", reg::REG_SZ, std::string("x\0", 2));
         auto r = e.at("HKEY_CURRENT_USER\\Software");
         EXPECT_TRUE(r.NewKey("A\\B\\C"));
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software");
         EXPECT_TRUE(e.exists(HKCU, "Software\\A\\B\\C"));
         EXPECT_TRUE(r.NewKey("X\\Y", false));
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software\\X\\Y");
         EXPECT_FALSE(r.NewKey(""));
         EXPECT_FALSE(r.NewKey());
         EXPECT_EQ(r.KeyName(), "\\HKEY_CURRENT_USER\\Software\\X\\Y");
     }},
    {"NewKey and MoveDown work under HKEY_CURRENT_CONFIG and HKEY_DYN_DATA",
     [](Env& e) {
         for (const char* root : {"HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"}) {
             auto r = e.at(root);
             EXPECT_TRUE(r.Status()) << root;
             EXPECT_TRUE(r.NewKey("Sub")) << root;
             EXPECT_TRUE(r.MoveDown("Sub")) << root;
             EXPECT_EQ(r.KeyName(), std::string("\\") + root + "\\Sub");
         }
     }},
    {"GetValue of a missing value or a REG_MULTI_SZ is NIL",
     [](Env& e) {
         e.put(HKCU, "K", "multi", reg::REG_MULTI_SZ, std::string("a\0b\0\0", 5));
         auto r = e.at("HKEY_CURRENT_USER\\K");
         EXPECT_TRUE(r.GetValue("missing").is_nil());
         EXPECT_TRUE(r.GetValue("multi").is_nil());
     }},
    {"strings, numbers and arrays read back as written",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\K", true);
         EXPECT_TRUE(r.SetValue("text", "C:\\Varnisko\\Qrv\\"));
         EXPECT_EQ(r.GetValue("text"), Value("C:\\Varnisko\\Qrv\\"));
         EXPECT_EQ(e.data(HKCU, "K", "text"), std::string("C:\\Varnisko\\Qrv\\\0", 17));
         EXPECT_EQ(r.SaveStringType("B"), "B");
         EXPECT_TRUE(r.SetValue("bytes", std::string("a\0b", 3)));
         EXPECT_EQ(r.ReadBinType("C"), "C");
         EXPECT_EQ(r.GetValue("bytes"), Value(std::string("a\0b", 3)));
         EXPECT_EQ(r.SaveStringType("X"), "X");
         EXPECT_TRUE(r.SetValue("none", "lost"));
         EXPECT_TRUE(r.GetValue("none").is_nil());
         EXPECT_EQ(e.data(HKCU, "K", "none"), std::string());
         for (double n : {0.0, -1.0, 2026.0, 2147483647.0, -2147483648.0}) {
             EXPECT_TRUE(r.SetValue("n", n));
             EXPECT_EQ(r.GetValue("n"), Value(n));
         }
         Array a{Value("Łódź"_pl), Value(12.5), Value(rt::Date::from_ymd(2026, 1, 31)), Value(true), Value(),
                 Value(Array{Value("in"), Value(Array{})})};
         EXPECT_TRUE(r.SetValue("array", a));
         EXPECT_EQ(r.ReadBinType("A"), "A");
         EXPECT_EQ(r.GetValue("array"), Value(a));
         EXPECT_TRUE(r.SetValue("date", rt::Date::from_ymd(2026, 1, 2)));  // other values: REG_NONE
         EXPECT_TRUE(r.GetValue("date").is_nil());
     }},
    {"environment references of REG_EXPAND_SZ",
     [](Env& e) {
         ScopedEnv home("QRV_T_HOME", "/home/kasa");
         ScopedEnv unset("QRV_T_UNSET", nullptr);
         ScopedEnv nested("QRV_T_NESTED", "%QRV_T_HOME%/x");
         ScopedEnv self("QRV_T_SELF", "a%QRV_T_SELF%");
         struct {
             const char* stored;
             const char* read;
         } rows[] = {
             {"%QRV_T_HOME%\\Qrv", "/home/kasa\\Qrv"},
             {"%qrv_t_home%", "/home/kasa"},  // names without regard to case, as on Windows
             {"[%QRV_T_UNSET%]", "[]"},
             {"100% sure", "100% sure"},
             {"a%%b", "ab"},
             {"5% of %QRV_T_HOME%", "5QRV_T_HOME%"},  // the lone sign pairs with the opening one
             {"%QRV_T_NESTED%", "/home/kasa/x"},
         };
         auto r = e.at("HKEY_CURRENT_USER\\K", true);
         for (const auto& row : rows) {
             e.put(HKCU, "K", "e", reg::REG_EXPAND_SZ, std::string(row.stored) + '\0');
             EXPECT_EQ(r.GetValue("e"), Value(row.read)) << row.stored;
         }
         // A variable that refers to itself ends, its reference left in place.
         e.put(HKCU, "K", "e", reg::REG_EXPAND_SZ, std::string("%QRV_T_SELF%") + '\0');
         Value v = r.GetValue("e");
         ASSERT_TRUE(v.is_char());
         EXPECT_TRUE(v.str().starts_with("aaaa"));
         EXPECT_NE(v.str().find("%QRV_T_SELF%"), std::string::npos);
     }},
    {"ValueList sorts by name; without data, and for REG_EXPAND_SZ, values are NIL",
     [](Env& e) {
         e.put(HKCU, "K", "beta", reg::REG_DWORD, dword(2));
         e.put(HKCU, "K", "Alpha", reg::REG_SZ, std::string("a\0", 2));
         e.put(HKCU, "K", "Ćma"_pl.data(), reg::REG_SZ, std::string("c\0", 2));
         e.put(HKCU, "K", "Delta", reg::REG_EXPAND_SZ, std::string("%PATH%\0", 7));
         auto r = e.at("HKEY_CURRENT_USER\\K");
         Array with = r.ValueList();
         EXPECT_EQ(names(with), (std::vector<std::string>{"Alpha", "beta", std::string("Ćma"_pl), "Delta"}));
         EXPECT_EQ(with[0].array()[1], Value("a"));
         EXPECT_EQ(with[1].array()[1], Value(2));
         EXPECT_TRUE(with[3].array()[1].is_nil());
         Array without = r.ValueList(false);
         EXPECT_EQ(names(without), names(with));
         for (const auto& pair : without) EXPECT_TRUE(pair.array()[1].is_nil());
     }},
    {"KeyList sorts by name and is empty without sub-keys or without a key",
     [](Env& e) {
         for (const char* k : {"K\\zeta", "K\\Alpha", "K\\beta"}) e.put(HKCU, k, "v", reg::REG_DWORD, dword(1));
         EXPECT_EQ(names(e.at("HKEY_CURRENT_USER\\K").KeyList()),
                   (std::vector<std::string>{"Alpha", "beta", "zeta"}));
         EXPECT_TRUE(e.at("HKEY_CURRENT_USER\\K\\beta").KeyList().empty());
         EXPECT_TRUE(e.at("HKEY_CURRENT_USER\\Missing").KeyList().empty());
     }},
    {"SetValue on a missing key fails and creates nothing",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\Missing");
         EXPECT_FALSE(r.SetValue("v", "x"));
         EXPECT_FALSE(e.exists(HKCU, "Missing"));
     }},
    {"Standard writes the default value; NIL writes nothing; ReadBinType keeps its letter on a number",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\Software\\Varnisko\\Qrv\\2026", true);
         EXPECT_EQ(r.Standard("Parametry instalacyjne QRV"), Value("Parametry instalacyjne QRV"));
         EXPECT_EQ(e.data(HKCU, "Software\\Varnisko\\Qrv\\2026", ""), std::string("Parametry instalacyjne QRV") + '\0');
         EXPECT_EQ(r.Standard(Value()), Value("Parametry instalacyjne QRV"));
         EXPECT_EQ(r.Standard(), Value("Parametry instalacyjne QRV"));
         EXPECT_EQ(r.ReadBinType(5), "A");
         EXPECT_EQ(r.SaveStringType(Value()), "C");
     }},
    {"DelKey and DelValue",
     [](Env& e) {
         e.put(HKCU, "K\\Sub", "v", reg::REG_DWORD, dword(1));
         e.put(HKCU, "K\\Full\\Deeper", "v", reg::REG_DWORD, dword(1));
         auto r = e.at("HKEY_CURRENT_USER\\K");
         EXPECT_FALSE(r.DelKey("Full"));  // still has a sub-key
         EXPECT_TRUE(r.DelKey("sub"));
         EXPECT_FALSE(e.exists(HKCU, "K\\Sub"));
         EXPECT_FALSE(r.DelKey("Sub"));
         EXPECT_TRUE(r.MoveDown("Full\\Deeper"));
         EXPECT_TRUE(r.DelValue("V"));
         EXPECT_FALSE(r.DelValue("v"));
     }},
    {"types letters survive moves, a plain Init resets them",
     [](Env& e) {
         e.put(HKCU, "K\\Sub", "v", reg::REG_DWORD, dword(1));
         auto r = e.at("HKEY_CURRENT_USER\\K");
         r.ReadBinType("N");
         r.SaveStringType("B");
         EXPECT_TRUE(r.MoveDown("Sub"));
         EXPECT_TRUE(r.MoveUp());
         EXPECT_EQ(r.ReadBinType(), "N");
         EXPECT_EQ(r.SaveStringType(), "B");
         r.Init("HKEY_CURRENT_USER\\K");
         EXPECT_EQ(r.ReadBinType(), "A");
         EXPECT_EQ(r.SaveStringType(), "C");
     }},
    {"no handle and no library are held between operations",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\K", true);
         EXPECT_EQ(P::handle(r), 0u);
         EXPECT_EQ(P::library(r), 0);
         r.GetValue("x");
         r.ValueList();
         EXPECT_EQ(P::handle(r), 0u);
         EXPECT_EQ(P::library(r), 0);
         EXPECT_EQ(P::result(r), reg::ERROR_SUCCESS);  // the final close
         auto missing = e.at("HKEY_CURRENT_USER\\Missing");
         EXPECT_EQ(P::result(missing), reg::ERROR_INVALID_HANDLE);  // a close of nothing fails
     }},
    {"the last write time as 8 bytes and as one number",
     [](Env& e) {
         e.put(HKCU, "K", "v", reg::REG_DWORD, dword(1));
         auto r = e.at("HKEY_CURRENT_USER\\K");
         const std::string& b = P::last_write_bytes(r);
         ASSERT_EQ(b.size(), 8u);
         double lo = 0, hi = 0;
         for (int i = 3; i >= 0; --i) lo = lo * 256 + static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
         for (int i = 7; i >= 4; --i) hi = hi * 256 + static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
         EXPECT_EQ(P::last_write(r), lo + hi * 4294967296.0);
         EXPECT_GT(P::last_write(r), 1.3e17);  // after 2012
     }},
    {"numbers that a REG_DWORD cannot hold are not written; fractions are cut",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\K", true);
         EXPECT_TRUE(r.SetValue("n", 3.9));
         EXPECT_EQ(r.GetValue("n"), Value(3));
         EXPECT_TRUE(r.SetValue("n", -3.9));
         EXPECT_EQ(r.GetValue("n"), Value(-3));
         for (double bad : {2147483648.0, -2147483649.0, 1e300, std::nan(""), HUGE_VAL}) {
             EXPECT_FALSE(r.SetValue("n", bad)) << bad;
             EXPECT_EQ(P::library(r), 0);
         }
         EXPECT_EQ(r.GetValue("n"), Value(-3));
     }},
    {"damaged binary data reads as NIL",
     [](Env& e) {
         auto r = e.at("HKEY_CURRENT_USER\\K", true);
         e.put(HKCU, "K", "short", reg::REG_DWORD, "\x01\x02");
         e.put(HKCU, "K", "long", reg::REG_DWORD, "\x01\x02\x03\x04\x05");
         e.put(HKCU, "K", "bin2", reg::REG_BINARY, "\x01\x02");
         e.put(HKCU, "K", "bin4", reg::REG_BINARY, std::string("\xFF\xFF\xFF\xFF\x01", 5));
         e.put(HKCU, "K", "garbage", reg::REG_BINARY, "A\xFF\xFF\xFF\x7F");
         e.put(HKCU, "K", "allset", reg::REG_DWORD, dword(0xFFFFFFFFu));
         EXPECT_TRUE(r.GetValue("short").is_nil());
         EXPECT_TRUE(r.GetValue("long").is_nil());
         EXPECT_TRUE(r.GetValue("garbage").is_nil());  // an array count beyond the data
         EXPECT_EQ(r.GetValue("allset"), Value(-1));
         r.ReadBinType("N");
         EXPECT_TRUE(r.GetValue("bin2").is_nil());
         EXPECT_EQ(r.GetValue("bin4"), Value(-1));
         r.ReadBinType("Z");
         EXPECT_TRUE(r.GetValue("bin4").is_nil());
     }},
};

TEST(XbpReg, BehaviourOverTheStore) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Env env;
        c.run(env);
    }
}

TEST(XbpReg, CallsInTheirOrder) {
    struct Row {
        const char* what;
        void (*act)(XbpReg&);
        std::vector<std::string> calls;
    } rows[] = {
        {"GetValue", [](XbpReg& r) { r.GetValue("Program"); },
         {"RegOpenKeyExA(HKEY_CURRENT_USER, K, 0, 131097)", "RegQueryInfoKeyA(#)", "RegQueryValueExA(#, Program)",
          "RegCloseKey(#)"}},
        {"SetValue", [](XbpReg& r) { r.SetValue("Rok", "2026"); },
         {"RegOpenKeyExA(HKEY_CURRENT_USER, K, 0, 131079)", "RegQueryInfoKeyA(#)", "RegSetValueExA(#, Rok, 1)",
          "RegCloseKey(#)"}},
        {"Init on a missing key with the create flag",
         [](XbpReg& r) { r.Init("HKEY_CURRENT_USER\\New", true); },
         {"RegOpenKeyExA(HKEY_CURRENT_USER, New, 0, 1)", "RegCreateKeyExA(HKEY_CURRENT_USER, New, 983103)",
          "RegQueryInfoKeyA(#)", "RegCloseKey(#)", "RegCloseKey(#)"}},
        {"DelValue", [](XbpReg& r) { r.DelValue("x"); },
         {"RegOpenKeyExA(HKEY_CURRENT_USER, K, 0, 983103)", "RegQueryInfoKeyA(#)", "RegDeleteValueA(#, x)",
          "RegCloseKey(#)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Env env;
        env.put(HKCU, "K", "Program", reg::REG_SZ, std::string("C:\\\0", 4));
        auto r = env.at("HKEY_CURRENT_USER\\K");
        std::vector<std::string> calls;
        env.store->trace = [&](const std::string& call) {
            // Handles of opened keys vary: only whether it is one matters.
            std::string c = call;
            for (std::size_t at = c.find('#'); at != std::string::npos; at = c.find('#', at + 1)) {
                std::size_t end = c.find_first_of(",)", at);
                c.erase(at + 1, end - at - 1);
            }
            calls.push_back(c);
        };
        row.act(r);
        EXPECT_EQ(calls, row.calls);
    }
}

TEST(XbpReg, ClassObject) {
    const XbpRegClass& cls = XBPREG();
    EXPECT_EQ(&cls, &XBPREG());
    EXPECT_EQ(cls.className(), "XbpReg");
    RegistryEnv env;
    XbpReg r = cls.New("HKEY_CURRENT_USER\\K", true, Value(), env.store.get());
    EXPECT_TRUE(r.Status());
}

TEST(Atnum, Occurrences) {
    struct {
        const char* search;
        const char* text;
        int n;
        int want;
    } rows[] = {
        {"%", "a%b%c", 2, 4},   {"%", "a%b%c", 1, 2}, {"%", "a%bc", 2, 0}, {"aa", "aaaa", 2, 2},
        {"aa", "aaaa", 3, 3},   {"aa", "aaaa", 4, 0}, {"%", "a%b%", 0, 0}, {"%", "a%b%", -1, -1},
        {"x", "", 1, 0},        {"", "abc", 1, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ATNUM(r.search, r.text, r.n), r.want) << r.search << " in " << r.text << " #" << r.n;
}

TEST(Var2Bin, DamagedDataGivesNil) {
    Array a{Value("abc"), Value(1.5), Value(Array{Value(false)})};
    const std::string good = *VAR2BIN(Value(a));
    EXPECT_EQ(BIN2VAR(good), Value(a));
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_TRUE(BIN2VAR(std::string_view(good).substr(0, cut)).is_nil()) << cut;
    EXPECT_TRUE(BIN2VAR(good + "U").is_nil());
    EXPECT_TRUE(BIN2VAR("L\x02").is_nil());
    EXPECT_TRUE(BIN2VAR("Q").is_nil());
    // Nesting deeper than any real value: refused on reading, never a crash.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += std::string("A\x01\0\0\0", 5);
    EXPECT_TRUE(BIN2VAR(deep).is_nil());
    EXPECT_FALSE(VAR2BIN(Value(rt::Block{"x"})).has_value());
}

}  // namespace
}  // namespace qrv
