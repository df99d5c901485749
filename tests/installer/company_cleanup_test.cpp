// The company-folder check and the tree removal over generated databases in a sandbox.
#include "installer/company_cleanup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/fs/fs.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "lib/screen/scripted_ui.h"

using namespace qrv;
using namespace qrv::literals;
using qrv::installer::DEL_ALL_DIR;
using qrv::installer::SPRAWDZ_KATALOGI;
using qrv::testkit::company::Sandbox;
namespace tables = qrv::testkit::tables;
namespace stdfs = std::filesystem;

namespace {

// A company folder with this many tables, and some files that are not tables beside them.
void company_folder(Sandbox& box, const std::string& name, int tables) {
    for (int i = 0; i < tables; ++i) box.put("baza/" + name + "/t" + std::to_string(i) + ".dbf", "x");
    box.put("baza/" + name + "/t0.cdx", "x");
    box.put("baza/" + name + "/t0.fpt", "x");
    box.put("baza/" + name + "/sub/s.dbf", "x");
}

std::vector<double> numbers(const testkit::company::Snapshot& snap) {
    std::vector<double> out;
    for (const auto& r : snap.records) out.push_back(r.values[0].num());
    return out;
}
std::vector<bool> marks(const testkit::company::Snapshot& snap) {
    std::vector<bool> out;
    for (const auto& r : snap.records) out.push_back(r.deleted);
    return out;
}

TEST(CompanyCheck, MarksBrokenCompaniesRenumbersAndRemovesTheirFolders) {
    Sandbox box;
    stdfs::create_directories(box.host("baza/public"));
    const auto list = tables::schema("NR N 4; NAZWA C 60");
    // Record 2 claims number 7, whose complete folder must not speak for it; record 1 was marked
    // by an earlier check and is complete now; record 3 has no folder; record 4 is missing from
    // the shared list.
    tables::make_table(box.host("baza"), "install.dbf", list,
                       {{1.0, "A"}, {7.0, "B"}, {3.0, "C"}, {4.0, "D"}}, {1});
    tables::make_table(box.host("baza/public"), "firmy.dbf", list, {{9.0, "A"}, {2.0, "B"}, {5.0, "C"}}, {1});
    company_folder(box, "firma1", 100);
    company_folder(box, "firma2", 99);
    company_folder(box, "firma7", 100);
    company_folder(box, "firma4", 100);

    ui::ScriptedUi ui;
    ui.LICZNIK_CREATE(ui.make_window(), 0, 0, 100, 1);
    box.session.settings.deleted = false;
    SPRAWDZ_KATALOGI(box.session, ui, "C:\\baza\\");

    const auto ins = testkit::company::snapshot(box.host("baza/install.dbf"));
    const auto fr = testkit::company::snapshot(box.host("baza/public/firmy.dbf"));
    EXPECT_EQ(numbers(ins), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(marks(ins), (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(numbers(fr), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(marks(fr), (std::vector<bool>{false, true, true}));

    EXPECT_TRUE(box.has("baza/firma1/t99.dbf"));
    EXPECT_FALSE(stdfs::exists(box.host("baza/firma2")));
    EXPECT_TRUE(box.has("baza/firma7/t99.dbf"));
    EXPECT_TRUE(box.has("baza/firma4/t99.dbf"));

    EXPECT_EQ(ui.bar().total(), 4);
    EXPECT_EQ(ui.bar().count(), 4);
    EXPECT_EQ(ui.bar().caption(), std::string("Sprawdzanie katalogów..."_pl));
    EXPECT_TRUE(box.session.settings.deleted);
    EXPECT_EQ(box.session.workspace.area("ins"), nullptr);
    EXPECT_EQ(box.session.workspace.area("fr"), nullptr);
}

TEST(CompanyCheck, WithoutTheCompanyListNothingChanges) {
    Sandbox box;
    stdfs::create_directories(box.host("baza/public"));
    tables::make_table(box.host("baza/public"), "firmy.dbf", tables::schema("NR N 4"), {{5.0}});
    company_folder(box, "firma1", 3);
    ui::ScriptedUi ui;
    ui.LICZNIK_CREATE(ui.make_window(), 0, 0, 100, 1);
    SPRAWDZ_KATALOGI(box.session, ui, "C:\\baza\\");
    EXPECT_TRUE(box.has("baza/firma1/t0.dbf"));
    EXPECT_EQ(numbers(testkit::company::snapshot(box.host("baza/public/firmy.dbf"))), (std::vector<double>{5}));
    EXPECT_EQ(box.session.workspace.area("fr"), nullptr);
}

TEST(RemoveTree, TakesProtectedEntriesAndNeverFollowsLinks) {
    for (const char* form : {"C:\\t\\", "C:\\t"}) {
        SCOPED_TRACE(form);
        Sandbox box;
        box.put("t/plain.txt", "x");
        box.put("t/ro.dbf", "x");
        box.make_read_only("t/ro.dbf");
        box.put("t/.dot", "x");
        box.put("t/h.dbf", "x");
        ASSERT_TRUE(box.files.change_attributes("C:\\t\\h.dbf", "+H"));
        box.put("t/a/b/deep.dbf", "x");
        box.make_read_only("t/a/b/deep.dbf");
        box.put("outside/keep/k.dbf", "k");
        box.put("outside/f.dbf", "f");
        box.make_read_only("outside/f.dbf");
        stdfs::create_directory_symlink(box.host("outside/keep"), box.host("t/folder_link"));
        stdfs::create_directory_symlink(box.host("outside"), box.host("t/a/up"));
        stdfs::create_symlink(box.host("outside/f.dbf"), box.host("t/file_link.dbf"));
        stdfs::create_symlink(box.host("nowhere"), box.host("t/dangling"));

        DEL_ALL_DIR(box.session, form);

        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(box.host("t"))));
        EXPECT_EQ(box.get("outside/keep/k.dbf"), "k");
        EXPECT_EQ(box.get("outside/f.dbf"), "f");
        // The file behind the link keeps its read-only mark.
        EXPECT_EQ(stdfs::status(box.host("outside/f.dbf")).permissions() & stdfs::perms::owner_write,
                  stdfs::perms::none);
    }
}

TEST(RemoveTree, AFolderThatIsALinkGoesAsALink) {
    Sandbox box;
    box.put("outside/k.dbf", "k");
    stdfs::create_directory_symlink(box.host("outside"), box.host("firma1"));
    DEL_ALL_DIR(box.session, "C:\\firma1\\");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(box.host("firma1"))));
    EXPECT_EQ(box.get("outside/k.dbf"), "k");
}

TEST(RemoveTree, AnEmptyNameOrAMissingFolderRemovesNothing) {
    Sandbox box;
    box.put("k.dbf", "k");
    DEL_ALL_DIR(box.session, "");
    DEL_ALL_DIR(box.session, "C:\\brak\\");
    EXPECT_EQ(box.get("k.dbf"), "k");
}

// What the host will not let be looked at cannot be told from a link: it stays, with what it may
// lead to. A link's look passes the fault seam, so a run that meets a refusal there is seen.
TEST(RemoveTree, AnEntryTheHostWillNotLetBeLookedAtStaysWithWhatItLeadsTo) {
    struct Case {
        const char* what;
        const char* tree;     // given to DEL_ALL_DIR
        const char* refused;  // the entry whose look is refused once, relative to drive C
        bool link;            // whether that entry is a link
    } cases[] = {
        {"the folder itself, a link", "C:\\firma1\\", "firma1", true},
        {"a file in it", "C:\\t\\", "t/plain.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.put("outside/k.dbf", "k");
        stdfs::create_directory_symlink(box.host("outside"), box.host("firma1"));
        box.put("t/plain.txt", "x");
        box.put("t/other.txt", "y");
        fs::FaultScope faults;
        bool refused = false;
        fs::set_access_hook([&, host = box.host(c.refused).string()](fs::Op op, const char*, const std::string& at) {
            if (refused || op != fs::Op::Look || at != host) return;
            refused = true;
            fs::refuse_once(fs::Op::Look, 1, EIO);
        });
        DEL_ALL_DIR(box.session, c.tree);
        EXPECT_TRUE(refused) << "the look at the entry passed by the fault seam";
        const auto st = stdfs::symlink_status(box.host(c.refused));
        EXPECT_EQ(stdfs::is_symlink(st), c.link);
        EXPECT_TRUE(stdfs::exists(st)) << "removed without a look at what it is";
        EXPECT_EQ(box.get("outside/k.dbf"), "k");
        fs::reset_faults();
        // Answered, the look lets it go (a link as a link).
        DEL_ALL_DIR(box.session, c.tree);
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(box.host(c.refused))));
        EXPECT_EQ(box.get("outside/k.dbf"), "k");
    }
}

}  // namespace
