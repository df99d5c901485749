#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/engine/engine_setup.h"
#include "lib/engine/message_box.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "testkit/tables/tables.h"

using namespace qrv::literals;

namespace {

namespace lib = qrv::lib;
namespace tk = qrv::testkit::tables;
using qrv::rt::Value;

// ---- DBESYS -------------------------------------------------------------------------------------

struct EngineCase {
    const char* name;
    const char* failing;                // engine whose load or build is made to fail; "" none
    std::vector<std::string> messages;  // boxes shown, in order
    const char* default_engine;
};

class DbesysTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(DbesysTest, ShowsEachFailingStepAndGoesOn) {
    const EngineCase& c = GetParam();
    qrv::Session s;
    qrv::RecordingMessageBox box;
    s.message_box = &box;
    if (*c.failing) s.workspace.dbe().inject_failure(c.failing);

    lib::DBESYS(s);

    std::vector<std::string> shown;
    for (const auto& m : box.shown) {
        shown.push_back(qrv::text::cp852_to_utf8(m.text));
        EXPECT_EQ(m.buttons, std::vector<std::string>{"OK"});
    }
    EXPECT_EQ(shown, c.messages);
    EXPECT_EQ(s.workspace.dbe().default_engine(), c.default_engine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbesysTest,
    ::testing::Values(
        EngineCase{"all_load", "", {}, "FOXCDX"},
        EngineCase{"dbf", "DBFDBE", {"Nie mogę załadować DBF-DBE", "Nie mogę utworzyć DBF-NTX (engine)"}, "FOXCDX"},
        EngineCase{"ntx", "NTXDBE", {"Nie mogę załadować NTX-DBE", "Nie mogę utworzyć DBF-NTX (engine)"}, "FOXCDX"},
        EngineCase{"dbfntx", "DBFNTX", {"Nie mogę utworzyć DBF-NTX (engine)"}, "FOXCDX"},
        EngineCase{"fox", "FOXDBE", {"Nie mogę załadować FOX-DBE", "Nie mogę utworzyć FOX-CDX (engine)"}, ""},
        // The CDX engine's box, then FOXCDX is still tried and shows its own.
        EngineCase{"cdx", "CDXDBE", {"Nie mogę załadować CDX-DBE", "Nie mogę utworzyć FOX-CDX (engine)"}, ""},
        EngineCase{"foxcdx", "FOXCDX", {"Nie mogę utworzyć FOX-CDX (engine)"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dbesys, SettingsCollationAndEngineInfo) {
    for (bool century : {false, true}) {
        qrv::Session s;
        qrv::RecordingMessageBox box;
        s.message_box = &box;
        s.settings.century = century;
        s.workspace.set_collation({});
        lib::DBESYS(s);
        EXPECT_EQ(s.settings.get(43), Value(1));
        EXPECT_EQ(s.settings.get(41), Value(0));
        EXPECT_EQ(s.settings.date_format.pattern, century ? "yyyy.mm.dd" : "yy.mm.dd");
        EXPECT_EQ(s.workspace.collation(), qrv::text::polish_collation());
        // The engine settings were written (giving them again returns what DBESYS set).
        EXPECT_EQ(s.workspace.dbe().info(1, 1011), Value(true));
        EXPECT_EQ(s.workspace.dbe().info(2, 6), Value(2));
        EXPECT_EQ(s.workspace.dbe().info(2, 1007), Value(2));
    }
}

TEST(Dbesys, CollationOrdersPolishLetters) {
    qrv::Session s;
    qrv::RecordingMessageBox box;
    s.message_box = &box;
    lib::DBESYS(s);
    // Each string sorts before the next.
    const std::string_view order[] = {"0"_pl, "@"_pl, "A"_pl, "Ą"_pl, "B"_pl, "Z"_pl, "Ź"_pl, "Ż"_pl,
                                      "a"_pl, "ą"_pl, "ż"_pl, "["_pl, "{"_pl, "Ä"_pl};
    for (std::size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(qrv::text::collate_compare(s.workspace.collation(), order[i - 1], order[i]), 0) << i;
}

// ---- STARTINIT ----------------------------------------------------------------------------------

TEST(Startinit, FixesTheRunSettings) {
    qrv::Session s;
    s.settings.century = false;
    lib::STARTINIT(s);
    const std::pair<int, Value> expected[] = {
        {14, Value(100)},    {40, Value("ON")},  {4, Value("yyyy.mm.dd")}, {3, Value(0)},
        {11, Value("ON")},   {1, Value("ON")},   {39, Value("OFF")},       {32, Value("OFF")},
        {9, Value("ON")},    {23, Value("OFF")}, {8, Value("ON")},
    };
    for (const auto& [number, value] : expected) EXPECT_EQ(s.settings.get(number), value) << number;
    EXPECT_FALSE(s.settings.cancel);
}

// ---- APPEXIT ------------------------------------------------------------------------------------

class AppexitTest : public ::testing::Test {
protected:
    tk::TempDir dir;
    qrv::Session s;
    const std::vector<std::string> aliases{"ins", "sem", "fir", "wer"};

    // Each alias on a table of its own with one record, changed and not yet committed.
    void open_changed() {
        for (const auto& a : aliases) {
            auto path = tk::make_table(dir.path(), a + ".dbf", tk::schema("NAZWA C 5"), {{"stare"}});
            auto& area = s.workspace.use(path, a, {.shared = true});
            area.go_top();
            area.put("NAZWA", "nowe ");
        }
    }
    std::string saved(const std::string& alias) {
        return tk::read_rows(dir / (alias + ".dbf")).at(0).at(0).str();
    }
};

TEST_F(AppexitTest, CommitsAndClosesEveryArea) {
    open_changed();
    lib::APPEXIT(s);
    EXPECT_TRUE(s.workspace.aliases().empty());
    for (const auto& a : aliases) EXPECT_EQ(saved(a), "nowe ") << a;
}

TEST_F(AppexitTest, FailingCommitIsRolledBackAndTheRestFollow) {
    open_changed();
    std::vector<std::string> committed;
    lib::APPEXIT(s, [&](qrv::table::WorkArea& area) {
        committed.push_back(area.alias());
        if (area.alias() == "sem" || area.alias() == "wer")
            throw qrv::rt::RuntimeError("Write error", qrv::rt::kGenWrite, area.path().string(), "DBCOMMIT");
        area.commit();
    });
    EXPECT_EQ(committed, aliases);  // in list order, none skipped
    EXPECT_TRUE(s.workspace.aliases().empty());
    EXPECT_EQ(saved("ins"), "nowe ");
    EXPECT_EQ(saved("sem"), "stare");
    EXPECT_EQ(saved("fir"), "nowe ");
    EXPECT_EQ(saved("wer"), "stare");
    // The failing areas were closed too: their files open exclusively again.
    EXPECT_NO_THROW(s.workspace.use(dir / "sem.dbf", "x"));
}

TEST_F(AppexitTest, NothingOpenIsNothingToDo) {
    lib::APPEXIT(s);
    EXPECT_TRUE(s.workspace.aliases().empty());
}

}  // namespace
