#include "installer/folder_checks.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/fs/folder_owner.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "lib/screen/scripted_ui.h"

using namespace qrv;
using namespace qrv::literals;
using qrv::installer::ANALIZA_KAT;
using qrv::installer::folder_refusal;
using qrv::installer::SA_BLEDY;
using qrv::installer::TEST_QRV;
using qrv::testkit::company::Sandbox;

namespace {

std::string pl(std::string_view s) { return std::string(s); }

TEST(FolderRules, EachRuleInItsOrder) {
    const std::string root = pl(" nie może być;głównym katalogiem dysku!"_pl);
    const std::string net = pl(". Błędna nazwa!!!"_pl);
    const std::string drive = pl(". Błędna nazwa katalogu!!!"_pl);
    const std::string windows = pl(" nie powinien zawierać słowa \"WINDOWS\"!"_pl);
    struct Case {
        const char* folder;
        std::string refusal;  // "" when the folder passes
    } cases[] = {
        {"C:\\", root},
        {"C:", root},
        {"\\\\a", root},
        {"C:\\Qrv\\", ""},
        {"D:\\Varnisko\\Qrv\\2026\\", ""},
        {"\\\\serwer\\dane\\", net},              // server and share only
        {"\\\\serwer\\dane\\qrv\\", ""},          // a folder below the share
        {"\\\\serwer\\dane\\Windows\\", ""},      // network paths skip the later rules
        {"\\\\\\serwer\\dane\\qrv\\", net},       // three backslashes
        {"Qrv\\2026\\", drive},                   // relative
        {"C:Qrv\\2026\\", drive},                 // drive letter without root
        {".\\Qrv\\", drive},
        {"C:\\Windows\\Qrv\\", windows},
        {"C:\\Programy\\mojewindowsy\\", windows},  // the word anywhere, any case
    };
    for (const auto& c : cases) {
        for (const char* kind : {"P", "B"}) {
            auto r = folder_refusal(c.folder, kind);
            ASSERT_EQ(r.has_value(), !c.refusal.empty()) << c.folder;
            if (!r) continue;
            const bool p = std::string(kind) == "P";
            EXPECT_EQ(r->title, p ? "Katalog Programu" : "Katalog Bazy") << c.folder;
            EXPECT_EQ(r->text, (p ? "Katalog do instalacji Programu" : "Katalog do instalacji Bazy danych") + c.refusal)
                << c.folder;
        }
    }
}

TEST(FolderRules, RefusalIsShownAsAMessage) {
    Sandbox box;
    ui::ScriptedUi ui;
    EXPECT_FALSE(ANALIZA_KAT(box.session, ui, "X", "B"));
    EXPECT_TRUE(ANALIZA_KAT(box.session, ui, "C:\\Qrv\\", "B"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, ui::AlarmKind::MessageAlert);
    EXPECT_EQ(ui.shown[0].title, "Katalog Bazy");
}

// Every entry under a host folder, recursively (names relative to it).
std::vector<std::string> tree(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DiskTest, PassesOnAWritableFolderAndLeavesNothing) {
    Sandbox box;
    box.put("baza/Test/moje.txt", "dane");      // the user's own folder named like the test's
    box.put("baza/Test/test.dbf", "nie tabela");
    auto before = tree(box.host("baza"));
    EXPECT_EQ(TEST_QRV(box.session, "C:\\baza\\", "Test"), 0);
    EXPECT_EQ(tree(box.host("baza")), before);
    EXPECT_TRUE(box.session.workspace.aliases().empty());
}

// What stopped runs left in the tested folder goes, unless its owner may still work in it: a run
// on another workstation that shares the folder holds the lock of its folder's owner file.
TEST(DiskTest, ClearsWhatStoppedRunsLeftAndNothingElse) {
    Sandbox box;
    const auto owner = [&](const std::string& rel) { box.put(rel + "/" + io::kOwnerFile, ""); };
    // A stopped test, with the work folder of its field addition inside.
    box.put("baza/Test~qrvtest-ab12cd34/test.dbf", "x");
    box.put("baza/Test~qrvtest-ab12cd34/~qrv123456/nowy.dbf", "x");
    owner("baza/Test~qrvtest-ab12cd34");
    owner("baza/Test~qrvtest-ab12cd34/~qrv123456");
    // A work folder of a stopped run.
    box.put("baza/~qrv4711/nowy.dbf", "x");
    owner("baza/~qrv4711");
    // Kept: a test that runs on another workstation; folders named as the program names its own
    // but without its owner mark, young or days old (the user's, whatever their names); the
    // user's own folders.
    box.put("baza/Test~qrvtest-ef56gh78/stary.dbf", "x");
    box.put("baza/~qrv2024/moje.txt", "x");
    const auto days_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
    for (const char* rel : {"baza/Test~qrvtest-ef56gh78", "baza/~qrv2024"})
        std::filesystem::last_write_time(box.host(rel), days_ago);
    box.put("baza/Test~qrvtest-ij90kl12/test.dbf", "x");
    owner("baza/Test~qrvtest-ij90kl12");
    const io::FileHandle other = io::FileHandle::open(box.host("baza/Test~qrvtest-ij90kl12") / io::kOwnerFile, O_RDWR);
    ASSERT_TRUE(other.lock(0, 1, io::LockKind::Exclusive));
    box.put("baza/Test~qrvtest-mn34op56/test.dbf", "x");
    box.put("baza/~qrv777/moje.txt", "x");
    box.put("baza/~qrvx/moje.txt", "x");
    owner("baza/~qrvx");
    box.put("baza/Testy/test.dbf", "x");
    // Gone: folders of the program's own names that hold nothing, not even a mark (a run stopped
    // before it marked them); an empty folder is nobody's books.
    for (const char* rel : {"baza/~qrv888", "baza/Test~qrvtest-qr34st56"})
        std::filesystem::create_directories(box.host(rel));

    EXPECT_EQ(TEST_QRV(box.session, "C:\\baza\\", "Test"), 0);
    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(box.host("baza"))) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Testy", "Test~qrvtest-ef56gh78", "Test~qrvtest-ij90kl12",
                                             "Test~qrvtest-mn34op56", "~qrv2024", "~qrv777", "~qrvx"}));
    for (const char* rel : {"baza/Test~qrvtest-ij90kl12/test.dbf", "baza/Test~qrvtest-ef56gh78/stary.dbf",
                            "baza/~qrv2024/moje.txt"})
        EXPECT_TRUE(box.has(rel)) << rel;
}

// The mutations a passing test makes, in order: (operation, file name).
std::vector<std::pair<std::string, std::string>> mutations_of_a_pass() {
    Sandbox box;
    fs::FaultScope scope;
    std::vector<std::pair<std::string, std::string>> seen;
    fs::set_mutation_hook([&](const char* op, const std::string& host) {
        seen.emplace_back(op, std::filesystem::path(host).filename().string());
    });
    EXPECT_EQ(TEST_QRV(box.session, "C:\\", "Test"), 0);
    return seen;
}

TEST(DiskTest, FailureReportsTheStepWhoseOperationWasRefused) {
    const auto seen = mutations_of_a_pass();
    // The first change of a file that only one step makes.
    auto first = [&](const std::string& file, std::size_t after = 0) {
        for (std::size_t i = after; i < seen.size(); ++i)
            if (seen[i].second == file) return i + 1;  // fail_nth counts from 1
        ADD_FAILURE() << file << " never changed";
        return std::size_t{0};
    };
    const auto last_rmdir = [&] {
        for (std::size_t i = seen.size(); i > 0; --i)
            if (seen[i - 1].first == "rmdir" && seen[i - 1].second.starts_with("Test")) return i;
        ADD_FAILURE() << "the scratch folder was never removed";
        return std::size_t{0};
    };
    const std::size_t test0_made = first("test0.ntx");       // step 10
    const std::size_t test0_rebuilt = first("test0.ntx", test0_made);  // step 11
    struct Case {
        int step;
        std::size_t mutation;
    } cases[] = {
        {3, first("test.dbf")},
        {7, first("test.ntx")},
        {10, test0_made},
        {12, first("test0.dbf", test0_rebuilt)},  // the pack rewrites test0.dbf
        {18, first("stary.dbf")},
        // The scratch folder that cannot be removed would stand in the way of what comes after.
        {19, last_rmdir()},
    };
    for (const auto& c : cases) {
        Sandbox box;
        fs::FaultScope scope;
        fs::fail_nth(fs::Op::Mutation, static_cast<long>(c.mutation));
        EXPECT_EQ(TEST_QRV(box.session, "C:\\", "Test"), c.step) << "mutation " << c.mutation;
        EXPECT_TRUE(box.session.workspace.aliases().empty()) << c.step;
        // The next test clears what the failed one left.
        fs::reset_faults();
        EXPECT_EQ(TEST_QRV(box.session, "C:\\", "Test"), 0) << c.step;
        EXPECT_TRUE(tree(box.host()).empty()) << c.step;
    }
}

TEST(DiskTest, FolderWhereNothingCanBeMadeFailsAtStep3WithItsMessage) {
    Sandbox box;
    for (const char* kind : {"P", "B"}) {
        ui::ScriptedUi ui;
        EXPECT_TRUE(SA_BLEDY(box.session, ui, "C:\\nie ma\\", kind));
        ASSERT_EQ(ui.shown.size(), 2u);
        EXPECT_EQ(ui.shown[0].what, "WAIT");
        EXPECT_EQ(ui.open_wait_windows, 0);
        EXPECT_EQ(ui.shown[1].kind, ui::AlarmKind::MessageAlert);
        EXPECT_EQ(ui.shown[1].title, pl("Błąd nr (3)"_pl));
        const bool p = std::string(kind) == "P";
        EXPECT_EQ(ui.shown[0].title, p ? pl("Test dysków lokalnych"_pl) : pl("Test dysków sieciowych"_pl));
        EXPECT_EQ(ui.shown[1].text.rfind(p ? "Na dysku lokalnym nie" : "Na dysku sieciowym nie", 0), 0u)
            << ui.shown[1].text;
    }
}

TEST(DiskTest, PassShowsOnlyTheWaitWindow) {
    Sandbox box;
    ui::ScriptedUi ui;
    EXPECT_FALSE(SA_BLEDY(box.session, ui, "C:\\", "P"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, pl("Trwa testowanie dostepu do lokalnych dysków twardych..."_pl));
    EXPECT_EQ(ui.open_wait_windows, 0);
}

}  // namespace
