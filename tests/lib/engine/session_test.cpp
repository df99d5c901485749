#include "lib/engine/session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/tables/table_access.h"
#include "platform/registry/registry.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"

namespace qrv {
namespace {

using testkit::company::Sandbox;

TEST(Session, EveryServiceIsSetFromTheStart) {
    Session s;
    EXPECT_NE(s.clock, nullptr);
    EXPECT_NE(s.pauser, nullptr);
    EXPECT_NE(s.tone, nullptr);
    EXPECT_NE(s.files, nullptr);
    ASSERT_NE(s.events, nullptr);
    EXPECT_NE(s.message_box, nullptr);
    EXPECT_NE(s.registry, nullptr);
    // Before any window exists nothing is pending, and the event pump of the library says so.
    EXPECT_EQ(s.events->next(1).code, 0);
    EXPECT_FALSE(lib::NIC(s));
}

// A sandboxed run never reaches the user's own registry store: the child's configuration folder
// must stay empty while the run writes to its registry.
TEST(Sandbox, KeepsEveryServiceToItself) {
    testkit::tables::TempDir home;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        int code = 0;
        {
            Sandbox b;
            reg::HKEY h = 0;
            if (b.session.registry->RegCreateKeyExA(reg::HKEY_CURRENT_USER, "Software\\Varnisko", 0, "", 0,
                                                    reg::KEY_ALL_ACCESS, &h, nullptr) != reg::ERROR_SUCCESS)
                code = 1;
            if (b.session.registry != b.registry.get() || !std::filesystem::exists(b.registry->file())) code = 2;
            if (b.session.message_box != &b.message_box || b.session.tone != &b.tone || b.session.events != &b.events)
                code = 3;
        }
        if (!std::filesystem::is_empty(home.path())) code = 4;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qrv
