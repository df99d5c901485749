// Upgrades walked as an accounting office meets them, through the upgrade procedure with the
// company steps of the program: the e-invoice sender at work, a shared table gone, the program on
// another disk than the books, a run stopped half way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/first_install.h"
#include "installer/folder_checks.h"
#include "installer/program_steps.h"
#include "installer/upgrade_install.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "platform/runtime/settings.h"
#include "platform/shell/shell_link.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/process/full_disk.h"
#include "testkit/process/running_program.h"
#include "testkit/process/table_holder.h"
#include "testkit/sample/sample.h"
#include "testkit/tables/tables.h"
#include "tests/installer/fake_form.h"
#include "upgrade/shared_indexes.h"

namespace qrv::installer {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;
namespace sample = testkit::sample;
namespace stdfs = std::filesystem;

std::string pl(std::string_view s) { return std::string(s); }

const std::string kSuccess = pl("Instalacja zakończona powodzeniem."_pl);

// A kit of 26.01.070, the program "C:\Qrv\" it upgrades and its database "C:\baza\" with two
// companies, all at the versions given.
struct Walk {
    Sandbox box;
    ui::ScriptedUi ui;
    FakeForm form;
    bool koniec = false;
    std::unique_ptr<fs::FileSystem> files;  // when the program lies on a file system of its own

    explicit Walk(const std::string& db_version = "026.01.040", const std::string& program_version = "26.01.040") {
        kit_2026_session(box);
        sample::make_kit(box.dir / "kit", {.templates = kit_templates()});
        sample::make_program(box.host("Qrv"), {.version = program_version, .database = "C:\\baza"});
        sample::make_database(box.host("baza"), {.version = db_version,
                                                 .program_version = program_version,
                                                 .ok = false,
                                                 .companies = {{.number = 1, .version = db_version, .records = 2},
                                                               {.number = 2, .version = db_version, .records = 2}}});
        form.program = "C:\\Qrv";
    }
    // Moves the program folder to host folder `to` and reaches it as drive P.
    void move_program(const stdfs::path& to) {
        stdfs::copy(box.host("Qrv"), to, stdfs::copy_options::recursive);
        stdfs::remove_all(box.host("Qrv"));
        files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'C', box.host().string()}, {'P', to.string()}},
                                                 (box.dir / "kit").string());
        box.session.files = files.get();
        form.program = "P:\\";
    }
    void run() { INSTALUJ(box.session, ui, form, koniec); }

    const ui::ScriptedUi::Shown& last() const { return ui.shown.back(); }
    std::string company_version(int nr) const {
        return testkit::company::snapshot(box.host("baza/firma" + std::to_string(nr) + "/wersja.dbf"))
            .records.at(0)
            .values.at(0)
            .str();
    }
    std::string database_field(std::size_t i) const {
        return testkit::company::snapshot(box.host("baza/wersja.dbf")).records.at(0).values.at(i).str();
    }
    // Damages the shared table "public\own.dbf", so that the run fails on its index after the
    // companies; its bytes as they were.
    std::string damage_shared_table() {
        const auto own = box.get("baza/public/own.dbf");
        EXPECT_TRUE(own);
        testkit::tables::damage_header(box.host("baza/public/own.dbf"));
        return own.value_or("");
    }
    // Puts the table back as it was, without the index the failed run could not rebuild.
    void repair_shared_table(const std::string& own) {
        box.put("baza/public/own.dbf", own);
        stdfs::remove(box.host("baza/public/own.cdx"));
    }
    void expect_finished() const {
        ASSERT_FALSE(ui.shown.empty());
        EXPECT_EQ(last().title, "Powodzenie!");
        EXPECT_EQ(last().text, kSuccess);
        EXPECT_TRUE(koniec);
        for (int nr : {1, 2}) EXPECT_EQ(company_version(nr), "026.01.070") << nr;
        EXPECT_EQ(database_field(0), "026.01.070");
        EXPECT_EQ(database_field(2), "T");
    }
};

TEST(UpgradeWalk, MissingSharedTableIsPassedOverAndReported) {
    Walk w;
    stdfs::remove(w.box.host("baza/public/e_lista.dbf"));
    stdfs::remove(w.box.host("baza/public/e_lista.cdx"));
    w.run();
    w.expect_finished();
    for (const auto& r : upgrade::shared_index_catalogue()) {
        const std::string rel = "baza/" + std::string(r.folder.substr(0, r.folder.size() - 1)) + "/" + std::string(r.row.table);
        EXPECT_EQ(w.box.has(rel + ".cdx"), w.box.has(rel + ".dbf")) << rel;
    }
    EXPECT_TRUE(w.box.has("baza/public/fpit.cdx"));
    const auto report = w.box.get("baza/public/ins_raport.txt").value_or("");
    EXPECT_NE(report.find(text::utf8_to_cp1250("Brak tabeli wspólnej: C:\\baza\\public\\e_lista.dbf\r\n")), std::string::npos)
        << report;
}

// A program stopped between writing two documents and their count: the upgrade takes the company
// on, with the documents, and indexes them with the others.
TEST(UpgradeWalk, DocumentsPastTheCountOfTheirTableAreKept) {
    Walk w;
    const stdfs::path dbf = w.box.host("baza/firma2/ks_dok.dbf");
    {
        rt::Settings settings;
        table::Workspace ws(settings);
        table::WorkArea& t = ws.use(dbf, "ks_dok");
        ASSERT_EQ(t.reccount(), 2u);
        t.go_to(2);
        std::vector<rt::Value> like;
        for (int i = 1; i <= t.field_count(); ++i) like.push_back(t.field_get(i));
        for (int n : {3, 4}) {
            ASSERT_TRUE(t.append_blank());
            for (int i = 1; i <= t.field_count(); ++i) t.field_put(i, like[static_cast<std::size_t>(i - 1)]);
            t.put("LPP", rt::Value("ZZZZZZZZZ" + std::to_string(n)));
            t.put("LP", rt::Value(static_cast<double>(n)));
            t.put("NR_DOK", rt::Value("FV/" + std::to_string(n) + "/2026"));
        }
    }
    {
        std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        f.write("\x02\0\0\0", 4);  // the count as it was before the two
    }
    w.run();
    w.expect_finished();
    const auto table = testkit::company::snapshot(dbf);
    std::size_t nr_dok = 0;
    while (nr_dok < table.structure.size() && table.structure[nr_dok].name != "NR_DOK") ++nr_dok;
    ASSERT_LT(nr_dok, table.structure.size());
    ASSERT_EQ(table.records.size(), 4u);
    for (std::size_t r = 0; r < 4; ++r) {
        std::string nr = table.records[r].values.at(nr_dok).str();
        nr.erase(nr.find_last_not_of(' ') + 1);
        EXPECT_EQ(nr, "FV/" + std::to_string(r + 1) + "/2026");
    }
    // The company's index, rebuilt on the way, holds them too.
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& t = ws.use(dbf, "ks_dok", {.shared = true, .readonly = true});
    t.ord_list_add(w.box.host("baza/firma2/ks_dok.cdx"));
    t.ord_set_focus("lpp");
    std::vector<std::uint32_t> in_order;
    for (t.go_top(); !t.eof(); t.skip()) in_order.push_back(t.recno());
    EXPECT_EQ(in_order.size(), 4u);
    for (int n : {3, 4}) {
        EXPECT_TRUE(t.seek(rt::Value("ZZZZZZZZZ" + std::to_string(n)), false)) << n;
        EXPECT_EQ(t.recno(), static_cast<std::uint32_t>(n));
    }
}

// A crash that grew the documents' table and wrote nothing into the growth leaves zeros behind the
// last record, two records' worth and a part: the upgrade takes no blank documents from them.
TEST(UpgradeWalk, ZerosPastTheDocumentsAreNoDocuments) {
    Walk w;
    const stdfs::path dbf = w.box.host("baza/firma2/ks_dok.dbf");
    const auto before = testkit::company::snapshot(dbf);
    {
        std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
        unsigned char length[2];
        f.seekg(10);
        f.read(reinterpret_cast<char*>(length), 2);
        const std::size_t record = length[0] | static_cast<std::size_t>(length[1]) << 8;
        f.seekp(0, std::ios::end);
        const std::string zeros(2 * record + 7, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    w.run();
    w.expect_finished();
    const auto after = testkit::company::snapshot(dbf);
    ASSERT_EQ(before.records.size(), 2u);
    EXPECT_EQ(after.records.size(), before.records.size());
    std::ifstream in(dbf, std::ios::binary);
    unsigned char count[4];
    in.seekg(4);
    in.read(reinterpret_cast<char*>(count), 4);
    EXPECT_EQ(count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24, 2);
}

// The names in a host folder that begin so.
std::vector<std::string> named(const stdfs::path& dir, std::string_view start) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(start)) out.push_back(e.path().filename().string());
    return out;
}

// The usual office: the program on the workstation's own disk, the books on the server.
TEST(UpgradeWalk, ProgramOnAnotherFileSystemThanTheBooks) {
    struct stat books {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(std::filesystem::temp_directory_path().c_str(), &books) != 0 ||
        shm.st_dev == books.st_dev)
        GTEST_SKIP() << "this machine has no second file system at /dev/shm beside the temporary folder";
    char tmpl[] = "/dev/shm/qrv_walk_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const stdfs::path prog = tmpl;
    struct Cleanup {
        stdfs::path p;
        ~Cleanup() { stdfs::remove_all(p); }
    } cleanup{prog};

    Walk w("026.01.002", "26.01.002");
    w.move_program(prog / "Qrv");
    w.run();
    w.expect_finished();
    EXPECT_TRUE(named(prog / "Qrv" / "temp", "v").empty()) << "the work copies of step 003 are gone";
}

constexpr int kKilled = 77;

// Runs the upgrade in a child that dies at the first change of a file or folder that `at` picks
// (given the change and the host path); true when it did.
using StopPoint = std::function<bool(std::string_view op, const std::string& host)>;
bool killed_at(Walk& w, const StopPoint& at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::set_mutation_hook([&](const char* op, const std::string& host) {
            if (at(op, host)) ::_exit(kKilled);
        });
        w.run();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

TEST(UpgradeWalk, WhatAStoppedRunLeftIsClearedByTheNext) {
    struct Case {
        const char* label;
        StopPoint at;
    };
    const Case cases[] = {
        {"in the database run, with the sender set aside",
         [](std::string_view, const std::string& host) { return host.find("/baza/firma2/") != std::string::npos; }},
        {"in the disk test, while a field is added",
         [](std::string_view, const std::string& host) {
             const auto scratch = host.find(std::string(kScratchMark));
             return scratch != std::string::npos && host.find("/~qrv", scratch) != std::string::npos;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        fs::FaultScope faults;
        ASSERT_TRUE(killed_at(w, c.at));
        std::vector<std::string> left = named(w.box.host("Qrv"), "~qrv");
        for (const auto& n : named(w.box.host("baza"), "Test")) left.push_back(n);
        EXPECT_FALSE(left.empty()) << "the stopped run left its work folders";

        fs::reset_faults();
        w.run();
        w.expect_finished();
        EXPECT_TRUE(named(w.box.host("Qrv"), "~qrv").empty());
        EXPECT_TRUE(named(w.box.host("Qrv"), "Test").empty());
        EXPECT_TRUE(named(w.box.host("baza"), "Test").empty());
    }
}

// Every index file of a company folder, its "klient\" included, with its tags and a digest of its
// bytes (the keys).
using IndexFiles = std::map<std::string, std::pair<std::vector<std::pair<std::string, std::string>>, std::size_t>>;
IndexFiles index_files(const Walk& w, int nr) {
    IndexFiles out;
    const stdfs::path dir = w.box.host("baza/firma" + std::to_string(nr));
    for (const auto& e : stdfs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".cdx") {
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            out[stdfs::relative(e.path(), dir).string()] = {testkit::company::cdx_tags(e.path()),
                                                            std::hash<std::string>{}(bytes)};
        }
    return out;
}

// A company older than "014.01.015" is re-indexed whole after its chain. The chain's first stamp
// already puts it beyond that age, so a run stopped in the chain or in the re-index must leave the
// re-index to the next run, which finds the company at a newer version or at the kit's.
TEST(UpgradeWalk, OldCompanyStoppedBeforeItsReindexEndedIsReindexedByTheNext) {
    Walk reference("014.01.010", "26.01.010");
    reference.run();
    reference.expect_finished();
    const auto reindexed = index_files(reference, 1);
    ASSERT_EQ(std::count_if(reindexed.begin(), reindexed.end(),
                            [](const auto& f) { return f.first.find('/') == std::string::npos; }),
              144);

    struct Case {
        const char* label;
        StopPoint at;
    };
    bool stamped = false;
    const Case cases[] = {
        {"at the rename of a rebuilt index into place in the re-index",
         [](std::string_view, const std::string& host) { return host.ends_with("/baza/firma1/st_in.cdx"); }},
        {"in the chain, after its first stamp",
         [&stamped](std::string_view, const std::string& host) {
             if (host.ends_with("/baza/firma1/wersja.dbf")) stamped = true;
             return stamped && host.find("/baza/firma1/") != std::string::npos &&
                    !host.ends_with("/baza/firma1/wersja.dbf");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w("014.01.010", "26.01.010");
        ASSERT_TRUE(killed_at(w, c.at));
        EXPECT_GT(w.company_version(1), "014.01.015");
        EXPECT_NE(index_files(w, 1), reindexed);

        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        EXPECT_EQ(index_files(w, 1), reindexed);
        EXPECT_FALSE(w.box.has("baza/firma1/indeksy_w_toku.txt"));
        EXPECT_EQ(index_files(w, 2), index_files(reference, 2));
    }
}

// Folders of the user's named as the program names its work folders, days old and without the
// program's owner mark, in every folder the run clears of stopped runs' leftovers: the run goes
// through and every one of them keeps its file.
TEST(UpgradeWalk, FoldersWithoutTheOwnerMarkAreLeftAlone) {
    Walk w;
    const char* kept[] = {"baza/~qrv2024",       "baza/Test~qrvtest-abcdefgh", "baza/str/~qrv1",
                          "baza/public/~qrv12",  "baza/firma2/~qrv123456",     "Qrv/~qrv7",
                          "Qrv/Test~qrvtest-zz", "Qrv/Test~qrvtest-abcdefgh",  "Qrv/temp/~qrv99"};
    const auto two_days_ago = stdfs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char* rel : kept) {
        w.box.put(std::string(rel) + "/moje.txt", "dane biura");
        stdfs::last_write_time(w.box.host(std::string(rel) + "/moje.txt"), two_days_ago);
        stdfs::last_write_time(w.box.host(rel), two_days_ago);
    }
    w.run();
    w.expect_finished();
    for (const char* rel : kept) EXPECT_EQ(w.box.get(std::string(rel) + "/moje.txt"), "dane biura") << rel;
}

std::string kit_file(const Walk& w, const char* rel) {
    std::ifstream in(w.box.dir / "kit" / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The program folder holds what the kit brings: its libraries and programs, its version record,
// and the print template the last program-folder step replaces; and the update's note is gone.
void expect_program_at_kit(const Walk& w) {
    const std::pair<const char*, const char*> from_kit[] = {{"ot4xb.dll", "ot4xb.dll"},
                                                           {"qrv.exe", "qrv.exe"},
                                                           {"qrv.ksef.exe", "ksef/qrv.ksef.exe"},
                                                           {"txt/puw_1.txt", "txt/puw_1.txt"},
                                                           {"wersja.dbf", "wk.dbf"}};
    for (const auto& [prog, kit] : from_kit) {
        ASSERT_FALSE(kit_file(w, kit).empty()) << kit;
        EXPECT_EQ(w.box.get(std::string("Qrv/") + prog), kit_file(w, kit)) << prog;
    }
    EXPECT_FALSE(w.box.has("Qrv/aktualizacja_w_toku.txt")) << "the update's note is gone";
    EXPECT_EQ(w.database_field(1), "26.01.070") << "the database records the program at the kit's version";
}

// A print template the program folder will not let be replaced; once it can be, the next attempt
// does what the first could not, and only that: the steps the first attempt finished do not run
// again over the template and the log the office made in the database folder meanwhile.
TEST(UpgradeWalk, RetryAfterAFailedProgramCopyRedoesIt) {
    Walk w;
    w.box.put("Qrv/txt/puw_1.txt", "OLD TEMPLATE");
    {
        fs::FaultScope faults;
        fs::refuse_changes_to(w.box.host("Qrv/txt/puw_1.txt").string());
        w.run();
    }
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
    EXPECT_EQ(w.last().text, pl("Instalacja nie została zakończona poprawnie.;Nie udało się skopiować do katalogu "
                                "programu:;.\\txt\\puw_1.txt (osCode: 1);Usuń przyczynę i uruchom aktualizację jeszcze raz."_pl));
    EXPECT_FALSE(w.koniec);
    EXPECT_EQ(w.box.get("Qrv/txt/puw_1.txt"), "OLD TEMPLATE");
    EXPECT_EQ(w.database_field(1), "26.01.040") << "the program folder is not at the kit's version yet";

    w.box.put("baza/txt/p_lst2.txt", "customised");
    w.box.put("baza/logs/dziennik.txt", "log");
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    expect_program_at_kit(w);
    EXPECT_EQ(w.box.get("baza/txt/p_lst2.txt"), "customised");
    EXPECT_EQ(w.box.get("baza/logs/dziennik.txt"), "log");
}

// A run stopped while the program folder is updated (its libraries gone, or a step's templates
// half copied): the next run knows the update it began and finishes it.
TEST(UpgradeWalk, StoppedProgramFolderUpdateIsFinishedByTheNextRun) {
    struct Case {
        const char* label;
        StopPoint at;
    };
    auto new_copy_of = [](const char* rel) {
        return [rel](std::string_view op, const std::string& host) {
            return op == "create" && host.find(rel) != std::string::npos;
        };
    };
    const Case cases[] = {
        {"after the old libraries went, before the kit's came", new_copy_of("/Qrv/ot4xb.dll")},
        {"while the last step's template is copied", new_copy_of("/Qrv/txt/puw_1.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        w.box.put("Qrv/txt/puw_1.txt", "OLD TEMPLATE");
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(w, c.at));
        }
        w.run();
        w.expect_finished();
        expect_program_at_kit(w);
    }
}

// An upgrade whose program-folder update failed leaves the database recording the older program;
// a first installation with a new program folder onto that database then records the program it
// installed, so the next upgrade runs no older program's steps over the database's own templates
// and logs. The first program folder's update is still finished by its next upgrade, with the
// steps it had not finished from the version it began at, and only those.
TEST(UpgradeWalk, FirstInstallationOntoADatabaseWhoseProgramUpdateFailedRecordsItsProgram) {
    Walk w;
    w.box.put("Qrv/txt/puw_1.txt", "OLD TEMPLATE");
    {
        fs::FaultScope faults;
        fs::refuse_changes_to(w.box.host("Qrv/txt/puw_1.txt").string());
        w.run();
    }
    ASSERT_EQ(w.last().title, pl("Błąd instalacji"_pl));
    ASSERT_EQ(w.database_field(1), "26.01.040");
    ASSERT_EQ(w.database_field(2), "T") << "the database itself is complete";

    FakeForm first;
    first.area = {600, 240};
    first.program = "C:\\Nowy\\";
    first.database = "C:\\baza\\";
    stdfs::create_directories(w.box.host("Nowy"));
    w.ui.shown.clear();
    bool installed = false;
    INSTALUJ_PIERWSZA(w.box.session, w.ui, first, installed);
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().text, pl("Instalacja programu zakończyła się powodzeniem."_pl));
    EXPECT_TRUE(installed);
    EXPECT_EQ(w.database_field(1), "26.01.070") << "the database records the program installed onto it";

    // The office's own template and log in the database folder outlive the next upgrade.
    w.box.put("baza/txt/puw_1.txt", "customised");
    w.box.put("baza/logs/dziennik.txt", "log");
    w.form.program = "C:\\Nowy";
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    EXPECT_EQ(w.box.get("baza/txt/puw_1.txt"), "customised");
    EXPECT_EQ(w.box.get("baza/logs/dziennik.txt"), "log");

    // The first program folder's stopped update is finished by its own next upgrade.
    ASSERT_TRUE(w.box.has("Qrv/aktualizacja_w_toku.txt"));
    w.box.put("baza/txt/p_lst2.txt", "customised");
    w.form.program = "C:\\Qrv";
    w.ui.shown.clear();
    w.ui.answer(1);  // the estimate from the durations stored so far
    w.run();
    EXPECT_TRUE(w.ui.all_answers_taken());
    w.expect_finished();
    expect_program_at_kit(w);
    EXPECT_EQ(w.box.get("baza/txt/p_lst2.txt"), "customised") << "a step it had finished";
    EXPECT_EQ(w.box.get("baza/logs/dziennik.txt"), "log");

    // The new program folder's next upgrade still runs no old step.
    w.box.put("baza/txt/puw_1.txt", "customised");
    w.form.program = "C:\\Nowy";
    w.ui.shown.clear();
    w.ui.answer(1);
    w.run();
    w.expect_finished();
    for (const char* f : {"baza/txt/puw_1.txt", "baza/txt/p_lst2.txt"}) EXPECT_EQ(w.box.get(f), "customised") << f;
    EXPECT_EQ(w.box.get("baza/logs/dziennik.txt"), "log");
}

// A run killed just after it set the e-invoice sender aside leaves the sender only in its work
// folder. The next run puts it back before anything clears that folder: the program keeps its own
// sender, byte for byte, when that run fails before the program folder is updated, and takes the
// kit's when a run goes through. A folder of the user's named like a work folder keeps its file.
TEST(UpgradeWalk, SenderAStoppedRunSetAsideIsPutBack) {
    Walk w;
    const auto sender = w.box.get("Qrv/qrv.ksef.exe");
    ASSERT_TRUE(sender);
    ASSERT_NE(*sender, kit_file(w, "ksef/qrv.ksef.exe"));
    w.box.put("Qrv/~qrv7/qrv.ksef.exe", "the user's own");
    {
        fs::FaultScope faults;
        ASSERT_TRUE(killed_at(w, [](std::string_view, const std::string& host) {
            return host.ends_with("/baza/str/nazwy.dbf");
        }));
    }
    ASSERT_FALSE(w.box.has("Qrv/qrv.ksef.exe"));
    std::vector<std::string> holding;
    for (const auto& n : named(w.box.host("Qrv"), "~qrv"))
        if (w.box.get("Qrv/" + n + "/qrv.ksef.exe") == sender) holding.push_back(n);
    ASSERT_EQ(holding.size(), 1u) << "the sender lies in the stopped run's work folder";

    const std::string own = w.damage_shared_table();
    w.run();
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
    EXPECT_EQ(w.box.get("Qrv/qrv.ksef.exe"), sender);
    EXPECT_EQ(named(w.box.host("Qrv"), "~qrv"), std::vector<std::string>{"~qrv7"});
    EXPECT_EQ(w.box.get("Qrv/~qrv7/qrv.ksef.exe"), "the user's own");

    w.repair_shared_table(own);
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    expect_program_at_kit(w);
    EXPECT_EQ(w.box.get("Qrv/~qrv7/qrv.ksef.exe"), "the user's own");
}

TEST(UpgradeWalk, SenderAtWorkIsRefusedUntilItEnds) {
    Walk w;
    testkit::process::RunningProgram sender(w.box.host("Qrv/qrv.ksef.exe"));
    ASSERT_TRUE(sender.started()) << "the host has no sleep program to run";
    const auto size = stdfs::file_size(w.box.host("Qrv/qrv.ksef.exe"));
    w.run();
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().title, pl("Błąd"_pl));
    EXPECT_EQ(w.last().text, pl("Aktualnie zainstalowany program Qrv pobiera lub wysyła;faktury do/z KSeF. Poczekaj 2 "
                                "minuty lub spróbuj za chwilę,;wykonaj restart komputera."_pl));
    EXPECT_EQ(w.last().timeout, 200);
    EXPECT_EQ(std::count(w.box.pauser.pauses.begin(), w.box.pauser.pauses.end(), 100), 5) << "five one-second pauses";
    EXPECT_FALSE(w.koniec);
    EXPECT_EQ(stdfs::file_size(w.box.host("Qrv/qrv.ksef.exe")), size);
    EXPECT_EQ(w.company_version(1), "026.01.040");
    EXPECT_TRUE(named(w.box.host("Qrv"), "~qrv").empty());

    // Once the sender has stopped, the same screen goes through.
    sender.stop();
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
}

// The installation report in the database's "public\", read as UTF-8.
std::string report_of(const Walk& w) {
    return text::cp1250_to_utf8(w.box.get("baza/public/ins_raport.txt").value_or(""));
}

// Whether the run ended by warning that some companies were not upgraded.
bool warned_of_failed_companies(const Walk& w) {
    return std::any_of(w.ui.shown.begin(), w.ui.shown.end(), [](const auto& m) {
        return m.title == pl("Ostrzeżenie!"_pl) &&
               m.text == pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl);
    });
}

// The engine's failures on files that the library hands it by their host paths name those files as
// the user knows them, in the report and on the screen.
TEST(UpgradeWalk, FilesTheEngineFailsOnAreNamedByTheirWindowsNames) {
    // Changes of the file by the table engine fail with the error number; the copy that puts it in
    // place still goes through.
    auto engine_writes_refused = [](const stdfs::path& file, int error) {
        fs::set_mutation_hook([file = file.string(), error](const char* op, const std::string& host) {
            if (host == file && std::string_view(op) != "replace") fs::refuse_changes_to(host, error);
        });
    };
    struct Case {
        const char* label;
        std::function<void(Walk&)> spoil;
        const char* report;   // the line of the report that names the file
        const char* message;  // the last message (UTF-8)
    };
    const char* some_failed = "Część firm nie została zainstalowana.;Zobacz raport z instalacji";
    const Case cases[] = {
        {"a damaged table a step imports from",
         [](Walk& w) {
             const stdfs::path dbf = w.box.host("baza/firma2/ksef_bza.dbf");
             stdfs::resize_file(dbf, stdfs::file_size(dbf) - 100);
         },
         "filename          : C:\\baza\\firma2\\ksef_bza.dbf\r\n", some_failed},
        {"a full disk under the work copy of a step in bak\\",
         [&](Walk& w) { engine_writes_refused(w.box.host("baza/firma2/bak/abza.dbf"), ENOSPC); },
         "filename          : C:\\baza\\firma2\\bak\\abza.dbf\r\n", some_failed},
        {"a shared table's work copy that cannot be written",
         [&](Walk& w) { engine_writes_refused(w.box.host("baza/public/alimity.dbf"), EACCES); },
         "Write error C:\\baza\\public\\alimity.dbf (osCode: 13)\r\n",
         "Nie udało się odbudować tabel wspólnych bazy danych.;Write error C:\\baza\\public\\alimity.dbf (osCode: 13);"
         "Zobacz raport z instalacji"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        {
            fs::FaultScope faults;
            c.spoil(w);
            w.run();
        }
        ASSERT_FALSE(w.ui.shown.empty());
        EXPECT_EQ(text::cp852_to_utf8(w.last().text), c.message);
        const std::string report = report_of(w);
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        EXPECT_EQ(report.find(w.box.dir.path().string()), std::string::npos) << report;
    }
}

// A shared table whose index cannot be rebuilt is named with its cause; once it is repaired, the
// next run rebuilds the shared indexes although every company is at the kit's version already.
TEST(UpgradeWalk, SharedIndexThatFailedIsRebuiltByTheNextRun) {
    Walk w("026.01.050", "26.01.050");
    const std::string own = w.damage_shared_table();
    w.run();
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
    EXPECT_EQ(w.last().text, pl("Nie udało się odbudować tabel wspólnych bazy danych.;C:\\baza\\public\\own.dbf - "
                                "Corruption detected: wrong record length;Zobacz raport z instalacji"_pl));
    EXPECT_EQ(w.company_version(2), "026.01.070");
    EXPECT_EQ(w.database_field(2), "N") << "the database is not complete while an index is not rebuilt";

    w.repair_shared_table(own);
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    EXPECT_TRUE(w.box.has("baza/public/own.cdx"));
}

// A company folder that lost a key table fails, naming the table, until it is put back.
TEST(UpgradeWalk, CompanyThatLostAKeyTableIsTakenAgainOnceRepaired) {
    Walk w;
    stdfs::rename(w.box.host("baza/firma2/ks_dok.dbf"), w.box.dir / "ks_dok.dbf");
    w.run();
    ASSERT_FALSE(w.ui.shown.empty());
    const bool warned = std::any_of(w.ui.shown.begin(), w.ui.shown.end(), [](const auto& m) {
        return m.title == pl("Ostrzeżenie!"_pl) &&
               m.text == pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl);
    });
    EXPECT_TRUE(warned);
    EXPECT_EQ(w.company_version(1), "026.01.070");
    EXPECT_EQ(w.company_version(2), "026.01.040");
    EXPECT_EQ(w.database_field(2), "N");
    const std::string report = report_of(w);
    EXPECT_NE(report.find("Firma nr: 2 Błąd podczas instalacji:\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("description       : Brak tabeli\r\nfilename          : C:\\baza\\firma2\\ks_dok.dbf\r\n"),
              std::string::npos)
        << report;

    stdfs::rename(w.box.dir / "ks_dok.dbf", w.box.host("baza/firma2/ks_dok.dbf"));
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
}

// Every run said others were at work when the semaphore table itself was damaged.
TEST(UpgradeWalk, DamagedSemaphoreIsNamedWithItsCause) {
    Walk w;
    testkit::tables::damage_header(w.box.host("baza/str/nazwy.dbf"));
    w.run();
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
    EXPECT_EQ(w.last().text, "Nie można otworzyć pliku;C:\\baza\\str\\nazwy.dbf;Corruption detected: wrong record length"_pl);
    EXPECT_EQ(w.company_version(1), "026.01.040");
}

// The first company went through and the second failed, reported with the error's description,
// file and the host's error number.
void expect_second_company_failed(const Walk& w, const std::string& description, const std::string& filename,
                                  const std::string& os_code) {
    EXPECT_EQ(w.company_version(1), "026.01.070");
    EXPECT_NE(w.company_version(2), "026.01.070");
    const std::string report = report_of(w);
    EXPECT_NE(report.find("description       : " + description + "\r\nfilename          : " + filename + "\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("osCode            : " + os_code + "\r\n"), std::string::npos) << report;
}

// The values of one field of every record of a table that is not marked deleted, blanks at the end
// cut.
std::vector<std::string> column(const stdfs::path& dbf, std::string_view field) {
    const auto table = testkit::company::snapshot(dbf);
    std::size_t at = 0;
    while (at < table.structure.size() && table.structure[at].name != field) ++at;
    std::vector<std::string> out;
    if (at == table.structure.size()) return out;
    for (const auto& r : table.records) {
        if (r.deleted) continue;
        std::string v = r.values.at(at).str();
        out.push_back(v.erase(v.find_last_not_of(' ') + 1));
    }
    return out;
}

// The accounting program's work on the purchase lines between a failed run and its retry: a line
// added to the first invoice, and the first line rewritten, both without a VAT rate yet (which
// the upgrade's step fills in).
void add_and_rewrite_lines(table::WorkArea& t) {
    t.go_to(1);
    std::vector<rt::Value> like;
    for (int i = 1; i <= t.field_count(); ++i) like.push_back(t.field_get(i));
    t.put("NAZWA", rt::Value("ZMIENIONA"));
    t.put("PTU", rt::Value(""));
    ASSERT_TRUE(t.append_blank());
    for (int i = 1; i <= t.field_count(); ++i) t.field_put(i, like[static_cast<std::size_t>(i - 1)]);
    t.put("LPP", rt::Value("ZZZZZZZZZ1"));
    t.put("NAZWA", rt::Value("DOPISANA"));
    t.put("PTU", rt::Value(""));
}
void rewrite_line(table::WorkArea& t) {
    t.go_to(1);
    t.put("NAZWA", rt::Value("ZMIENIONA"));
    t.put("PTU", rt::Value(""));
}

// A company table that a step rebuilt but could not put in place (another program holds it, or
// nobody may change it) fails the company with the host's error number. The program then writes to
// the table as it is; the retry rebuilds it from those records, never from the copy the failed run
// staged, and converts them as it converts the rest.
TEST(UpgradeWalk, TableWrittenToAfterItsSwapWasRefusedKeepsTheRecords) {
    struct Case {
        const char* label;
        bool held;  // else unchangeable
        testkit::process::TableHolder::Writes writes;
        const char* os_code;
        std::vector<std::string> names;  // NAZWA of the lines that must be there after the retry
    };
    const Case cases[] = {
        {"held by the program, which then adds and rewrites a line", true, add_and_rewrite_lines, "16",
         {"ZMIENIONA", "DOPISANA"}},
        {"unchangeable, then a line rewritten within the same tick of the file times", false, rewrite_line, "1",
         {"ZMIENIONA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        const stdfs::path bza = w.box.host("baza/firma2/ksef_bza.dbf");
        const std::size_t lines = column(bza, "LPP").size();
        std::optional<testkit::process::TableHolder> program;
        {
            fs::FaultScope faults;
            if (c.held) {
                program.emplace(bza, c.writes);
                ASSERT_TRUE(program->holding());
            } else {
                fs::refuse_changes_to(bza.string());
            }
            w.run();
        }
        expect_second_company_failed(w, "Cannot put the rebuilt table in place", "C:\\baza\\firma2\\ksef_bza.dbf",
                                     c.os_code);
        ASSERT_EQ(column(bza, "LPP").size(), lines) << "the table in place is the old one";

        const auto written_at = stdfs::last_write_time(bza);
        if (program) {
            ASSERT_TRUE(program->release());
        } else {
            ASSERT_TRUE(testkit::process::TableHolder(bza, c.writes).release());
            stdfs::last_write_time(bza, written_at);
        }
        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        const auto names = column(bza, "NAZWA"), rates = column(bza, "PTU");
        EXPECT_EQ(names.size(), lines + c.names.size() - 1);
        for (const std::string& name : c.names) {
            const auto at = std::find(names.begin(), names.end(), name);
            EXPECT_TRUE(at != names.end() && rates.at(static_cast<std::size_t>(at - names.begin())) != "")
                << name << " is there with its VAT rate";
        }
        EXPECT_EQ(named(w.box.host("baza/firma2"), "ksef_bza.dbf").size(), 1u) << "nothing of the swap is left";
    }
}

// The shared limits table: its widening, refused by the host, leaves the database's version where
// it was; the program then adds a limit and changes another in place (within the same tick of the
// file times), and the retry widens the table as it is now.
TEST(UpgradeWalk, LimitsWrittenToAfterTheirWideningWasRefusedAreKept) {
    Walk w;
    const stdfs::path limity = w.box.host("baza/public/limity.dbf");
    const auto nips = column(limity, "NIP");
    ASSERT_FALSE(nips.empty());
    {
        // Refused again by the next run, which finds the widened copy waiting: the run fails again.
        fs::FaultScope faults;
        fs::refuse_changes_to(limity.string());
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            w.ui.shown.clear();
            w.run();
            ASSERT_FALSE(w.ui.shown.empty());
            EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
            EXPECT_EQ(w.last().text, pl("Nie udało się odbudować tabel wspólnych bazy danych.;Nie można podmienić "
                                        "tabeli C:\\baza\\public\\limity.dbf (osCode: 1);Zobacz raport z instalacji"_pl));
            EXPECT_EQ(w.database_field(0), "026.01.040");
            ASSERT_EQ(column(limity, "NIP"), nips) << "the table in place is the old one";
        }
    }

    const auto written_at = stdfs::last_write_time(limity);
    ASSERT_TRUE(testkit::process::TableHolder(limity, [](table::WorkArea& t) {
                    t.go_to(1);
                    t.put("KWOTA", rt::Value(4321.5));
                    ASSERT_TRUE(t.append_blank());
                    t.put("NIP", rt::Value("9999999999"));
                    t.put("KWOTA", rt::Value(12345.67));
                }).release());
    stdfs::last_write_time(limity, written_at);
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    const auto table = testkit::company::snapshot(limity);
    ASSERT_GE(table.structure.size(), 5u);
    EXPECT_EQ(table.structure[4].len, 15) << "widened";
    auto now = column(limity, "NIP");
    EXPECT_EQ(now.size(), nips.size() + 1);
    now.pop_back();
    EXPECT_EQ(now, nips);
    ASSERT_EQ(table.structure[4].name, "KWOTA");
    ASSERT_EQ(table.records.size(), nips.size() + 1) << "the rows marked deleted stay behind";
    EXPECT_EQ(table.records.front().values[4].num(), 4321.5);
    EXPECT_EQ(table.records.back().values[4].num(), 12345.67);
    EXPECT_EQ(named(w.box.host("baza/public"), "limity.dbf").size(), 1u) << "nothing of the swap is left";
}

bool warned_of_failed_companies(const Walk& w);

// Refuses, as a failing disk does (EIO), the nth change of the given kind that the table engine
// reports for the host file.
void refuse_nth_change(const stdfs::path& file, std::string kind, int nth) {
    fs::set_mutation_hook([host = file.string(), kind, nth, seen = 0](const char* op, const std::string& at) mutable {
        if (at == host && op == kind && ++seen == nth) fs::fail_nth(fs::Op::Noted, 1, EIO);
    });
}

// A write that a table keeps in memory until its close, refused by the host there: the company's
// own version record brought up to the database's version, the header of a table whose index was
// just rebuilt (it tells that the table has its index) in a company and in the shared folders, and
// the payment rows the last pass of the payment sums links to their companies. The work it belongs
// to fails, naming the file and why: the company, or the shared work, which leaves the version
// record where it was; never "Powodzenie!" without the write. The retry goes through.
TEST(UpgradeWalk, AWriteRefusedAtItsTablesCloseFailsItsWork) {
    struct Case {
        const char* label;
        const char* file;       // the table, under the sandbox
        const char* kind;       // of the change refused, as the engine reports it
        int nth;                // which change of that kind to the table
        const char* company;    // the version written into company 2's record before the run, or nullptr
        const char* message;    // the shared work fails with it (UTF-8); nullptr: company 2 fails
        const char* error;      // company 2's error: description, then its file
        const char* file_named;
    };
    const Case cases[] = {
        {"a company's record brought up to the database's version", "baza/firma2/wersja.dbf", "write", 1,
         "022.01.001", nullptr, "Write error", "C:\\baza\\firma2\\wersja.dbf"},
        {"a company table's header after its index was rebuilt", "baza/firma2/vat_ptu.dbf", "flush", 1, nullptr,
         nullptr, "Cannot rebuild the index: Write error", "C:\\baza\\firma2\\vat_ptu.cdx"},
        {"a shared table's header after its index was rebuilt", "baza/str/min_zus.dbf", "flush", 1, nullptr,
         "Nie udało się odbudować tabel wspólnych bazy danych.;C:\\baza\\str\\min_zus.dbf - Write error "
         "(osCode: 5);Zobacz raport z instalacji",
         nullptr, nullptr},
        {"the payment rows the sums' last pass links", "baza/public/pit_zap.dbf", "write", 4, nullptr,
         "Nie udało się odbudować tabel wspólnych bazy danych.;Write error C:\\baza\\public\\pit_zap.dbf (osCode: 5);"
         "Zobacz raport z instalacji",
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        if (c.company) {
            ASSERT_TRUE(testkit::process::TableHolder(w.box.host("baza/firma2/wersja.dbf"), [&](table::WorkArea& t) {
                            t.go_to(1);
                            t.put("BAZA", rt::Value(c.company));
                        }).release());
        }
        {
            fs::FaultScope faults;
            refuse_nth_change(w.box.host(c.file), c.kind, c.nth);
            w.run();
        }
        ASSERT_FALSE(w.ui.shown.empty());
        if (c.message) {
            EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
            EXPECT_EQ(text::cp852_to_utf8(w.last().text), c.message);
            EXPECT_EQ(w.database_field(0), "026.01.040") << "the next run does the shared work again";
            EXPECT_EQ(w.database_field(2), "N");
        } else {
            EXPECT_TRUE(warned_of_failed_companies(w));
            expect_second_company_failed(w, c.error, c.file_named, "5");
            EXPECT_EQ(w.database_field(2), "N");
        }
        w.ui.shown.clear();
        w.run();
        w.expect_finished();
    }
}

// The payment rows the last pass of the payment sums links to their companies (rows 2, 4, 6 and 8
// to a partner's shared key and company) wait in memory until the table's close; the host refuses
// that write. The shared work fails and the version record stays at its old version, so the next
// run does the sums again. The office enters a payment between the runs; the retry sums it with
// the others, and every table the sums write ends, records and index keys, as an undisturbed run
// over the same payments leaves it.
TEST(UpgradeWalk, PaymentLinksRefusedAtTheirTablesCloseAreSummedByTheNextRun) {
    // A partner's payment of 250 with 10 of interest, for the first partner declaration.
    auto enter_payment = [](Walk& w) {
        const std::string wpit = testkit::company::snapshot(w.box.host("baza/public/wpit.dbf")).records.at(0).values.at(0).str();
        ASSERT_TRUE(testkit::process::TableHolder(w.box.host("baza/public/pit_zap.dbf"), [wpit](table::WorkArea& t) {
                        ASSERT_TRUE(t.append_blank());
                        t.put("LPP", rt::Value("ZZZZZZZZZ1"));
                        t.put("LPP_W", rt::Value(wpit));
                        t.put("DATA_Z", rt::Value(rt::Date::from_ymd(2026, 2, 2)));
                        t.put("KWOTA_GL", rt::Value(250.0));
                        t.put("ODSETKI", rt::Value(10.0));
                    }).release());
    };
    const char* kTables[] = {"fpit", "wpit", "pit_zap"};
    Walk reference;
    enter_payment(reference);
    reference.run();
    reference.expect_finished();

    Walk w;
    const stdfs::path pit_zap = w.box.host("baza/public/pit_zap.dbf");
    {
        fs::FaultScope faults;
        refuse_nth_change(pit_zap, "write", 4);
        w.run();
    }
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
    EXPECT_NE(report_of(w).find("Tabele wspólne: Błąd podczas instalacji:\r\nWrite error C:\\baza\\public\\pit_zap.dbf (osCode: 5)\r\n"),
              std::string::npos)
        << report_of(w);
    EXPECT_EQ(w.database_field(0), "026.01.040");
    EXPECT_EQ(w.database_field(2), "N");
    const auto linked = column(reference.box.host("baza/public/pit_zap.dbf"), "LPP_O");
    const auto partners = column(pit_zap, "LPP_O");
    ASSERT_EQ(partners.size(), 8u);
    for (std::size_t row : {1, 3, 5, 7}) {
        EXPECT_NE(linked.at(row), "") << "row " << row + 1;
        EXPECT_EQ(partners[row], "") << "row " << row + 1 << " is not linked";
    }

    enter_payment(w);
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    for (const char* t : kTables) {
        SCOPED_TRACE(t);
        const std::string rel = std::string("baza/public/") + t;
        EXPECT_EQ(testkit::company::snapshot(w.box.host(rel + ".dbf")), testkit::company::snapshot(reference.box.host(rel + ".dbf")));
        EXPECT_EQ(w.box.get(rel + ".cdx"), reference.box.get(rel + ".cdx"));
    }
    EXPECT_EQ(column(pit_zap, "LPP_O"), linked);
}

// An old index that a step cannot delete, because nobody may change it, is reported with the
// host's error number; once it may be changed, the retry goes through.
TEST(UpgradeWalk, IndexThatCannotBeDeletedIsReportedWithTheHostsCode) {
    Walk w;
    ASSERT_TRUE(w.box.has("baza/firma2/ksef_bza.cdx"));
    {
        fs::FaultScope faults;
        fs::refuse_changes_to(w.box.host("baza/firma2/ksef_bza.cdx").string());
        w.run();
    }
    expect_second_company_failed(w, "Cannot rebuild the index: Nie można usunąć pliku C:\\baza\\firma2\\ksef_bza.cdx",
                                 "C:\\baza\\firma2\\ksef_bza.cdx", "1");
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
}

// A run killed once a rebuilt table's swap was written down, before its memo file moved or after,
// with nobody writing to the table since: the next run carries the swap out, and the company ends
// as an uninterrupted run leaves it.
TEST(UpgradeWalk, SwapStoppedAfterItsNoteIsCarriedOutByTheNextRun) {
    Walk uninterrupted;
    uninterrupted.run();
    uninterrupted.expect_finished();
    const auto expected = testkit::company::snapshot(uninterrupted.box.host("baza/firma2/ksef_bz.dbf"));
    for (const char* moving : {"/baza/firma2/ksef_bz.fpt", "/baza/firma2/ksef_bz.dbf"}) {
        SCOPED_TRACE(moving);
        Walk w;
        fs::FaultScope faults;
        ASSERT_TRUE(killed_at(w, [moving](std::string_view op, const std::string& host) {
            return op == "replace" && host.ends_with(moving);
        }));
        ASSERT_TRUE(w.box.has("baza/firma2/ksef_bz.dbf.~sw"));
        fs::reset_faults();
        w.run();
        w.expect_finished();
        EXPECT_EQ(testkit::company::snapshot(w.box.host("baza/firma2/ksef_bz.dbf")), expected);
        EXPECT_EQ(named(w.box.host("baza/firma2"), "ksef_bz.").size(), 3u) << "its table, memo and index files";
    }
}

// A company table that a step cannot open is reported with the engine's cause, its file and the
// host's error number, whatever the cause.
TEST(UpgradeWalk, CompanyTableThatCannotBeOpenedIsNamedWithItsCause) {
    struct Case {
        const char* label;
        std::function<void(Walk&)> spoil;
        const char* description;
        const char* filename;
        bool os_code;  // the host's refusal, whose error number is checked
    };
    std::unique_ptr<Session> other;
    const Case cases[] = {
        {"a damaged header",
         [](Walk& w) { testkit::tables::damage_header(w.box.host("baza/firma2/firma.dbf")); },
         "Corruption detected: wrong record length", "C:\\baza\\firma2\\firma.dbf", false},
        {"held by another program",
         [&other](Walk& w) {
             other = std::make_unique<Session>();
             other->files = w.box.session.files;
             other->workspace.use(w.box.host("baza/firma2/firma.dbf"), "fir", table::OpenMode{.shared = true});
         },
         "Open error: table in use", "C:\\baza\\firma2\\firma.dbf", true},
        {"its memo file gone", [](Walk& w) { stdfs::remove(w.box.host("baza/firma2/ksef_bz.fpt")); },
         "Open error: memo file missing", "C:\\baza\\firma2\\ksef_bz.fpt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        c.spoil(w);
        w.run();
        other.reset();
        EXPECT_NE(w.company_version(2), "026.01.070");
        EXPECT_EQ(w.database_field(2), "N");
        const std::string report = report_of(w);
        EXPECT_NE(report.find(std::string("description       : ") + c.description + "\r\nfilename          : " +
                              c.filename + "\r\n"),
                  std::string::npos)
            << report;
        if (c.os_code) {
            EXPECT_EQ(report.find("osCode            : 0\r\n"), std::string::npos) << report;
        }
    }
}

// Writes company `nr` at `version` into the database folder, as a backup brings it back, and lists
// it in "install.dbf", marked deleted when `deleted`.
void add_company(Walk& w, int nr, const std::string& version, bool deleted = false) {
    sample::make_company(w.box.host("baza/firma" + std::to_string(nr)),
                         {.number = nr, .version = version, .records = 2});
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& ins = ws.use(w.box.host("baza/install.dbf"), "ins");
    ASSERT_TRUE(ins.append_blank());
    ins.put("NR", rt::Value(static_cast<double>(nr)));
    if (deleted) ins.delete_record();
}

// The files of two folders that differ, or that only one of them holds.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : a)
        if (auto it = b.find(name); it == b.end() || it->second != bytes) out.push_back(name);
    for (const auto& [name, bytes] : b)
        if (!a.contains(name)) out.push_back(name);
    return out;
}

// Whether the run went through the database run: it alone builds the window of that caption.
bool database_run_shown(const Walk& w) {
    return std::any_of(w.ui.shown.begin(), w.ui.shown.end(), [](const auto& m) {
        return m.what == "PREPARE_INS" && m.text == "Aktualizacja Bazy Danych";
    });
}

// A company the upgrade never reached: its folder was away during the run and came back from a
// backup made before it, or it was added since from an older backup and listed. The next run of the
// same kit (or a second workstation's first installation onto the database) upgrades it, although
// the database is complete at the kit's version, and its folder ends as the same company's does
// when one run takes it up with the others; the other companies are left as they were.
TEST(UpgradeWalk, CompanyBackFromAnOlderBackupIsUpgradedByTheNextRun) {
    struct Case {
        const char* label;
        const char* version;      // of the company brought back
        bool away;                // listed and away during the first run; else added after it
        bool first_installation;  // the next run is a second workstation's first installation
    };
    const Case cases[] = {
        {"its folder away during the run, then put back", "026.01.040", true, false},
        {"added after the run from a backup older than the rates conversion", "026.01.001", false, false},
        {"added after the run, then a second workstation installed onto the database", "026.01.040", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk reference;
        add_company(reference, 3, c.version);
        reference.run();
        reference.expect_finished();
        ASSERT_EQ(reference.company_version(3), "026.01.070");

        Walk w;
        const stdfs::path backup = w.box.dir / "firma3";
        if (c.away) {
            add_company(w, 3, c.version);
            stdfs::rename(w.box.host("baza/firma3"), backup);
        }
        w.run();
        w.expect_finished();
        const auto others = testkit::company::folder_contents(w.box.host("baza/firma1"));
        if (c.away)
            stdfs::rename(backup, w.box.host("baza/firma3"));
        else
            add_company(w, 3, c.version);

        w.ui.shown.clear();
        if (c.first_installation) {
            FakeForm second;
            second.area = {600, 240};
            second.program = "C:\\Nowy\\";
            second.database = "C:\\baza\\";
            stdfs::create_directories(w.box.host("Nowy"));
            bool installed = false;
            INSTALUJ_PIERWSZA(w.box.session, w.ui, second, installed);
            ASSERT_FALSE(w.ui.shown.empty());
            EXPECT_EQ(w.last().text, pl("Instalacja programu zakończyła się powodzeniem."_pl));
            EXPECT_TRUE(installed);
        } else {
            w.run();
            w.expect_finished();
        }
        EXPECT_EQ(w.company_version(3), "026.01.070");
        EXPECT_EQ(w.database_field(2), "T");
        EXPECT_EQ(differing(testkit::company::folder_contents(w.box.host("baza/firma3")),
                            testkit::company::folder_contents(reference.box.host("baza/firma3"))),
                  std::vector<std::string>{});
        EXPECT_EQ(differing(testkit::company::folder_contents(w.box.host("baza/firma1")), others),
                  std::vector<std::string>{});
    }
}

// A copy of the table's last record appended, as the office's program appends one (the count
// raised, the end-of-file byte kept), with `field` set to `value` when one is named.
void append_copy_of_last(const stdfs::path& dbf, const char* field = nullptr, const rt::Value& value = {}) {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& t = ws.use(dbf, "t");
    std::vector<rt::Value> like;
    if (t.reccount() > 0) {
        t.go_to(t.reccount());
        for (int i = 1; i <= t.field_count(); ++i) like.push_back(t.field_get(i));
    }
    ASSERT_TRUE(t.append_blank());
    for (std::size_t i = 0; i < like.size(); ++i) t.field_put(static_cast<int>(i) + 1, like[i]);
    if (field) t.put(field, value);
}

// Adds company 3 at `version`, copies its folder aside as a backup made before the upgrade, and
// upgrades; gives the backup.
stdfs::path upgrade_keeping_a_backup_of_the_third(Walk& w, const std::string& version) {
    add_company(w, 3, version);
    const stdfs::path backup = w.box.dir / "firma3";
    stdfs::copy(w.box.host("baza/firma3"), backup, stdfs::copy_options::recursive);
    w.run();
    w.expect_finished();
    return backup;
}

// Company 3 ends as the reference's full run left it, and company 1 as it was (`first`).
void expect_third_as_in_a_full_run(const Walk& w, const Walk& reference,
                                   const std::map<std::string, std::string>& first) {
    EXPECT_EQ(w.company_version(3), "026.01.070");
    EXPECT_EQ(differing(testkit::company::folder_contents(w.box.host("baza/firma3")),
                        testkit::company::folder_contents(reference.box.host("baza/firma3"))),
              std::vector<std::string>{});
    EXPECT_EQ(differing(testkit::company::folder_contents(w.box.host("baza/firma1")), first),
              std::vector<std::string>{});
}

// After the upgrade the office adds a rate to "str\euro.dbf" and rows to "str\pity.dbf" and
// "str\min_zus.dbf", and puts back a company from a backup made before the upgrade. The next run of
// the same kit is taken for that company alone: it upgrades it as the full run upgrades the same
// company (rates converted through an index of the rates table as the office keeps it), and leaves
// the office's reference tables as they are.
TEST(UpgradeWalk, RunForACompanyBehindKeepsTheOfficesReferenceTables) {
    Walk reference;
    add_company(reference, 3, "026.01.001");
    reference.run();
    reference.expect_finished();

    Walk w;
    const stdfs::path backup = upgrade_keeping_a_backup_of_the_third(w, "026.01.001");
    const auto others = testkit::company::folder_contents(w.box.host("baza/firma1"));
    append_copy_of_last(w.box.host("baza/str/euro.dbf"), "DATA", rt::Value(rt::Date::from_ymd(2026, 12, 15)));
    for (const char* table : {"pity.dbf", "min_zus.dbf"}) append_copy_of_last(w.box.host("baza/str") / table);
    std::map<std::string, testkit::company::Snapshot> office;
    for (const char* table : {"euro.dbf", "pity.dbf", "min_zus.dbf"})
        office[table] = testkit::company::snapshot(w.box.host("baza/str") / table);
    stdfs::remove_all(w.box.host("baza/firma3"));
    stdfs::rename(backup, w.box.host("baza/firma3"));

    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    EXPECT_TRUE(database_run_shown(w));
    for (const auto& [table, snap] : office)
        EXPECT_EQ(testkit::company::snapshot(w.box.host("baza/str") / table), snap) << table;
    expect_third_as_in_a_full_run(w, reference, others);
}

// A company put back after the upgrade with its version record missing, or cut to 20 bytes, is
// damaged, not done: the next run of the same kit takes the database again and fails the company
// as a full run fails it, naming the record, and leaves the other companies as they were. With the
// whole record put back too, the run after it upgrades the company as a full run does.
TEST(UpgradeWalk, DamagedCompanyPutBackIsFailedAsAFullRunFailsIt) {
    struct Case {
        const char* label;
        std::function<void(const stdfs::path& record)> damage;
        const char* description;
    };
    const Case cases[] = {
        {"without its version record", [](const stdfs::path& record) { stdfs::remove(record); }, "Brak tabeli"},
        {"with its version record cut to 20 bytes", [](const stdfs::path& record) { stdfs::resize_file(record, 20); },
         "Open error: file too short for a table"},
    };
    Walk reference;
    add_company(reference, 3, "026.01.040");
    reference.run();
    reference.expect_finished();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        const stdfs::path backup = upgrade_keeping_a_backup_of_the_third(w, "026.01.040");
        const auto others = testkit::company::folder_contents(w.box.host("baza/firma1"));
        stdfs::remove_all(w.box.host("baza/firma3"));
        stdfs::copy(backup, w.box.host("baza/firma3"), stdfs::copy_options::recursive);
        c.damage(w.box.host("baza/firma3/wersja.dbf"));

        w.ui.shown.clear();
        w.run();
        EXPECT_TRUE(warned_of_failed_companies(w));
        const std::string report = report_of(w);
        EXPECT_NE(report.find("Firma nr: 3 Błąd podczas instalacji:\r\n"), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("description       : ") + c.description +
                              "\r\nfilename          : C:\\baza\\firma3\\wersja.dbf\r\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(w.database_field(2), "N");
        EXPECT_EQ(differing(testkit::company::folder_contents(w.box.host("baza/firma1")), others),
                  std::vector<std::string>{});

        stdfs::copy_file(backup / "wersja.dbf", w.box.host("baza/firma3/wersja.dbf"),
                         stdfs::copy_options::overwrite_existing);
        w.ui.shown.clear();
        w.ui.answer(1);  // the estimate from the duration the run that failed the company stored
        w.run();
        EXPECT_TRUE(w.ui.all_answers_taken());
        w.expect_finished();
        expect_third_as_in_a_full_run(w, reference, others);
    }
}

// A run of the same kit over a database complete at its version, where no listed company is behind
// it, does no database work: not for a company listed without its folder, nor for one above the
// kit's version, nor for one whose record the office deleted from the list.
TEST(UpgradeWalk, RerunWithNoCompanyBehindLeavesTheDatabaseAlone) {
    struct Case {
        const char* label;
        std::function<void(Walk&)> third;
    };
    const Case cases[] = {
        {"two companies at the kit's version", [](Walk&) {}},
        {"a third listed without its folder",
         [](Walk& w) {
             add_company(w, 3, "026.01.040");
             stdfs::remove_all(w.box.host("baza/firma3"));
         }},
        {"a third above the kit's version", [](Walk& w) { add_company(w, 3, "026.01.080"); }},
        {"a third behind, deleted from the list", [](Walk& w) { add_company(w, 3, "026.01.040", true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        c.third(w);
        w.run();
        w.expect_finished();
        ASSERT_TRUE(database_run_shown(w));
        // Every run stamps the program's version into "public\pub_dat.dbf" and its duration into
        // "str\nazwy.dbf"; nothing else of the database is the run's to change.
        auto database_files = [&w] {
            auto files = testkit::company::folder_contents(w.box.host("baza"));
            files.erase("public/pub_dat.dbf");
            files.erase("str/nazwy.dbf");
            return files;
        };
        const auto database = database_files();

        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        EXPECT_FALSE(database_run_shown(w));
        EXPECT_EQ(differing(database_files(), database), std::vector<std::string>{});
    }
}

// The disk fills as the shared indexes are built: the message tells the failed write with the
// host's number, never damage of what the full disk left of an index file, and the run with room
// again finishes.
TEST(UpgradeWalk, ADiskFullWhileTheSharedIndexesAreBuiltIsToldAsSuch) {
    Walk w;
    const std::string message = testkit::process::in_child([&] {
        fs::set_mutation_hook([](const char*, const std::string& host) {
            if (host.find("/baza/str/min_zus.~ix") != std::string::npos) testkit::process::limit_file_size(1100);
        });
        w.run();
        return w.ui.shown.empty() ? std::string() : text::cp852_to_utf8(w.last().text);
    });
    const std::string head =
        "Nie udało się odbudować tabel wspólnych bazy danych.;C:\\baza\\str\\min_zus.dbf - Nie można utworzyć indeksu "
        "rmc: Write error on index file (osCode: 27);";
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    EXPECT_EQ(message.find("corrupted"), std::string::npos) << message;

    w.run();
    w.expect_finished();
    EXPECT_TRUE(w.box.has("baza/str/min_zus.cdx"));
}

// A new start of the installer on a computer whose desktop and start menu are the host folders
// given: nothing the run before computed or read is known to it.
void new_installer_run(Walk& w, const std::string& desktop, const std::string& menu) {
    w.box.session.nazwa_sieciowa.clear();
    w.box.session.sNazwa.clear();
    w.box.session.cPulpit = "C:\\" + desktop + "\\";
    w.box.session.cMenu = "C:\\" + menu + "\\";
    stdfs::create_directories(w.box.host(desktop));
    stdfs::create_directories(w.box.host(menu));
    w.ui.shown.clear();
}

// A run that finds the database at the kit's version makes no database run; the shortcuts it
// writes still start the program under the name of its folder's "setings\ns.cfg", as those of the
// run that upgraded the database do: the same kit run again, and a second workstation upgrading
// its own program folder after the first upgraded the books.
TEST(UpgradeWalk, ShortcutsCarryTheWorkstationNameWithoutADatabaseRun) {
    struct Case {
        const char* label;
        std::string program, desktop, menu;
        std::string arguments;
    };
    const Case cases[] = {
        {"the same kit again on the same workstation", "Qrv", "Pulpit", "Menu", "/NSTANOWISKO1"},
        {"a second workstation, no shortcuts yet", "p2", "Pulpit2", "Menu2", "/NSTANOWISKO2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        sample::make_program(w.box.host("p2"),
                             {.version = "26.01.040", .database = "C:\\baza", .workstation = "STANOWISKO2"});
        w.run();
        w.expect_finished();

        new_installer_run(w, c.desktop, c.menu);
        w.form.program = "C:\\" + c.program;
        w.ui.answer(1);  // the estimate from the duration the first run stored
        w.run();
        w.expect_finished();
        for (const std::string& lnk : {"C:\\" + c.desktop + "\\Qrv 2026.lnk",
                                       "C:\\" + c.menu + "\\Varnisko\\Qrv-2026\\Qrv-2026.lnk"}) {
            SCOPED_TRACE(lnk);
            const auto link = shell::read_link(*w.box.session.files, lnk);
            ASSERT_TRUE(link);
            EXPECT_EQ(link->target, "C:\\" + c.program + "\\qrv.exe");
            EXPECT_EQ(link->arguments, c.arguments);
        }
    }
}

// The database's version record another workstation keeps locked through every attempt while the
// program folder is brought to the kit: the upgrade ends as before, and the update's note stays
// while the database records the older program. A retry in that state runs none of the steps
// again over the template and the log the office made since; once the lock is gone, the next run
// records the program and the note goes.
TEST(UpgradeWalk, UpdateNoteStaysUntilTheDatabaseRecordsTheProgram) {
    Walk w("026.01.070", "26.01.040");
    const stdfs::path record = w.box.host("baza/wersja.dbf");
    {
        rt::Settings settings;
        table::Workspace ws(settings);
        ws.use(record, "wer").put("OK", rt::Value("T"));  // the books are at the kit already
    }
    testkit::process::TableHolder other(record, {}, {}, [](table::WorkArea& t) {
        t.go_to(1);
        if (!t.rlock()) throw std::runtime_error("the record could not be locked");
    });
    ASSERT_TRUE(other.holding());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        w.ui.shown.clear();
        if (run == 2) w.ui.answer(1);  // the estimate from the duration the first run stored
        w.run();
        ASSERT_FALSE(w.ui.shown.empty());
        EXPECT_EQ(w.last().title, "Powodzenie!");
        EXPECT_EQ(w.database_field(1), "26.01.040");
        EXPECT_TRUE(w.box.has("Qrv/aktualizacja_w_toku.txt")) << "the update's note stays";
        if (run == 2) {
            EXPECT_EQ(w.box.get("baza/txt/p_lst2.txt"), "customised");
            EXPECT_EQ(w.box.get("baza/logs/dziennik.txt"), "log");
        }
        w.box.put("baza/txt/p_lst2.txt", "customised");
        w.box.put("baza/logs/dziennik.txt", "log");
    }

    ASSERT_TRUE(other.release());
    w.ui.shown.clear();
    w.ui.answer(1);
    w.run();
    w.expect_finished();
    expect_program_at_kit(w);
    EXPECT_EQ(w.box.get("baza/txt/p_lst2.txt"), "customised");
    EXPECT_EQ(w.box.get("baza/logs/dziennik.txt"), "log");
}

// A first installation makes a new database and is killed while it writes the desktop shortcut:
// the program is installed and points at the database. The office upgrades it, enters a customer
// and installs a second workstation onto the same books: the database is taken as it is, never
// cleared and made anew, and the customer stays.
TEST(UpgradeWalk, NewDatabaseAKilledInstallationLeftInUseKeepsItsRecords) {
    Walk w;
    for (const char* folder : {"nowa", "p1", "p2"}) stdfs::create_directories(w.box.host(folder));
    FakeForm first;
    first.area = {600, 240};
    first.program = "C:\\p1\\";
    first.database = "C:\\nowa\\";
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::set_mutation_hook([](const char*, const std::string& host) {
            if (host.ends_with("/Pulpit/Qrv 2026.lnk")) ::_exit(kKilled);
        });
        bool installed = false;
        INSTALUJ_PIERWSZA(w.box.session, w.ui, first, installed);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled);
    ASSERT_TRUE(w.box.has("p1/baza.dbf"));

    w.form.program = "C:\\p1";
    w.run();
    ASSERT_EQ(w.last().text, kSuccess);

    const stdfs::path customers = w.box.host("nowa/str/klient.dbf");
    std::size_t entered = 0;
    {
        rt::Settings settings;
        table::Workspace ws(settings);
        table::WorkArea& t = ws.use(customers, "klient");
        ASSERT_TRUE(t.append_blank());
        entered = t.reccount();
    }

    FakeForm second;
    second.area = {600, 240};
    second.program = "C:\\p2\\";
    second.database = "C:\\nowa\\";
    w.ui.shown.clear();
    bool installed = false;
    INSTALUJ_PIERWSZA(w.box.session, w.ui, second, installed);
    EXPECT_FALSE(installed);
    ASSERT_FALSE(w.ui.shown.empty());
    EXPECT_EQ(w.last().text, pl("Katalog w którym zostanie zainstalowana Baza danych;musi być pusty!"_pl));
    EXPECT_EQ(testkit::company::snapshot(customers).records.size(), entered);
    EXPECT_FALSE(w.box.has("nowa/.qrv-owner"));
}

// The field `ok` of the records of a company's index catalogue that are not marked deleted: the
// accounting program's word that the company's indexes are whole.
std::vector<bool> catalogue_ok(const Walk& w, int nr) {
    std::vector<bool> out;
    for (const auto& r : testkit::company::snapshot(w.box.host("baza/firma" + std::to_string(nr) + "/ntx.dbf")).records)
        if (!r.deleted) out.push_back(r.values.at(1).logical());
    return out;
}

// An old company's full re-index that the host does not let finish: an index of the catalogue
// whose rename into place is refused, the e-invoice index built after the catalogue refused the
// same way, or the catalogue's word that the indexes are whole that cannot be written. The company
// fails with the file and the host's error number, keeps its re-index note, and the retry
// re-indexes it as an uninterrupted run does.
TEST(UpgradeWalk, OldCompanyWhoseReindexDidNotFinishIsReportedAndReindexedByTheNext) {
    Walk reference("014.01.010", "26.01.010");
    reference.run();
    reference.expect_finished();
    const auto reindexed = index_files(reference, 1);

    struct Case {
        const char* label;
        const char* file;   // host path below the sandbox
        const char* op;     // the change refused, "" for any but a rename onto the file
        int nth;            // refused from the nth such change of the file on
        int error;
        const char* description;
        const char* filename;
        const char* os_code;
    };
    const Case cases[] = {
        {"an index of the catalogue cannot be put in place", "/baza/firma1/st_in.cdx", "replace", 1, EACCES,
         "Cannot rebuild the index: Nie można zapisać pliku C:\\baza\\firma1\\st_in.cdx", "C:\\baza\\firma1\\st_in.cdx",
         "13"},
        {"the e-invoice index after the catalogue cannot be put in place", "/baza/firma1/ksef_nip.cdx", "replace", 4,
         EACCES, "Cannot rebuild the index: Nie można zapisać pliku C:\\baza\\firma1\\ksef_nip.cdx",
         "C:\\baza\\firma1\\ksef_nip.cdx", "13"},
        {"the catalogue's word cannot be written", "/baza/firma1/ntx.dbf", "", 1, EIO, "Write error",
         "C:\\baza\\firma1\\ntx.dbf", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w("014.01.010", "26.01.010");
        int seen = 0;
        {
            fs::FaultScope faults;
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                const bool rename = std::string_view(op) == "replace";
                if (host.ends_with(c.file) && (*c.op ? std::string_view(op) == c.op : !rename) && ++seen == c.nth)
                    fs::refuse_changes_to(host, c.error);
            });
            w.run();
        }
        ASSERT_GE(seen, c.nth);
        const bool warned = std::any_of(w.ui.shown.begin(), w.ui.shown.end(), [](const auto& m) {
            return m.title == pl("Ostrzeżenie!"_pl) &&
                   m.text == pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl);
        });
        EXPECT_TRUE(warned);
        EXPECT_EQ(w.database_field(2), "N");
        EXPECT_TRUE(w.box.has("baza/firma1/indeksy_w_toku.txt"));
        const std::string report = report_of(w);
        EXPECT_NE(report.find("Firma nr: 1 Błąd podczas instalacji:\r\n"), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("description       : ") + c.description + "\r\nfilename          : " +
                              c.filename + "\r\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(std::string("osCode            : ") + c.os_code + "\r\n"), std::string::npos) << report;

        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        EXPECT_EQ(index_files(w, 1), reindexed);
        EXPECT_EQ(catalogue_ok(w, 1), std::vector<bool>(2, true));
        EXPECT_FALSE(w.box.has("baza/firma1/indeksy_w_toku.txt"));
    }
}

// A company of an old database that fails before its chain is through (its re-index note refused,
// or a step's stamp): the run used to put the kit's record in place, and the retry, reading a
// database at the kit's version, took the company, still below "023.01.001", to stand there too and
// passed it over with "Powodzenie!". The record now keeps its old version, and the retry upgrades
// the company as an undisturbed run does.
TEST(UpgradeWalk, OldCompanyThatFailedIsUpgradedByTheRetry) {
    Walk reference("014.01.010", "26.01.010");
    reference.run();
    reference.expect_finished();
    const auto upgraded = testkit::company::folder_contents(reference.box.host("baza/firma1"));

    struct Case {
        const char* label;
        const char* file;  // host path below the sandbox
        const char* op;
    };
    const Case cases[] = {
        {"its re-index note", "/baza/firma1/indeksy_w_toku.txt", "create"},
        {"the stamp of its first step", "/baza/firma1/wersja.dbf", "write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w("014.01.010", "26.01.010");
        {
            fs::FaultScope faults;
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                if (host.ends_with(c.file) && std::string_view(op) == c.op) fs::refuse_changes_to(host, EACCES);
            });
            w.run();
        }
        EXPECT_EQ(w.last().text, pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl));
        EXPECT_EQ(w.database_field(0), "014.01.010");
        EXPECT_EQ(w.database_field(2), "N");
        EXPECT_EQ(w.company_version(2), "026.01.070");

        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        EXPECT_EQ(testkit::company::folder_contents(w.box.host("baza/firma1")), upgraded);
    }
}

// The database's version record that the host does not let the run write: the kit's record staged
// beside it, to be renamed over it, after a company failed; or the record itself, marked before the
// companies. The run fails naming the file and why, and the record stays as it was, never the kit's
// with its word that the database is complete; once the disk takes writes again, the retry
// finishes.
TEST(UpgradeWalk, VersionRecordThatCannotBeWrittenFailsTheRunAndStaysAsItWas) {
    struct Case {
        const char* label;
        const char* file;
        const char* title;    // of the last message (UTF-8)
        const char* message;  // the last message (UTF-8)
        const char* company;  // the version of the company that went through
    };
    const Case cases[] = {
        {"the kit's record staged beside it", "baza/awersja.dbf", "Błąd instalacji",
         "Nie udało się odbudować tabel wspólnych bazy danych.;Write error C:\\baza\\awersja.dbf (osCode: 5);"
         "Zobacz raport z instalacji",
         "026.01.070"},
        {"the record itself, marked before the companies", "baza/wersja.dbf", "Błąd instalacji",
         "Instalacja przerwana przez błąd:;Write error (osCode: 5);C:\\baza\\wersja.dbf", "026.01.040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        stdfs::rename(w.box.host("baza/firma2/ks_dok.dbf"), w.box.dir / "ks_dok.dbf");
        const auto record = testkit::company::snapshot(w.box.host("baza/wersja.dbf")).records;
        {
            fs::FaultScope faults;
            // Every write of the table engine fails as on a failing disk; a copy renamed onto it
            // still goes through.
            fs::set_mutation_hook([file = w.box.host(c.file).string()](const char* op, const std::string& host) {
                if (host == file && std::string_view(op) != "replace") fs::refuse_changes_to(host, EIO);
            });
            w.run();
        }
        ASSERT_FALSE(w.ui.shown.empty());
        EXPECT_EQ(text::cp852_to_utf8(w.last().title), c.title);
        EXPECT_EQ(text::cp852_to_utf8(w.last().text), c.message);
        EXPECT_EQ(testkit::company::snapshot(w.box.host("baza/wersja.dbf")).records, record);
        EXPECT_EQ(w.company_version(1), c.company);

        stdfs::rename(w.box.dir / "ks_dok.dbf", w.box.host("baza/firma2/ks_dok.dbf"));
        w.ui.shown.clear();
        w.run();
        w.expect_finished();
    }
}

// A rebuilt table with memo texts whose own file the host will not let move in once its memo file
// has: the company fails, and the table is left whole as it was, its own memo texts with it. The
// program then adds a record and changes the first; the retry rebuilds the table from them.
TEST(UpgradeWalk, TableWhoseFileCannotFollowItsMemoIsLeftWholeAndKeepsLaterWrites) {
    Walk w;
    const stdfs::path bz = w.box.host("baza/firma2/ksef_bz.dbf");
    const auto before = testkit::company::snapshot(bz);
    {
        fs::FaultScope faults;
        fs::set_mutation_hook([bz = bz.string()](const char* op, const std::string& host) {
            if (std::string_view(op) == "replace" && host == bz) fs::refuse_changes_to(host);
        });
        w.run();
    }
    EXPECT_TRUE(warned_of_failed_companies(w));
    expect_second_company_failed(w, "Cannot put the rebuilt table in place", "C:\\baza\\firma2\\ksef_bz.dbf", "1");
    ASSERT_EQ(testkit::company::snapshot(bz), before) << "the old table with its own memo texts";

    ASSERT_TRUE(testkit::process::TableHolder(bz, [](table::WorkArea& t) {
                    t.go_to(1);
                    t.put("NAZWA", rt::Value("ZMIENIONA"));
                    ASSERT_TRUE(t.append_blank());
                    t.put("LPP", rt::Value("ZZZZZZZZZ1"));
                    t.put("NAZWA", rt::Value("DOPISANA"));
                    t.put("XML", rt::Value("<dopisana/>"));
                }).release());
    w.ui.shown.clear();
    w.run();
    w.expect_finished();
    const auto names = column(bz, "NAZWA"), xml = column(bz, "XML");
    ASSERT_EQ(names.size(), before.records.size() + 1);
    EXPECT_EQ(names.front(), "ZMIENIONA");
    const auto added = std::find(names.begin(), names.end(), "DOPISANA");
    ASSERT_TRUE(added != names.end());
    EXPECT_EQ(xml.at(static_cast<std::size_t>(added - names.begin())), "<dopisana/>");
    EXPECT_EQ(named(w.box.host("baza/firma2"), "ksef_bz.").size(), 3u) << "its table, memo and index files";
}

// A run killed once a rebuilt table's new memo file is in place, before its own file follows. The
// program then works with the table as it finds it: the old table file with the new memo file.
// Whatever it writes into the table file alone is kept: the retry puts the old memo file back and
// rebuilds the table from it, as the step that did not stamp does again, and the table ends as in
// an undisturbed run after the same write. A memo text it writes goes into the new memo file, where
// no record of the rebuilt table nor of the old table file may point; neither memo file serves
// every record then, so the company fails naming the table and every file stays as the program
// left it.
TEST(UpgradeWalk, SwapBegunAndWrittenToMeanwhileKeepsTheWrites) {
    struct Case {
        const char* label;
        testkit::process::TableHolder::Writes writes;
        const char* front;  // NAZWA of the first record after the retry, when it is to change
        bool added;
        bool memo_text;  // the write put a memo text into the memo file in place
    };
    const Case cases[] = {
        {"a record appended",
         [](table::WorkArea& t) {
             ASSERT_TRUE(t.append_blank());
             t.put("LPP", rt::Value("ZZZZZZZZZ1"));
             t.put("NAZWA", rt::Value("DOPISANA"));
         },
         nullptr, true, false},
        {"a field of the first record changed",
         [](table::WorkArea& t) {
             t.go_to(1);
             t.put("NAZWA", rt::Value("ZMIENIONA"));
         },
         "ZMIENIONA", false, false},
        {"a record appended with a memo text",
         [](table::WorkArea& t) {
             ASSERT_TRUE(t.append_blank());
             t.put("LPP", rt::Value("ZZZZZZZZZ1"));
             t.put("NAZWA", rt::Value("DOPISANA"));
             t.put("XML", rt::Value("<dopisana/>"));
         },
         nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        const stdfs::path bz = w.box.host("baza/firma2/ksef_bz.dbf");
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(w, [](std::string_view op, const std::string& host) {
                return op == "replace" && host.ends_with("/baza/firma2/ksef_bz.dbf");
            }));
        }
        ASSERT_TRUE(w.box.has("baza/firma2/ksef_bz.dbf.~sw"));
        const auto old_names = column(bz, "NAZWA");
        ASSERT_TRUE(testkit::process::TableHolder(bz, c.writes).release());
        const auto firma2 = testkit::company::folder_contents(w.box.host("baza/firma2"));

        w.ui.shown.clear();
        w.run();
        if (c.memo_text) {
            EXPECT_TRUE(warned_of_failed_companies(w));
            expect_second_company_failed(w,
                                         "Nie można dokończyć podmiany tabeli. Tabelę pozostawiono tak, jak ją zastano, "
                                         "razem z plikami podmiany: ksef_bz.dbf~, ksef_bz.fpt~old, ksef_bz.dbf.~sw",
                                         "C:\\baza\\firma2\\ksef_bz.dbf", "0");
            EXPECT_EQ(testkit::company::folder_contents(w.box.host("baza/firma2")), firma2);
            EXPECT_EQ(column(bz, "XML").back(), "<dopisana/>") << "the program's memo text, where it wrote it";
            continue;
        }
        w.expect_finished();
        const auto names = column(bz, "NAZWA");
        ASSERT_EQ(names.size(), old_names.size() + (c.added ? 1 : 0));
        EXPECT_EQ(names.front(), c.front ? std::string(c.front) : old_names.front());
        EXPECT_EQ(std::count(names.begin(), names.end(), "DOPISANA"), c.added ? 1 : 0);
        EXPECT_EQ(named(w.box.host("baza/firma2"), "ksef_bz.").size(), 3u) << "its table, memo and index files";
        Walk undisturbed;
        const stdfs::path undisturbed_bz = undisturbed.box.host("baza/firma2/ksef_bz.dbf");
        ASSERT_TRUE(testkit::process::TableHolder(undisturbed_bz, c.writes).release());
        undisturbed.run();
        undisturbed.expect_finished();
        EXPECT_EQ(testkit::company::snapshot(bz), testkit::company::snapshot(undisturbed_bz));
    }
}

// A run stopped between the memo file and the table file of a rebuilt table's swap; the next run
// comes from a workstation that reaches the books as R:\baza\ and maps no other drive. The swap is
// finished from its note, whether this build wrote it or an older one that named the files by
// their full paths under drive C (and put the new memo file over the old one). A staged table that
// is gone fails the company, naming it, and leaves every file of the swap where it is. A memo text
// the program rewrote before the first run lies past the end of the rebuilt memo file, so the old
// table file cannot be read with it.
TEST(UpgradeWalk, SwapStoppedHalfWayIsFinishedFromAWorkstationWithAnotherDriveLetter) {
    const auto memo_rewritten = [](Walk& w) {
        ASSERT_TRUE(testkit::process::TableHolder(w.box.host("baza/firma2/ksef_bz.dbf"), [](table::WorkArea& t) {
                        t.go_to(1);
                        t.put("XML", rt::Value("<faktura>" + std::string(600, 'x') + "</faktura>"));
                    }).release());
    };
    Walk uninterrupted;
    memo_rewritten(uninterrupted);
    uninterrupted.run();
    uninterrupted.expect_finished();
    const auto expected = testkit::company::snapshot(uninterrupted.box.host("baza/firma2/ksef_bz.dbf"));
    const auto older_note = [](Walk& w) {
        std::string note = w.box.get("baza/firma2/ksef_bz.dbf.~sw").value_or("");
        const auto first = note.find('\n'), second = note.find('\n', first + 1), third = note.find('\n', second + 1);
        ASSERT_NE(third, std::string::npos) << note;
        note = "C:\\baza\\firma2\\ksef_bz.dbf~" + note.substr(first, second - first + 1) +
               "C:\\baza\\firma2\\ksef_bz.fpt~" + note.substr(third);
        w.box.put("baza/firma2/ksef_bz.dbf.~sw", note);
        stdfs::remove(w.box.host("baza/firma2/ksef_bz.fpt~old"));
    };
    struct Case {
        const char* label;
        std::function<void(Walk&)> left;
        bool finishes;
    };
    const Case cases[] = {
        {"this build's note", [](Walk&) {}, true},
        {"an older build's note", older_note, true},
        {"the staged table gone", [](Walk& w) { stdfs::remove(w.box.host("baza/firma2/ksef_bz.dbf~")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w;
        memo_rewritten(w);
        {
            fs::FaultScope faults;
            ASSERT_TRUE(killed_at(w, [](std::string_view op, const std::string& host) {
                return op == "replace" && host.ends_with("/baza/firma2/ksef_bz.dbf");
            }));
        }
        ASSERT_TRUE(w.box.has("baza/firma2/ksef_bz.dbf.~sw"));
        c.left(w);
        const auto firma2 = testkit::company::folder_contents(w.box.host("baza/firma2"));

        w.files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'R', w.box.host().string()}},
                                                   (w.box.dir / "kit").string());
        w.box.session.files = w.files.get();
        w.box.session.cPulpit = "R:\\Pulpit\\";
        w.box.session.cMenu = "R:\\Menu\\";
        w.form.program = "R:\\Qrv";
        ASSERT_TRUE(testkit::process::TableHolder(w.box.host("Qrv/baza.dbf"), [](table::WorkArea& t) {
                        t.go_to(1);
                        t.put("PATH", rt::Value("R:\\baza\\"));
                    }).release());
        w.ui.shown.clear();
        w.run();
        if (c.finishes) {
            w.expect_finished();
            EXPECT_EQ(testkit::company::snapshot(w.box.host("baza/firma2/ksef_bz.dbf")), expected);
            EXPECT_EQ(named(w.box.host("baza/firma2"), "ksef_bz.").size(), 3u) << "its table, memo and index files";
        } else {
            EXPECT_TRUE(warned_of_failed_companies(w));
            expect_second_company_failed(w,
                                         "Nie można dokończyć podmiany tabeli. Tabelę pozostawiono tak, jak ją zastano, "
                                         "razem z plikami podmiany: ksef_bz.fpt~old, ksef_bz.dbf.~sw",
                                         "R:\\baza\\firma2\\ksef_bz.dbf~", "2");
            EXPECT_EQ(testkit::company::folder_contents(w.box.host("baza/firma2")), firma2);
        }
    }
}

// Leaves in the rates table only its records dated before the year, and no index.
void keep_rates_before(const stdfs::path& dbf, int year) {
    const auto table = testkit::company::snapshot(dbf);
    std::size_t at = 0;
    while (at < table.structure.size() && table.structure[at].name != "DATA") ++at;
    ASSERT_LT(at, table.structure.size());
    std::vector<testkit::tables::Row> rows;
    for (const auto& r : table.records)
        if (!r.deleted && r.values.at(at).date() < rt::Date::from_ymd(year, 1, 1)) rows.push_back(r.values);
    ASSERT_LT(rows.size(), table.records.size());
    stdfs::remove(dbf);
    stdfs::remove(stdfs::path(dbf).replace_extension(".cdx"));
    testkit::tables::make_table(dbf.parent_path(), dbf.filename().string(), table.structure, rows);
}

// A file of the kit that the host does not let into the database's "str\": an older rates table
// in its place (only the rates before 2026, no index), which company step 007 converts foreign
// amounts by, or an older template of "mtua.dbf" (the company's own 20 fields, empty), which
// step 061 rebuilds the company's table from. The run ends before any company, naming the file,
// with the host's error number in the report, and the version record stays as it was. The office
// then writes to that company table; the retry, the host willing again, ends as an undisturbed run
// given the same write.
TEST(UpgradeWalk, KitFileTheHostRefusesStopsTheRunBeforeTheCompanies) {
    struct Case {
        const char* label;
        const char* db_version;
        const char* program_version;
        const char* file;   // of "str\"
        const char* table;  // of the companies, which the file's step changes
        std::function<void(Walk&)> older;
        std::function<void(Walk&)> write;  // the office's, to the table of the first company
    };
    const Case cases[] = {
        {"the rates table", "026.01.001", "26.01.001", "euro.dbf", "v_oss.dbf",
         [](Walk& w) { keep_rates_before(w.box.host("baza/str/euro.dbf"), 2026); },
         [](Walk& w) { append_copy_of_last(w.box.host("baza/firma1/v_oss.dbf"), "WAL_KWB", rt::Value("EUR")); }},
        {"the template of a company table", "026.01.040", "26.01.040", "mtua.dbf", "mtua.dbf",
         [](Walk& w) {
             const auto company = testkit::company::snapshot(w.box.host("baza/firma1/mtua.dbf"));
             ASSERT_EQ(company.structure.size(), 20u);
             stdfs::remove(w.box.host("baza/str/mtua.dbf"));
             testkit::tables::make_table(w.box.host("baza/str"), "mtua.dbf", company.structure);
         },
         [](Walk& w) { append_copy_of_last(w.box.host("baza/firma1/mtua.dbf")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk undisturbed(c.db_version, c.program_version);
        c.older(undisturbed);
        c.write(undisturbed);
        undisturbed.run();
        undisturbed.expect_finished();

        Walk w(c.db_version, c.program_version);
        c.older(w);
        const auto record = w.box.get("baza/wersja.dbf");
        {
            fs::FaultScope faults;
            fs::refuse_changes_to(w.box.host("baza/str/" + std::string(c.file)).string(), EACCES);
            w.run();
        }
        ASSERT_FALSE(w.ui.shown.empty());
        EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
        EXPECT_EQ(text::cp852_to_utf8(w.last().text),
                  std::string("Nie udało się odbudować tabel wspólnych bazy danych.;Nie można skopiować pliku "
                              "C:\\baza\\str\\") +
                      c.file + " (osCode: 13);Zobacz raport z instalacji");
        for (int nr : {1, 2}) EXPECT_EQ(w.company_version(nr), c.db_version) << nr;
        EXPECT_EQ(w.box.get("baza/wersja.dbf"), record);
        const std::string report = report_of(w);
        EXPECT_NE(report.find(std::string("filename          : C:\\baza\\str\\") + c.file + "\r\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("osCode            : 13\r\n"), std::string::npos) << report;

        c.write(w);
        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        const std::string file = std::string("baza/str/") + c.file;
        EXPECT_EQ(testkit::company::snapshot(w.box.host(file)), testkit::company::snapshot(undisturbed.box.host(file)));
        for (int nr : {1, 2}) {
            SCOPED_TRACE(nr);
            const std::string table = "baza/firma" + std::to_string(nr) + "/" + c.table;
            EXPECT_EQ(testkit::company::snapshot(w.box.host(table)),
                      testkit::company::snapshot(undisturbed.box.host(table)));
            EXPECT_EQ(index_files(w, nr), index_files(undisturbed, nr));
        }
    }
}

// The exchange-rate index that the run rebuilds for its companies' conversions, and that the host
// does not let it build: the run ends before any company, naming the index with the host's error
// number, and the version record stays as it was. The retry converts the amounts in foreign
// currencies as an undisturbed run does.
TEST(UpgradeWalk, RatesIndexThatCannotBeBuiltStopsTheRunBeforeTheCompanies) {
    Walk undisturbed("026.01.001", "26.01.001");
    undisturbed.run();
    undisturbed.expect_finished();
    // The amounts in złoty of the company's sales abroad.
    auto pln_netto = [](const Walk& w) {
        const auto oss = testkit::company::snapshot(w.box.host("baza/firma1/v_oss.dbf"));
        std::size_t at = 0;
        while (at < oss.structure.size() && oss.structure[at].name != "PLN_NETTO") ++at;
        std::vector<double> out;
        for (const auto& r : oss.records) out.push_back(r.values.at(at).num());
        return out;
    };
    const auto amounts = pln_netto(undisturbed);
    struct Case {
        const char* label;
        std::function<void(const std::string& cdx)> refuse;
        const char* description;
        const char* os_code;
    };
    const Case cases[] = {
        {"the built index not let into its place",
         [](const std::string& cdx) {
             fs::set_mutation_hook([cdx](const char* op, const std::string& host) {
                 if (std::string_view(op) == "replace" && host == cdx) fs::fail_nth(fs::Op::Noted, 1, EACCES);
             });
         },
         "Nie można zapisać pliku C:\\baza\\str\\euro.cdx", "13"},
        {"the old index that nobody may change", [](const std::string& cdx) { fs::refuse_changes_to(cdx, EACCES); },
         "Nie można usunąć pliku C:\\baza\\str\\euro.cdx", "13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walk w("026.01.001", "26.01.001");
        const auto record = w.box.get("baza/wersja.dbf");
        {
            fs::FaultScope faults;
            c.refuse(w.box.host("baza/str/euro.cdx").string());
            w.run();
        }
        ASSERT_FALSE(w.ui.shown.empty());
        EXPECT_EQ(w.last().title, pl("Błąd instalacji"_pl));
        EXPECT_EQ(text::cp852_to_utf8(w.last().text), std::string("Nie udało się odbudować tabel wspólnych bazy danych.;") +
                                                          c.description + " (osCode: " + c.os_code +
                                                          ");Zobacz raport z instalacji");
        for (int nr : {1, 2}) EXPECT_EQ(w.company_version(nr), "026.01.001") << nr;
        EXPECT_EQ(w.box.get("baza/wersja.dbf"), record);
        const std::string report = report_of(w);
        EXPECT_NE(report.find("filename          : C:\\baza\\str\\euro.cdx\r\n"), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("osCode            : ") + c.os_code + "\r\n"), std::string::npos) << report;

        w.ui.shown.clear();
        w.run();
        w.expect_finished();
        EXPECT_EQ(pln_netto(w), amounts);
    }
}

}  // namespace
}  // namespace qrv::installer
