#include "platform/system/system.h"

#include <gtest/gtest.h>

#include "tests/platform/system/scoped_env.h"

namespace {

using qrv::sys::computer_name_from_host;
using qrv::sys::getenv_ansi;
using qrv::test::ScopedEnv;

TEST(ComputerName, FromHostName) {
    struct Case {
        const char* host;
        const char* name;
    } cases[] = {
        {"kasa-1", "KASA-1"},
        {"biuro.firma.local", "BIURO"},
        {"a-very-long-host-name", "A-VERY-LONG-HOS"},
        {"", ""},
        {".local", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(computer_name_from_host(c.host), c.name) << c.host;
}

TEST(Environment, ReadAsWindowsShowsIt) {
    ScopedEnv a("QRV_TEST_Mixed", "Łódź");  // UTF-8 on the host
    ScopedEnv b("QRV_TEST_EMPTY", "");
    ScopedEnv c("QRV_TEST_UNSET", nullptr);
    EXPECT_EQ(getenv_ansi("QRV_TEST_Mixed"), std::string("\xA3\xF3\x64\x9F"));  // ANSI 1250
    EXPECT_EQ(getenv_ansi("qrv_test_MIXED"), std::string("\xA3\xF3\x64\x9F"));  // any case
    EXPECT_EQ(getenv_ansi("QRV_TEST_EMPTY"), std::string());
    EXPECT_EQ(getenv_ansi("QRV_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(getenv_ansi(""), std::nullopt);
    EXPECT_EQ(getenv_ansi("A=B"), std::nullopt);
}

}  // namespace
