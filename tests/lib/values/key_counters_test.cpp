#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lib/values/key_counters.h"
#include "lib/values/keys.h"
#include "platform/runtime/error.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

using namespace qrv::lib;
using qrv::rt::Value;
namespace tk = qrv::testkit::tables;

namespace {

class KeyCounters : public ::testing::Test {
protected:
    tk::TempDir dir;
    qrv::Session s;

    void SetUp() override { s.lpp_alfabet = build_lpp_alfabet(); }

    std::filesystem::path counter(std::string_view name, const std::vector<tk::Row>& rows) {
        return tk::make_table(dir.path(), name, tk::schema("LPP C 10"), rows);
    }
    // The key as the file holds it, read past the open work area: what another program would see.
    static std::string stored(const std::filesystem::path& dbf, std::size_t row) {
        std::ifstream in(dbf, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto u16 = [&bytes](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                            static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        return bytes.substr(u16(8) + row * u16(10) + 1, 10);  // after the deleted mark
    }
};

}  // namespace

TEST_F(KeyCounters, IssuesAreStoredAndCommitted) {
    const auto dbf = counter("qrv_lpp.dbf", {{"AAAAAAAAAA"}});
    s.workspace.use(dbf, "klic");
    const auto other = counter("inne.dbf", {});
    s.workspace.use(other, "inne");

    const std::string k1 = QRV_LPP(s);
    EXPECT_EQ(k1, NEXT_LPP(s.lpp_alfabet, "AAAAAAAAAA"));
    EXPECT_EQ(stored(dbf, 0), k1);  // on disk before it is handed out
    const std::string k2 = QRV_LPP(s, 0.0);
    EXPECT_EQ(k2, SKOK_LPP(s.lpp_alfabet, k1, 0.0));
    EXPECT_EQ(k2.substr(8), "00");
    EXPECT_EQ(stored(dbf, 0), k2);
    EXPECT_EQ(QRV_LPP(s, 2.0), NEXT_LPP(s.lpp_alfabet, NEXT_LPP(s.lpp_alfabet, k2)));
    EXPECT_EQ(s.workspace.current()->alias(), "inne");
}

TEST_F(KeyCounters, ASpentKeySpace) {
    const std::string top(10, s.lpp_alfabet.back());
    const auto dbf = counter("qrv_lpp.dbf", {{Value(top)}, {Value(top)}});
    s.workspace.use(dbf, "klic");
    EXPECT_EQ(QRV_LPP(s), "");
    EXPECT_EQ(stored(dbf, 0), std::string(10, ' '));
    EXPECT_EQ(SKOK_LPP(s.lpp_alfabet, top, 0.0), "");
    s.workspace.area("klic")->go_to(2);
    s.workspace.close("klic");
    s.workspace.use(dbf, "plic");
    s.workspace.area("plic")->go_to(2);
    EXPECT_EQ(PUB_LPP(s, 0.0), std::string(10, ' '));  // with a mode: the stored blanks
}

TEST_F(KeyCounters, PlicFirstRecordOrTheCurrentOne) {
    const auto dbf = counter("licznik.dbf", {{"AAAAAAAAAA"}, {"BBBBBBBBBB"}});
    s.workspace.use(dbf, "plic");
    s.workspace.area("plic")->go_to(2);
    EXPECT_EQ(PUB_LPP(s), NEXT_LPP(s.lpp_alfabet, "BBBBBBBBBB"));
    EXPECT_EQ(PLC_LPP(s), NEXT_LPP(s.lpp_alfabet, "AAAAAAAAAA"));
    EXPECT_EQ(stored(dbf, 1), NEXT_LPP(s.lpp_alfabet, "BBBBBBBBBB"));
}

TEST_F(KeyCounters, MissingAliasIsARunTimeError) {
    EXPECT_THROW(QRV_LPP(s), qrv::rt::RuntimeError);
    EXPECT_THROW(GET_LPP(s, 1), qrv::rt::RuntimeError);
}

TEST_F(KeyCounters, NumericCounter) {
    const auto dbf = tk::make_table(dir.path(), "lic.dbf", tk::schema("NR N 10"), {{Value(5)}, {Value(41)}});
    s.workspace.use(dbf, "lic");
    const auto other = counter("inne.dbf", {});
    s.workspace.use(other, "inne");
    EXPECT_EQ(GET_LPP(s, 2), 42);
    EXPECT_EQ(GET_LPP(s, 2), 43);
    EXPECT_EQ(GET_LPP(s, 1), 6);
    EXPECT_EQ(s.workspace.current()->alias(), "inne");
}
