// Duplicate PIT rows and payment sums over small generated "public\" tables, one case per rule.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "lib/screen/scripted_ui.h"
#include "lib/tables/indexon.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "upgrade/shared_indexes.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using namespace qrv::literals;
using testkit::company::Sandbox;
using testkit::company::Snapshot;
using V = rt::Value;

// Every payment date falls in one month; only the day varies.
rt::Date day(int d) { return rt::Date::from_ymd(2026, 3, d); }

// One field of one record to check after the run; recno counts from 1.
struct Expect {
    const char* table;
    std::uint32_t recno;
    const char* field;
    V value;
};

// rows seeds the tables; deleted is compared with the full set found, so any unexpected deletion
// fails.
struct Case {
    const char* label;
    PaymentRows rows;
    std::vector<Expect> expect;
    std::set<std::pair<std::string, std::uint32_t>> deleted;  // every row marked deleted afterwards
};

// Builds the indexes of the four payment tables from the shared catalogue before the run, failing
// if INDEXON returns anything but 0, and skips every other catalogue row.
void index_payment_tables(Sandbox& b) {
    for (const auto& r : shared_index_catalogue()) {
        const std::string name(r.row.table);
        if (name == "fpit" || name == "wpit" || name == "pit_zap" || name == "wf") {
            ASSERT_EQ(lib::INDEXON(b.session, kDb + "public\\" + name, r.row.tags()), 0) << name;
        }
    }
}

// Looks the field up by name; an unknown name yields a text value that matches no expected figure,
// so the check fails visibly.
V field(const Snapshot& snap, std::uint32_t recno, const char* name) {
    for (std::size_t i = 0; i < snap.structure.size(); ++i)
        if (snap.structure[i].name == name) return snap.records.at(recno - 1).values[i];
    return V("no such field");
}

TEST(PaymentSums, Rules) {
    // Interest is split off each payment: 100 with 15 interest adds 85 to the payment sum and 15
    // to interest, so the third case's fpit gets 85 + 20 = 105. In the fourth, Z1 is deleted and
    // Z2's parent is a duplicate, so only Z3's 5 counts. In the fifth, fpit gets 20 + 1 = 21, and
    // of the two wf links for O1 the second, 03, is taken. NRFIR is padded to four characters and
    // LPP_O to ten.
    const Case cases[] = {
        {"three equal fpit rows: the lowest record stays",
         {.fpit = {{"F3", "P", "01", "202601", 1, 1}, {"F1", "P", "01", "202601", 1, 1},
                   {"F2", "P", "01", "202601", 1, 1}, {"F4", "P", "02", "202601", 1, 1}}},
         {{"fpit", 1, "KW_ZAP", 0.0}, {"fpit", 4, "KW_ODSETEK", 0.0}},
         {{"fpit", 2}, {"fpit", 3}}},
        {"wpit rows differing only outside pit, lpp_o and rmc are duplicates",
         {.wpit = {{"W1", "P", "O1", "202601", 5, 5}, {"W2", "P", "O1", "202601", 7, 7}}},
         {{"wpit", 1, "KW_ZAP", 0.0}, {"wpit", 1, "KW_ODS", 0.0}},
         {{"wpit", 2}}},
        {"interest is split off the payment, for either parent",
         {.fpit = {{"F1", "P", "01", "202601", 9, 9}},
          .wpit = {{"W1", "P", "O1", "202601", 9, 9}},
          .pit_zap = {{"Z1", "W1", "", day(1), "", "", 100, 15},
                      {"Z2", "", "F1", day(2), "", "", 100, 15},
                      {"Z3", "", "F1", day(3), "", "", 20, 0}}},
         {{"wpit", 1, "KW_ZAP", 85.0}, {"wpit", 1, "KW_ODS", 15.0}, {"fpit", 1, "KW_ZAP", 105.0},
          {"fpit", 1, "KW_ODSETEK", 15.0}, {"pit_zap", 2, "NRFIR", V("01  ")}, {"pit_zap", 1, "NRFIR", V("    ")}},
         {}},
        {"a deleted payment and one whose parent is a duplicate count nowhere and stay unchanged",
         {.fpit = {{"F1", "P", "01", "202601", 9, 9}, {"F2", "P", "01", "202601", 9, 9}},
          .pit_zap = {{"Z1", "", "F1", day(1), "99", "", 10, 1},
                      {"Z2", "", "F2", day(2), "98", "", 10, 1},
                      {"Z3", "", "F1", day(3), "", "", 5, 0}},
          .pit_zap_deleted = {1}},
         {{"fpit", 1, "KW_ZAP", 5.0}, {"fpit", 1, "KW_ODSETEK", 0.0}, {"pit_zap", 1, "NRFIR", V("99  ")},
          {"pit_zap", 2, "NRFIR", V("98  ")}, {"pit_zap", 3, "NRFIR", V("01  ")}},
         {{"fpit", 2}, {"pit_zap", 1}}},
        {"a payment of both parents: counted twice, the link's company wins over the fpit's",
         {.fpit = {{"F1", "P", "01", "202601", 0, 0}},
          .wpit = {{"W1", "P", "O1", "202601", 0, 0}, {"W2", "Q", "O9", "202601", 0, 0}},
          .pit_zap = {{"Z1", "W1", "F1", day(1), "", "", 30, 10}, {"Z2", "W2", "F1", day(2), "", "", 1, 0}},
          .wf = {{"L1", "O1", "07"}, {"L2", "O1", "03"}}},
         {{"wpit", 1, "KW_ZAP", 20.0}, {"fpit", 1, "KW_ZAP", 21.0}, {"pit_zap", 1, "NRFIR", V("03  ")},
          {"pit_zap", 1, "LPP_O", V("O1        ")}, {"pit_zap", 2, "NRFIR", V("01  ")},
          {"pit_zap", 2, "LPP_O", V("          ")}},
         {}},
        {"empty tables", {.wf = {{"L1", "O1", "07"}}}, {}, {}},
    };
    // Each case runs in a fresh sandbox, so no table carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        make_payment_tables(b, c.rows);
        index_payment_tables(b);
        ui::ScriptedUi ui;
        auto win = ui.PREPARE_INS(ui.make_window(), "x");
        // A successful run returns true and closes every table it opened.
        ASSERT_TRUE(shared_payment_sums(b.session, ui, kDb));
        EXPECT_TRUE(b.session.workspace.aliases().empty());
        for (const Expect& e : c.expect) {
            // Read back from the file on disk, not through the session.
            const auto snap = testkit::company::snapshot(b.host("db/public/" + std::string(e.table) + ".dbf"));
            EXPECT_EQ(field(snap, e.recno, e.field), e.value) << e.table << " " << e.recno << " " << e.field;
        }
        std::set<std::pair<std::string, std::uint32_t>> deleted;
        for (const char* t : {"fpit", "wpit", "pit_zap", "wf"}) {
            const auto snap = testkit::company::snapshot(b.host("db/public/" + std::string(t) + ".dbf"));
            for (std::size_t r = 0; r < snap.records.size(); ++r)
                if (snap.records[r].deleted) deleted.insert({t, static_cast<std::uint32_t>(r + 1)});
        }
        EXPECT_EQ(deleted, c.deleted);
        // The last three phases are the three passes; the exact captions are compared, and the
        // third starts with a space.
        const auto& phases = ui.bar().phases;
        ASSERT_GE(phases.size(), 3u);
        EXPECT_EQ(phases[phases.size() - 3].captions.front(), std::string("Sumowanie zapłat (1)..."_pl));
        EXPECT_EQ(phases.back().captions.front(), std::string(" Sumowanie zapłat (3)..."_pl));
    }
}

TEST(PaymentSums, BarStepsOncePerHundredRows) {
    Sandbox b;
    PaymentRows rows;
    // Each of the 250 wpit rows has its own lpp_o, so none is a duplicate.
    for (int i = 0; i < 250; ++i) rows.wpit.push_back({"W" + std::to_string(i), "P", "O" + std::to_string(i), "202601", 0, 0});
    make_payment_tables(b, rows);
    index_payment_tables(b);
    ui::ScriptedUi ui;
    auto win = ui.PREPARE_INS(ui.make_window(), "x");
    ASSERT_TRUE(shared_payment_sums(b.session, ui, kDb));
    const auto& phases = ui.bar().phases;
    const auto& pass1 = phases[phases.size() - 3];
    // 250 rows give a total of 2.5 hundreds; the count of 3 shows that the partial last hundred
    // also steps.
    EXPECT_DOUBLE_EQ(pass1.total, 2.5);
    EXPECT_DOUBLE_EQ(pass1.count, 3);
}

TEST(PaymentSums, ATableHeldElsewhereStopsThePassesUntouched) {
    Sandbox b;
    make_payment_tables(b, {.fpit = {{"F1", "P", "01", "202601", 9, 9}}});
    index_payment_tables(b);
    const auto before = b.get("db/public/fpit.dbf");
    // A second session on the same file store holds pit_zap open, so the run cannot get it.
    Session other;
    other.files = &b.files;
    other.workspace.use(b.host("db/public/pit_zap.dbf"), "held", table::OpenMode{.shared = true});
    ui::ScriptedUi ui;
    auto win = ui.PREPARE_INS(ui.make_window(), "x");
    // The run reports failure and closes its tables, and fpit keeps its KW_ZAP of 9 instead of a
    // recomputed 0.
    EXPECT_FALSE(shared_payment_sums(b.session, ui, kDb));
    EXPECT_TRUE(b.session.workspace.aliases().empty());
    const auto after = testkit::company::snapshot(b.host("db/public/fpit.dbf"));
    EXPECT_EQ(field(after, 1, "KW_ZAP"), V(9.0));
}

}  // namespace
}  // namespace qrv::upgrade
