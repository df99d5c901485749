#pragma once
// The foreign fixtures (tables and index files that other programs wrote) live outside the
// checkout, in ../shared/fixtures/foreign. On a clone without them the tests that read them skip,
// saying where they were looked for; with QRV_REQUIRE_FIXTURES set (CI sets it) they fail instead,
// so that a missing folder can never pass for a green run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qrv::table::testing {

inline bool fixtures_required() {
    const char* v = std::getenv("QRV_REQUIRE_FIXTURES");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

}  // namespace qrv::table::testing

// At the top of a test body: skips (or fails) the test when the fixtures are not there.
#define QRV_NEEDS_FOREIGN_FIXTURES()                                                                   \
    do {                                                                                               \
        if (!std::filesystem::is_directory(QRV_FIXTURES_DIR)) {                                        \
            if (::qrv::table::testing::fixtures_required())                                            \
                FAIL() << "the foreign fixtures are missing: " << QRV_FIXTURES_DIR;                   \
            GTEST_SKIP() << "the foreign fixtures are expected in " << QRV_FIXTURES_DIR                \
                         << " (../shared/fixtures/foreign beside the checkout)";                       \
        }                                                                                              \
    } while (0)
