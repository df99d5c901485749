#include "lib/registry/workstation.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/registry/store.h"
#include "platform/system/system.h"
#include "platform/text/literal.h"
#include "tests/lib/registry/registry_env.h"

namespace qrv {
namespace {

using namespace qrv::literals;
using rt::Value;
using test::RegistryEnv;
using test::ScopedEnv;

const std::string kComputerNameKey = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

struct OneRun {
    explicit OneRun(std::string computer_name = {}) : env(std::move(computer_name)) { session.registry = env.store.get(); }
    RegistryEnv env;
    Session session;
};

TEST(Nerka, NormalisesTheName) {
    ScopedEnv vqx("VQX_NAME", nullptr);
    struct {
        std::string raw, name;
    } rows[] = {
        {"  kasa  nr 1 ", "KASA_NR_1"},
        {std::string("BIURO-GŁÓWNE 2"_pl), "BIUROGLOWNE_2"},
        {std::string("biuro-główne"_pl), "BIUROGLOWNE"},  // small Polish letters are made capitals first
        {"A__B", "A_B"},
        {"X.Y/Z", "XYZ"},
        {std::string("ÖL"_pl), "OEL"},
        {std::string("ÍNA"_pl), "JNA"},
        {"A - B", "A__B"},
        {"AB-", "AB"},
        {"AB -", "AB_"},
        {"a\\b:c;d,e\"f'g<h>i=j!k@l+m", "ABCDEFGHIJKLM"},
        {"#1 & 2", "#1_&_2"},
        {std::string("ĄĆĘŁŃÓŚŻŹÁÄČÇËĚÉÍÖŐŘŠŞŤÜÚŮÝŽ"_pl), "ACELNOSZZAACCEEEJOEORSSTUEUUYZ"},
        {"stanowisko-numer-dwadziescia-jeden", "STANOWISKONUMERDWADZIESCIAJEDEN"},
    };
    for (const auto& row : rows) {
        OneRun run;
        run.session.nazwa_sieciowa = row.raw;
        EXPECT_EQ(NERKA(run.session), row.name) << row.raw;
        std::string padded = row.name.substr(0, 20);
        padded.resize(20, ' ');
        EXPECT_EQ(NERKA(run.session, Value()), padded) << row.raw;
    }
}

TEST(Nerka, TakesTheFirstSourceThatGivesAName) {
    struct {
        const char* what;
        const char* nazwa_sieciowa;
        const char* vqx_name;  // UTF-8, as the host's environment holds it; null: unset
        const char* computer_name;
        std::string name;
    } rows[] = {
        {"the configured name first", "kasa", "zdalny", "HOST", "KASA"},
        {"then VQX_NAME, through the ANSI code page", "  ", "Łódź 2", "HOST", "LODZ_2"},
        {"then the computer name", "", nullptr, "PC-KASA1", "PCKASA1"},
        {"a blank VQX_NAME does not count", "", "   ", "HOST", "HOST"},
        {"then BEZ_NAZWY", "", nullptr, "", "BEZ_NAZWY"},
        {"a source that normalises to nothing ends the search", "---", "zdalny", "HOST", ""},
    };
    for (const auto& row : rows) {
        ScopedEnv vqx("VQX_NAME", row.vqx_name);
        OneRun run(row.computer_name);
        run.session.nazwa_sieciowa = row.nazwa_sieciowa;
        EXPECT_EQ(NERKA(run.session), row.name) << row.what;
    }
}

TEST(Nerka, CacheRules) {
    ScopedEnv vqx("VQX_NAME", nullptr);
    OneRun run;
    run.session.nazwa_sieciowa = "kasa";
    EXPECT_EQ(NERKA(run.session), "KASA");
    run.session.nazwa_sieciowa = "biuro";
    EXPECT_EQ(NERKA(run.session), "KASA");
    EXPECT_EQ(NERKA(run.session, Value()), "KASA                ");
    EXPECT_EQ(NERKA(run.session, Value(), Value()), "KASA                ");  // a NIL second argument
    EXPECT_EQ(NERKA(run.session, Value(), Value(true)), "");
    EXPECT_EQ(NERKA(run.session), "BIURO");

    // An empty result is not kept: the next call computes again.
    run.session.nazwa_sieciowa = "---";
    NERKA(run.session, Value(), Value(true));
    EXPECT_EQ(NERKA(run.session), "");
    run.session.nazwa_sieciowa = "nowa";
    EXPECT_EQ(NERKA(run.session), "NOWA");
}

TEST(Netname, ReadsTheComputerNameOnceItIsThere) {
    OneRun run;
    EXPECT_EQ(NETNAME(run.session), "");  // no value yet: nothing kept
    run.env.put(reg::HKEY_LOCAL_MACHINE, kComputerNameKey, "ComputerName", reg::REG_SZ,
                std::string("STANOWISKO-0015") + '\0');
    EXPECT_EQ(NETNAME(run.session), "STANOWISKO-0015");  // 15 characters, size 16
    run.env.put(reg::HKEY_LOCAL_MACHINE, kComputerNameKey, "ComputerName", reg::REG_SZ, std::string("INNY") + '\0');
    EXPECT_EQ(NETNAME(run.session), "STANOWISKO-0015");  // kept for the run
}

TEST(QueryRegistry, ValuesAndFailures) {
    RegistryEnv env;
    env.put(reg::HKEY_CURRENT_USER, "K", "text", reg::REG_SZ, std::string("abc") + '\0');
    env.put(reg::HKEY_CURRENT_USER, "K", "number", reg::REG_DWORD, "\x31\x32\x33\x34");
    env.put(reg::HKEY_CURRENT_USER, "K", "empty", reg::REG_BINARY, "");
    struct {
        const char* key;
        const char* value;
        std::string want;
    } rows[] = {
        {"K", "text", "abc"},
        {"K", "number", "123"},  // the data without its last byte, as for every type
        {"K", "empty", ""},
        {"K", "missing", ""},
        {"Missing", "text", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QUERYREGISTRY(reg::HKEY_CURRENT_USER, row.key, row.value, *env.store), row.want)
            << row.key << " " << row.value;
}

TEST(QueryRegistry, CallsInOrderAndNoBlankBufferWhenTheReadFails) {
    RegistryEnv env;
    env.put(reg::HKEY_CURRENT_USER, "K", "v", reg::REG_SZ, std::string("abc") + '\0');
    std::vector<std::string> calls;
    int queries = 0;
    env.store->trace = [&](const std::string& call) {
        calls.push_back(call.substr(0, call.find('(')));
        // Between the size query and the read, another process makes the value longer.
        if (call.starts_with("RegQueryValueExA") && ++queries == 2) {
            reg::Registry other(env.store->file());
            reg::HKEY h = 0;
            other.RegOpenKeyExA(reg::HKEY_CURRENT_USER, "K", 0, reg::KEY_ALL_ACCESS, &h);
            other.RegSetValueExA(h, "v", 0, reg::REG_SZ, std::string("abcdef") + '\0');
            other.RegCloseKey(h);
        }
    };
    EXPECT_EQ(QUERYREGISTRY(reg::HKEY_CURRENT_USER, "K", "v", *env.store), "");
    EXPECT_EQ(calls, (std::vector<std::string>{"RegOpenKeyExA", "RegQueryValueExA", "RegQueryValueExA", "RegCloseKey"}));
    env.store->trace = nullptr;
    EXPECT_EQ(QUERYREGISTRY(reg::HKEY_CURRENT_USER, "K", "v", *env.store), "abcdef");
}

}  // namespace
}  // namespace qrv

namespace qrv {
namespace {

TEST(SystemRegistry, TheUsersStoreSeededWithTheComputerName) {
    // The store is made on first use, from the environment of that moment; any Session made
    // earlier in this process has made it already, so the check runs in a fresh run of this test.
    if (const char* expected = std::getenv("QRV_EXPECTED_STORE")) {
        Session session;
        EXPECT_EQ(system_registry().file(), std::filesystem::path(expected));
        EXPECT_EQ(session.registry, &system_registry());
        EXPECT_EQ(NETNAME(session), sys::computer_name());
        return;
    }
    RegistryEnv place;
    const std::string expected = (place.dir() / "qrv" / "registry.reg").string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("XDG_CONFIG_HOME", place.dir().c_str(), 1);
        ::setenv("QRV_EXPECTED_STORE", expected.c_str(), 1);
        ::execl("/proc/self/exe", "test_lib_registry",
                "--gtest_filter=SystemRegistry.TheUsersStoreSeededWithTheComputerName", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qrv
