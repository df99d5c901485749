#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/fs/fs.h"
#include "platform/registry/regfile.h"
#include "platform/runtime/settings.h"
#include "tests/platform/system/scoped_env.h"

namespace fs = std::filesystem;
using namespace qrv::reg;

namespace {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qrv-reg-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// A string as REG_SZ data: its bytes and the terminating zero.
std::string z(const char* s) { return std::string(s) + '\0'; }

std::string dword_bytes(std::uint32_t n) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

// Type and data of a value; type 999 when the key or the value is missing.
std::pair<DWORD, std::string> read_value(Registry& store, HKEY root, std::string_view path, std::string_view name) {
    HKEY h = 0;
    if (store.RegOpenKeyExA(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return {999, "no key"};
    DWORD type = 0, size = 0;
    std::pair<DWORD, std::string> out{999, "no value"};
    if (store.RegQueryValueExA(h, name, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string data(size, ' ');
        store.RegQueryValueExA(h, name, &type, &data, &size);
        out = {type, data};
    }
    store.RegCloseKey(h);
    return out;
}

// The same through a fresh store on the same file.
std::pair<DWORD, std::string> read_back(const fs::path& file, HKEY root, std::string_view path,
                                        std::string_view name) {
    Registry other(file);
    return read_value(other, root, path, name);
}

class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir.path() / "qrv" / "registry.reg";
    Registry store{file};

    HKEY create(HKEY root, std::string_view path) {
        HKEY h = 0;
        DWORD disp = 0;
        EXPECT_EQ(store.RegCreateKeyExA(root, path, 0, "", 0, KEY_ALL_ACCESS, &h, &disp), ERROR_SUCCESS) << path;
        return h;
    }
    LONG set(HKEY h, std::string_view name, DWORD type, std::string_view data) {
        return store.RegSetValueExA(h, name, 0, type, data);
    }
};

TEST_F(StoreTest, KeysAndValuesByNameWithoutRegardToCase) {
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Varnisko\\Qrv\\2026");
    ASSERT_EQ(set(h, "Program", REG_SZ, std::string("C:\\Qrv\\", 8)), ERROR_SUCCESS);
    ASSERT_EQ(set(h, "PROGRAM", REG_SZ, std::string("D:\\\0", 4)), ERROR_SUCCESS);  // same value, rewritten
    ASSERT_EQ(store.RegCloseKey(h), ERROR_SUCCESS);

    HKEY again = 0;
    DWORD disp = 0;
    ASSERT_EQ(store.RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\varnisko", 0, "", 0, KEY_READ, &again, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    std::string name(20, ' ');
    DWORD len = 20;
    FILETIME t = 0;
    ASSERT_EQ(store.RegEnumKeyExA(again, 0, &name, &len, &t), ERROR_SUCCESS);
    EXPECT_EQ(name.substr(0, len), "Qrv");  // case kept as written
    EXPECT_GT(t, 116444736000000000ull);
    store.RegCloseKey(again);

    auto [type, data] = read_back(file, HKEY_CURRENT_USER, "software\\VARNISKO\\qrv\\2026", "program");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, std::string("D:\\\0", 4));
}

TEST_F(StoreTest, InformationAndEnumerationFollowTheTree) {
    HKEY h = create(HKEY_LOCAL_MACHINE, "Soft");
    create(HKEY_LOCAL_MACHINE, "Soft\\beta");
    create(HKEY_LOCAL_MACHINE, "Soft\\Alpha\\Deep");
    set(h, "LongerName", REG_BINARY, "12345");
    set(h, "", REG_SZ, std::string("x\0", 2));

    KeyInfo info;
    ASSERT_EQ(store.RegQueryInfoKeyA(h, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.sub_keys, 2u);
    EXPECT_EQ(info.max_sub_key_len, 5u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.max_value_name_len, 10u);
    EXPECT_EQ(info.max_value_len, 5u);
    EXPECT_NE(info.last_write, 0u);

    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        std::string name(10, ' ');
        DWORD len = 10;
        LONG rc = store.RegEnumKeyExA(h, i, &name, &len, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        keys.push_back(name.substr(0, len));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta"}));

    std::string name(11, ' '), data(5, ' ');
    DWORD len = 11, size = 5, type = 0;
    ASSERT_EQ(store.RegEnumValueA(h, 0, &name, &len, &type, &data, &size), ERROR_SUCCESS);
    EXPECT_EQ(name.substr(0, len), "LongerName");
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data.substr(0, size), "12345");
}

TEST_F(StoreTest, ResultCodes) {
    HKEY full = create(HKEY_CURRENT_USER, "A\\B");
    set(full, "v", REG_SZ, std::string("abc\0", 4));
    HKEY create_only = 0, read_only = 0, doomed = 0;
    ASSERT_EQ(store.RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_CREATE_SUB_KEY, &create_only), ERROR_SUCCESS);
    ASSERT_EQ(store.RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_READ, &read_only), ERROR_SUCCESS);
    create(HKEY_CURRENT_USER, "Gone");
    ASSERT_EQ(store.RegOpenKeyExA(HKEY_CURRENT_USER, "Gone", 0, KEY_READ, &doomed), ERROR_SUCCESS);
    ASSERT_EQ(store.RegDeleteKeyA(HKEY_CURRENT_USER, "gone"), ERROR_SUCCESS);

    HKEY out = 0;
    KeyInfo info;
    std::string small(3, '-');
    DWORD small_size = 16, type = 0;  // claims more room than the buffer has
    std::string name(4, ' ');
    DWORD name_len = 4;
    struct Case {
        const char* what;
        LONG got;
        LONG want;
    } cases[] = {
        {"open a missing key", store.RegOpenKeyExA(HKEY_CURRENT_USER, "A\\Missing", 0, KEY_READ, &out),
         ERROR_FILE_NOT_FOUND},
        {"open with an empty name inside the path", store.RegOpenKeyExA(HKEY_CURRENT_USER, "A\\\\B", 0, 1, &out),
         ERROR_BAD_PATHNAME},
        {"query a missing value", store.RegQueryValueExA(full, "none", &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND},
        {"information without query access", store.RegQueryInfoKeyA(create_only, &info), ERROR_ACCESS_DENIED},
        {"write through a read handle", store.RegSetValueExA(read_only, "v", 0, REG_SZ, "x"), ERROR_ACCESS_DENIED},
        {"data larger than the buffer", store.RegQueryValueExA(full, "v", &type, &small, &small_size),
         ERROR_MORE_DATA},
        {"enumerate past the last value", store.RegEnumValueA(full, 1, &name, &name_len, &type, nullptr, nullptr),
         ERROR_NO_MORE_ITEMS},
        {"delete a key that has sub-keys", store.RegDeleteKeyA(HKEY_CURRENT_USER, "A"), ERROR_ACCESS_DENIED},
        {"delete a missing value", store.RegDeleteValueA(full, "none"), ERROR_FILE_NOT_FOUND},
        {"use a handle of a deleted key", store.RegQueryInfoKeyA(doomed, &info), ERROR_KEY_DELETED},
        {"close a handle never opened", store.RegCloseKey(0), ERROR_INVALID_HANDLE},
        {"close a handle twice", (store.RegCloseKey(doomed), store.RegCloseKey(doomed)), ERROR_INVALID_HANDLE},
        {"delete a root", store.RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED},
        {"value name with a line break", store.RegSetValueExA(full, "a\nb", 0, REG_SZ, "x"),
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(small, "---") << "a short buffer is never written";
    EXPECT_EQ(small_size, 4u) << "the size needed is reported";
}

TEST_F(StoreTest, DeletingKeysAndValues) {
    HKEY h = create(HKEY_CURRENT_USER, "K\\Leaf");
    set(h, "v", REG_DWORD, dword_bytes(7));
    EXPECT_EQ(store.RegDeleteValueA(h, "V"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(store.RegQueryValueExA(h, "v", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(store.RegDeleteKeyA(h, ""), ERROR_SUCCESS);  // the key itself
    HKEY out = 0;
    EXPECT_EQ(store.RegOpenKeyExA(HKEY_CURRENT_USER, "K\\Leaf", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(store.RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &out), ERROR_SUCCESS);
}

TEST_F(StoreTest, EveryTypeSurvivesTheFile) {
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Typy");
    const std::string long_binary(100, '\xAB');
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"", REG_SZ, z("Parametry")},
        {"Path \"quoted\"", REG_SZ, z("C:\\Qrv\\ \"x\"")},
        {"Ansi", REG_SZ, z("\xA3\xF3\x64\xBF")},
        {"Two lines", REG_SZ, z("a\r\nb")},
        {"No zero", REG_SZ, "abc"},
        {"Expand", REG_EXPAND_SZ, z("%TEMP%\\x")},
        {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"Count", REG_DWORD, dword_bytes(0xFFFFFFFFu)},
        {"Short dword", REG_DWORD, "\x01\x02"},
        {"Bytes", REG_BINARY, std::string("\0\x01\xFF", 3)},
        {"Long", REG_BINARY, long_binary},
        {"Empty", REG_BINARY, ""},
        {"None", REG_NONE, ""},
        {"Qword", 11, std::string(8, '\x11')},
    };
    for (const auto& c : cases) ASSERT_EQ(set(h, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    for (const auto& c : cases) {
        auto [type, data] = read_back(file, HKEY_CURRENT_USER, "Software\\Typy", c.name);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }

    const std::string text = read_text(file);
    EXPECT_TRUE(text.starts_with("REGEDIT4\r\n\r\n")) << text;
    for (const char* line : {
             "[HKEY_CURRENT_USER\\Software\\Typy]\r\n",
             "@=\"Parametry\"\r\n",
             "\"Path \\\"quoted\\\"\"=\"C:\\\\Qrv\\\\ \\\"x\\\"\"\r\n",
             "\"Ansi\"=\"\xA3\xF3\x64\xBF\"\r\n",
             "\"Two lines\"=hex(1):61,0d,0a,62,00\r\n",
             "\"No zero\"=hex(1):61,62,63\r\n",
             "\"Expand\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n",
             "\"Multi\"=hex(7):61,00,62,63,00,00\r\n",
             "\"Count\"=dword:ffffffff\r\n",
             "\"Short dword\"=hex(4):01,02\r\n",
             "\"Bytes\"=hex:00,01,ff\r\n",
             "\"Empty\"=hex:\r\n",
             "\"None\"=hex(0):\r\n",
             "\"Qword\"=hex(b):11,11,11,11,11,11,11,11\r\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Long lists continue on the next line, as regedit writes them.
    std::size_t at = text.find("\"Long\"=hex:");
    ASSERT_NE(at, std::string::npos);
    std::string first_line = text.substr(at, text.find("\r\n", at) - at);
    EXPECT_LE(first_line.size(), 80u);
    EXPECT_TRUE(first_line.ends_with(",\\"));
}

TEST_F(StoreTest, ReadsRegedit4WrittenByHand) {
    write_text(file,
               "REGEDIT4\n"
               "\n"
               "; a comment\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Firma]\n"
               "\"Name\"=\"ACME \\\"Sp\\\" \\\\ z o.o.\"\n"
               "\"Wrapped\"=hex:01,02,\\\n"
               "  03,04\n"
               "\"Broken\"=hex:0g\n"
               "not a value line\n"
               "\"Number\"=dword:0000001F\n"
               "[HKEY_NOWHERE\\X]\n"
               "\"Lost\"=\"x\"\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Old]\n");
    auto [t1, name] = read_back(file, HKEY_LOCAL_MACHINE, "Software\\Firma", "Name");
    EXPECT_EQ(name, std::string("ACME \"Sp\" \\ z o.o.\0", 19));
    EXPECT_EQ(read_back(file, HKEY_LOCAL_MACHINE, "Software\\Firma", "Wrapped").second, "\x01\x02\x03\x04");
    EXPECT_EQ(read_back(file, HKEY_LOCAL_MACHINE, "Software\\Firma", "Number").second, dword_bytes(31));
    EXPECT_EQ(read_back(file, HKEY_LOCAL_MACHINE, "Software\\Firma", "Broken").first, 999u);
    HKEY h = 0;
    EXPECT_EQ(store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Old", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, AFileThatIsNotRegedit4IsSetAsideNotOverwritten) {
    write_text(file, "something else entirely\n");
    HKEY h = create(HKEY_CURRENT_USER, "New");
    EXPECT_EQ(set(h, "v", REG_SZ, std::string("1\0", 2)), ERROR_SUCCESS);
    EXPECT_EQ(read_text(file.string() + ".damaged"), "something else entirely\n");
    EXPECT_TRUE(read_text(file).starts_with("REGEDIT4"));
}

// Whatever the store cannot read is kept, byte for byte, in a file of its own before the next save
// replaces the store; what it can read goes on living in the store.
TEST_F(StoreTest, WhatCannotBeReadIsKeptAside) {
    const std::string head = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Firma]\r\n\"Dobra\"=\"tak\"\r\n";
    const struct {
        const char* what;
        std::string damage;
    } cases[] = {
        {"a key line without its bracket", "[HKEY_CURRENT_USER\\Software\\Uciety\r\n\"W\"=\"1\"\r\n"},
        {"a bad hex value", "\"Zly\"=hex:0g,01\r\n"},
        {"a continuation cut off at the end", "\"Dlugi\"=hex:01,02,\\\r\n"},
        {"a line that is no value", "cokolwiek\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        const fs::path f = place.path() / "registry.reg";
        const std::string original = head + c.damage;
        write_text(f, original);
        Registry reg(f);
        EXPECT_EQ(read_value(reg, HKEY_CURRENT_USER, "Software\\Firma", "Dobra"), std::make_pair(REG_SZ, z("tak")));
        HKEY h = 0;
        ASSERT_EQ(reg.RegCreateKeyExA(HKEY_CURRENT_USER, "Nowy", 0, "", 0, KEY_ALL_ACCESS, &h, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(read_text(f.string() + ".damaged"), original);
        EXPECT_EQ(read_back(f, HKEY_CURRENT_USER, "Software\\Firma", "Dobra").second, z("tak"));
        // The store is whole again: a later save keeps nothing more aside.
        ASSERT_EQ(reg.RegSetValueExA(h, "v", 0, REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
        EXPECT_FALSE(fs::exists(f.string() + ".damaged.2"));
    }
}

TEST_F(StoreTest, ASecondDamagedFileNeverOverwritesTheFirst) {
    for (const char* text : {"pierwszy\n", "drugi\n", "REGEDIT4\n\nzly wiersz\n"}) {
        write_text(file, text);
        HKEY h = create(HKEY_CURRENT_USER, "K");
        store.RegCloseKey(h);
    }
    EXPECT_EQ(read_text(file.string() + ".damaged"), "pierwszy\n");
    EXPECT_EQ(read_text(file.string() + ".damaged.2"), "drugi\n");
    EXPECT_EQ(read_text(file.string() + ".damaged.3"), "REGEDIT4\n\nzly wiersz\n");
}

TEST_F(StoreTest, AByteOrderMarkBeforeTheHeaderIsAccepted) {
    write_text(file, "\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\"A\"=dword:00000007\r\n");
    EXPECT_EQ(read_value(store, HKEY_CURRENT_USER, "Software", "A"), std::make_pair(REG_DWORD, dword_bytes(7)));
    HKEY h = create(HKEY_CURRENT_USER, "Software");
    ASSERT_EQ(set(h, "B", REG_DWORD, dword_bytes(8)), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(file.string() + ".damaged")) << "nothing was lost, nothing kept aside";
    EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software", "A").second, dword_bytes(7));
}

// A store the host will not let be read is no damaged store and no empty one: the office's values
// must survive whatever the host refuses. A refusal that passes is outlived by the attempts that
// follow it; one that stays fails every call, and neither answers nor writes anything meanwhile.
TEST(StoreRefusedRead, IsTriedAgainAndNeverTakenForDamageOrForNothing) {
    const struct {
        const char* what;
        std::function<void(const fs::path& store)> arm;
        bool answered;  // the office's value read despite the refusal
        std::vector<int> pauses;  // two calls: each tries three times
        int os_error;
    } cases[] = {
        {"its first read refused once", [](const fs::path&) { qrv::fs::refuse_once(qrv::fs::Op::Open, 1, EIO); },
         true, {10}, 0},
        {"its open refused twice", [](const fs::path&) { qrv::fs::fail_nth(qrv::fs::Op::Open, 1, EACCES, 2); }, true,
         {10, 10}, 0},
        {"every read refused", [](const fs::path& store) { qrv::fs::refuse_reads_of(store.string(), EIO); }, false,
         {10, 10, 10, 10}, EIO},
        {"every open refused", [](const fs::path&) { qrv::fs::refuse_for_good(qrv::fs::Op::Open, 1, EACCES); }, false,
         {10, 10, 10, 10}, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        const fs::path file = place.path() / "registry.reg";
        {
            Registry office(file);
            HKEY h = 0;
            ASSERT_EQ(
                office.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Biuro", 0, "", 0, KEY_ALL_ACCESS, &h, nullptr),
                ERROR_SUCCESS);
            ASSERT_EQ(office.RegSetValueExA(h, "Drukarka", 0, REG_SZ, z("HP LaserJet")), ERROR_SUCCESS);
        }
        const std::string before = read_text(file);
        qrv::rt::RecordingPauser pauses;
        Registry store(file);
        store.pauser = &pauses;
        {
            qrv::fs::FaultScope faults;
            c.arm(file);
            EXPECT_EQ(read_value(store, HKEY_CURRENT_USER, "Software\\Biuro", "Drukarka"),
                      c.answered ? std::make_pair(REG_SZ, z("HP LaserJet"))
                                 : std::make_pair(DWORD{999}, std::string("no key")));
            HKEY h = 0;
            const LONG created =
                store.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Varnisko", 0, "", 0, KEY_ALL_ACCESS, &h, nullptr);
            EXPECT_EQ(created, c.answered ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED);
            if (created == ERROR_SUCCESS) store.RegCloseKey(h);
            EXPECT_EQ(pauses.pauses, c.pauses);
            EXPECT_EQ(store.read_refusals().count, c.answered ? 0u : 2u) << "each failed call counts";
            EXPECT_EQ(store.read_refusals().os_error, c.os_error);
            if (!c.answered) {
                EXPECT_EQ(read_text(file), before) << "nothing written over the store";
            }
        }
        EXPECT_FALSE(fs::exists(file.string() + ".damaged")) << "a refused read is no damage";
        // Once the host reads it again, the store is the office's, and a write keeps what it held.
        HKEY h = 0;
        ASSERT_EQ(store.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Varnisko", 0, "", 0, KEY_ALL_ACCESS, &h, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(store.RegSetValueExA(h, "Rok", 0, REG_SZ, z("2026")), ERROR_SUCCESS);
        EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Biuro", "Drukarka").second, z("HP LaserJet"));
        EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Varnisko", "Rok").second, z("2026"));
        EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
    }
}

// The host may refuse even to say whether the store is there (EIO on a network home folder; here a
// link that leads only to itself, which even root cannot look through): that is no missing store,
// to be made anew over the old one.
TEST(StoreRefusedRead, AStoreTheHostWillNotLookAtIsNotReplaced) {
    TempDir place;
    const fs::path file = place.path() / "registry.reg";
    fs::create_symlink(file.filename(), file);
    qrv::rt::RecordingPauser pauses;
    Registry store(file);
    store.pauser = &pauses;
    HKEY h = 0;
    EXPECT_EQ(store.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Varnisko", 0, "", 0, KEY_ALL_ACCESS, &h, nullptr),
              ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(store.read_refusals().os_error, ELOOP);
    EXPECT_TRUE(fs::is_symlink(file)) << "the store stays as the host keeps it";
}

// A save the host refuses at any of its steps (the store's folder, its lock file, its lock, the
// work file made, written, answered with nothing, renamed, a damaged store set aside) fails the
// call, leaves the store as it was and no work file, and stays told (unsaved), the change kept for
// the registry's own reads, until the next save the host takes carries it into the file.
TEST(StoreRefusedSave, FailsTheCallAndIsKeptUntilASaveCarriesIt) {
    const std::string office_store = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Biuro]\r\n\"Drukarka\"=\"HP\"\r\n";
    const std::string tmp = ".tmp" + std::to_string(::getpid());
    const struct {
        const char* what;
        const char* before;  // the store's file before, nullptr for none (and no folder)
        const char* label;   // the change refused: its label and the end of its path
        const char* file;
        int os_error;
        bool zero = false;  // answered with 0 bytes for good instead of refused
    } cases[] = {
        {"its folder cannot be made", nullptr, "mkdir", "/qrv", EACCES},
        {"its lock file cannot be made", nullptr, "create", "registry.reg.lock", EROFS},
        {"its work file cannot be made", office_store.c_str(), "create", tmp.c_str(), ENOSPC},
        {"its work file cannot be written", office_store.c_str(), "write", tmp.c_str(), EIO},
        {"its work file is answered with nothing", office_store.c_str(), "write", tmp.c_str(), EIO, true},
        {"its work file cannot take the store's place", office_store.c_str(), "rename", tmp.c_str(), EIO},
        {"a damaged store cannot be set aside", "not a store", "create", "registry.reg.damaged", ENOSPC},
        {"its lock is refused", office_store.c_str(), "lock", "registry.reg.lock", EIO},
        {"its folder takes no new name", office_store.c_str(), "", "", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        const fs::path file = place.path() / "qrv" / "registry.reg";
        if (c.before) write_text(file, c.before);
        Registry store(file);
        auto creates_key = [&] {
            HKEY h = 0;
            const LONG rc =
                store.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Varnisko", 0, "", 0, KEY_ALL_ACCESS, &h, nullptr);
            if (rc == ERROR_SUCCESS) store.RegCloseKey(h);
            return rc;
        };
        {
            qrv::fs::FaultScope faults;
            if (std::string(c.label) == "lock") {
                qrv::fs::refuse_for_good(qrv::fs::Op::Lock, 1, c.os_error);
            } else if (!*c.label) {
                // A folder the user may read but not write: the work file cannot be made there.
                qrv::fs::refuse_changes_to(file.string() + tmp, c.os_error);
            } else {
                qrv::fs::set_change_hook(
                    [&, armed = false](qrv::fs::Op, const char* label, const std::string& host) mutable {
                        if (armed || label != std::string(c.label) || !host.ends_with(c.file)) return;
                        armed = true;
                        if (c.zero)
                            qrv::fs::zero_write(qrv::fs::Op::Change, 1);
                        else
                            qrv::fs::refuse_for_good(qrv::fs::Op::Change, 1, c.os_error);
                    });
            }
            EXPECT_EQ(creates_key(), ERROR_CANTWRITE);
            EXPECT_TRUE(qrv::fs::refused_for_good() || !*c.label) << "the step refused was met";
            EXPECT_EQ(store.unsaved().count, 1u);
            EXPECT_EQ(store.unsaved().os_error, c.os_error);
        }
        if (c.before) {
            EXPECT_EQ(read_text(file), c.before) << "the store as it was";
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        if (fs::exists(file.parent_path())) {
            for (const auto& e : fs::directory_iterator(file.parent_path()))
                EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "no work file is left: " << e.path();
        }
        // The refused change is kept: the registry's own reads find it while the file has it not,
        // and the next change the host saves carries it into the file.
        HKEY seen = 0;
        EXPECT_EQ(store.RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varnisko", 0, KEY_READ, &seen), ERROR_SUCCESS);
        store.RegCloseKey(seen);
        EXPECT_EQ(store.unsaved().count, 1u);
        HKEY other = 0;
        ASSERT_EQ(store.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Inny", 0, "", 0, KEY_ALL_ACCESS, &other, nullptr),
                  ERROR_SUCCESS);
        store.RegCloseKey(other);
        EXPECT_EQ(store.unsaved().count, 0u);
        EXPECT_EQ(store.unsaved().os_error, 0);
        Registry later(file);
        HKEY h = 0;
        EXPECT_EQ(later.RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varnisko", 0, KEY_READ, &h), ERROR_SUCCESS);
        if (c.before == office_store.c_str()) {
            EXPECT_EQ(read_value(later, HKEY_CURRENT_USER, "Software\\Biuro", "Drukarka").second, z("HP"));
        }
    }
}

// Changes whose saves the host refused are done again, in the order they were made, to the store
// as another program left it meanwhile: a value set and then deleted is not there, one set stays,
// the other program's value stays beside them, and the next save the host takes writes exactly
// that.
TEST_F(StoreTest, KeptChangesAreDoneAgainInOrderOverAnotherProgramsWrite) {
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Qrv");
    {
        qrv::fs::FaultScope faults;
        qrv::fs::refuse_changes_to(file.string() + ".tmp" + std::to_string(::getpid()), ENOSPC);
        EXPECT_EQ(set(h, "Gone", REG_SZ, z("a")), ERROR_CANTWRITE);
        EXPECT_EQ(set(h, "Kept", REG_SZ, z("b")), ERROR_CANTWRITE);
        EXPECT_EQ(store.RegDeleteValueA(h, "Gone"), ERROR_CANTWRITE);
        EXPECT_EQ(store.unsaved().count, 3u);
        EXPECT_EQ(store.unsaved().os_error, ENOSPC);
    }
    {
        Registry other(file);
        HKEY o = 0;
        ASSERT_EQ(other.RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Biuro", 0, "", 0, KEY_ALL_ACCESS, &o, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(other.RegSetValueExA(o, "Drukarka", 0, REG_SZ, z("HP")), ERROR_SUCCESS);
    }
    EXPECT_EQ(read_value(store, HKEY_CURRENT_USER, "Software\\Qrv", "Gone").first, 999u);
    EXPECT_EQ(read_value(store, HKEY_CURRENT_USER, "Software\\Qrv", "Kept").second, z("b"));
    EXPECT_EQ(read_value(store, HKEY_CURRENT_USER, "Software\\Biuro", "Drukarka").second, z("HP"));
    EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Qrv", "Kept").first, 999u) << "not in the file yet";

    EXPECT_EQ(set(h, "Other", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    store.RegCloseKey(h);
    EXPECT_EQ(store.unsaved().count, 0u);
    EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Qrv", "Gone").first, 999u);
    EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Qrv", "Kept").second, z("b"));
    EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Biuro", "Drukarka").second, z("HP"));
}

TEST_F(StoreTest, WorkFilesOfDeadWritersAreRemoved) {
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const fs::path stale = file.string() + ".tmp" + std::to_string(dead);
    const fs::path live = file.string() + ".tmp" + std::to_string(::getppid());
    write_text(stale, "REGEDIT4\n");
    write_text(live, "REGEDIT4\n");
    HKEY h = create(HKEY_CURRENT_USER, "K");
    store.RegCloseKey(h);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live)) << "a writer that still runs keeps its file";
}

TEST_F(StoreTest, ChangesMadeByAnotherProcessAreSeenAndKept) {
    HKEY mine = create(HKEY_CURRENT_USER, "Software\\Shared");
    ASSERT_EQ(set(mine, "Parent", REG_SZ, std::string("1\0", 2)), ERROR_SUCCESS);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A separate store object in a separate process: it must see the parent's value and add its own.
        Registry other(file);
        HKEY h = 0;
        int code = 0;
        if (other.RegOpenKeyExA(HKEY_CURRENT_USER, "software\\shared", 0, KEY_ALL_ACCESS, &h) != 0) code = 1;
        DWORD size = 0;
        if (!code && other.RegQueryValueExA(h, "Parent", nullptr, nullptr, &size) != 0) code = 2;
        if (!code && other.RegSetValueExA(h, "Child", 0, REG_DWORD, dword_bytes(42)) != 0) code = 3;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The parent's store, loaded before the child wrote, re-reads the changed file...
    std::string data(4, ' ');
    DWORD size = 4, type = 0;
    ASSERT_EQ(store.RegQueryValueExA(mine, "child", &type, &data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, dword_bytes(42));
    // ...and its own next write keeps the child's value.
    ASSERT_EQ(set(mine, "Parent2", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);
    EXPECT_EQ(read_back(file, HKEY_CURRENT_USER, "Software\\Shared", "Child").second, dword_bytes(42));
}

TEST_F(StoreTest, EveryVersionOfTheFileIsYoungerThanTheLast) {
    // Readers tell versions apart by inode, size and time; inodes are reused and the clock is
    // coarse, so a new version must be younger than the last whatever the clock says.
    HKEY h = create(HKEY_CURRENT_USER, "K");
    ASSERT_EQ(set(h, "v", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const struct timespec ahead[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ahead, 0), 0);
    ASSERT_EQ(set(h, "v", REG_DWORD, dword_bytes(2)), ERROR_SUCCESS);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, ahead[1].tv_sec * 1000000000LL);
}

TEST(StoreSeed, ComputerNameSeededOnlyWhenMissing) {
    TempDir dir;
    const fs::path file = dir.path() / "registry.reg";
    const char* path = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
    {
        Registry store(file, "KASA1");
        EXPECT_EQ(read_value(store, HKEY_LOCAL_MACHINE, path, "ComputerName"), std::make_pair(REG_SZ, z("KASA1")));
        // Once written down, the value is the file's.
        HKEY h = 0;
        ASSERT_EQ(store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
        EXPECT_EQ(store.RegSetValueExA(h, "ComputerName", 0, REG_SZ, z("BIURO")), ERROR_SUCCESS);
    }
    Registry later(file, "KASA1");
    EXPECT_EQ(read_value(later, HKEY_LOCAL_MACHINE, path, "ComputerName").second, z("BIURO"));
    Registry unseeded(dir.path() / "other.reg");
    EXPECT_EQ(read_value(unseeded, HKEY_LOCAL_MACHINE, path, "ComputerName").first, 999u);
}

TEST(StorePath, FollowsXdgConfigHome) {
    {
        qrv::test::ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(default_store_path(), fs::path("/srv/cfg/qrv/registry.reg"));
    }
    qrv::test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative");  // not absolute: ignored, as the convention says
    qrv::test::ScopedEnv home("HOME", "/home/kasa");
    EXPECT_EQ(default_store_path(), fs::path("/home/kasa/.config/qrv/registry.reg"));
}

}  // namespace

namespace {

TEST(Regedit4, DamagedTextNeverBreaksTheReader) {
    Tree full;
    Key& k = full[HKEY_CURRENT_USER].add("Software", 1).add("Firma \"X\"", 1);
    k.values.push_back({"", REG_SZ, std::string("domy\\lny\0", 10)});
    k.values.push_back({"b", REG_BINARY, std::string(90, '\x7F')});
    k.values.push_back({"d", REG_DWORD, std::string("\x01\x00\x00\x00", 4)});
    const std::string text = write_regedit4(full);
    Tree back;
    ASSERT_TRUE(read_regedit4(text, back, 1));
    EXPECT_EQ(write_regedit4(back), text);
    // Every cut of the text reads without harm; cut at a line end, what is read is whole.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        Tree part;
        if (!read_regedit4(std::string_view(text).substr(0, cut), part, 1)) continue;
        if (cut < 2 || text.compare(cut - 2, 2, "\r\n") != 0) continue;
        const Key* firma = part[HKEY_CURRENT_USER].find("Software");
        firma = firma ? firma->find("Firma \"X\"") : nullptr;
        if (!firma) continue;
        for (const auto& v : firma->values) {
            for (const auto& w : k.values) {
                if (v.name == w.name) {
                    EXPECT_EQ(v.data, w.data) << "cut at " << cut;
                }
            }
        }
    }
}

}  // namespace
