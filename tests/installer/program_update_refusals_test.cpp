// The program folder's update and the program version the database records, walked from the
// sample folders as an office meets them when the host refuses what the run reads: a kit folder
// its user may not list, the database's version record locked by another workstation or refused by
// the disk, the database's own copy of a template that may not be deleted, the update's note that
// cannot be read after a stopped run. Each run either says what it could not do, naming the file
// and the host's code, and leaves the update to be finished, or ends as an undisturbed run ends;
// the retry with the fault gone finishes it, over the office's own templates and logs.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

constexpr int kKilled = 77;
// The unprivileged user the office belongs to when the tests run as the administrator, who would
// list and read every folder whatever its permissions.
constexpr uid_t kOfficeUser = 65534;

std::optional<std::string> read(const Office& o, const std::string& rel) {
    const stdfs::path p = o.box.dir / rel;
    if (!stdfs::exists(p)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write(const Office& o, const std::string& rel, const std::string& text) {
    std::ofstream(o.box.dir / rel, std::ios::binary) << text;
}

// The program version the database's version record holds.
std::string recorded_program(const Office& o) {
    const auto snap = testkit::company::snapshot(o.box.dir / "baza" / "wersja.dbf");
    for (std::size_t i = 0; i < snap.structure.size(); ++i)
        if (snap.structure[i].name == "QRV") return snap.records.at(0).values.at(i).str();
    return "?";
}

// What the office's user may do is the permissions' to say: everything of the office becomes that
// user's (the result folder too), and the run is made as that user.
void give_to_the_offices_user(const stdfs::path& dir) {
    if (::geteuid() != 0) return;
    EXPECT_EQ(::chown(dir.c_str(), kOfficeUser, kOfficeUser), 0);
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) ::lchown(e.path().c_str(), kOfficeUser, kOfficeUser);
}
bool become_the_offices_user() {
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(kOfficeUser) == 0 && ::setuid(kOfficeUser) == 0);
}

// How one run in a process of its own ended: its messages, or how its process ended ("killed" when
// the run was stopped on purpose).
using Procedure = std::function<Ending(Office&)>;
Ending run_in_child(Office& o, const std::function<void()>& arm = {}, bool as_the_user = false,
                    const Procedure& procedure = [](Office& office) { return office.run(); }) {
    testkit::tables::TempDir out;
    const stdfs::path file = out / "ending";
    if (as_the_user) {
        give_to_the_offices_user(o.box.dir.path());
        give_to_the_offices_user(out.path());
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_the_user && !become_the_offices_user()) ::_exit(100);
        fs::reset_faults();
        if (arm) arm();
        const Ending e = procedure(o);
        fs::reset_faults();
        std::ofstream(file, std::ios::binary) << e.serialized();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ending e;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kKilled) {
        e.thrown = "killed";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !stdfs::exists(file)) {
        e.thrown = "died: status " + std::to_string(status);
    } else {
        std::ifstream in(file, std::ios::binary);
        e = Ending::parsed(std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    return e;
}

// The upgrade started on another program folder of the office than its road's.
Procedure upgrade_of(std::string program) {
    return [program](Office& o) {
        Ending e;
        FirstButtonUi ui;
        FakeForm form = o.form;
        form.program = program;
        INSTALUJ(o.box.session, ui, form, e.koniec);
        for (const auto& shown : ui.shown) {
            if (shown.what != "ALARM") continue;
            e.titles.push_back(text::cp852_to_utf8(shown.title));
            e.texts.push_back(text::cp852_to_utf8(shown.text));
        }
        return e;
    };
}

// Kills the run at the first change of a file whose host path holds `part`.
void kill_at_change_of(std::string part, std::string label = {}) {
    fs::set_mutation_hook([part = std::move(part), label = std::move(label)](const char* op, const std::string& host) {
        if (host.find(part) != std::string::npos && (label.empty() || label == op)) ::_exit(kKilled);
    });
}

// The count of the table engine's locks (opens of a table included) an undisturbed run of a fresh
// office of the road has made when it first changes a file that `at` picks.
long locks_until(const Road& road, const std::function<bool(fs::Op, const std::string& host)>& at) {
    Office probe(road);
    const std::string out = in_child([&] {
        long locks = 0;
        fs::reset_faults();
        fs::set_change_hook([&](fs::Op op, const char*, const std::string& host) {
            if (locks == 0 && at(op, host)) locks = fs::operations_seen(fs::Op::Lock);
        });
        probe.run();
        fs::reset_faults();
        return std::to_string(locks);
    });
    return std::atol(out.c_str());
}

// The entries of two listings of a folder that differ, or that only one of them holds, but the work
// folders of runs (a stopped run's, which the next run clears).
std::vector<std::string> changed_between(const std::map<std::string, std::string>& a,
                                         const std::map<std::string, std::string>& b) {
    std::vector<std::string> out;
    auto note = [&](const std::string& name) {
        if (!name.starts_with("~qrv")) out.push_back(name);
    };
    for (const auto& [name, bytes] : a)
        if (auto it = b.find(name); it == b.end() || it->second != bytes) note(name);
    for (const auto& [name, bytes] : b)
        if (!a.contains(name)) note(name);
    return out;
}

// Refuses (for good, or once) the first operation of the kind on the office's file `rel` that the run
// makes once it has made a change `after_label` ("" any) of a file whose host path ends with
// `after` ("" from the run's start).
void refuse_after(fs::Op kind, std::string rel, std::string after, std::string after_label, int code,
                  bool once = false) {
    auto changed = std::make_shared<bool>(after.empty());
    fs::set_change_hook([changed, after, after_label](fs::Op, const char* label, const std::string& host) {
        if (!after.empty() && host.ends_with(after) && (after_label.empty() || after_label == label)) *changed = true;
    });
    fs::set_access_hook([=, armed = false](fs::Op op, const char*, const std::string& host) mutable {
        if (armed || !*changed || op != kind || !host.ends_with("/" + rel)) return;
        armed = true;
        if (once)
            fs::refuse_once(kind, 1, code);
        else
            fs::refuse_for_good(kind, 1, code);
    });
}

std::string kit_template(const std::string& name) {
    return std::string("Wzór wydruku "_pl) + name + "\r\n";
}

// A folder its user may not list (as a folder of mode 0311) is no empty folder: a kit folder the
// run copies, a folder of the program or the database a step empties. The run says that it could
// not read the folder, with the host's code, and does not record the program folder's update as
// done, nor puts a new database or program in place; a kit folder whose files take the place of
// the program's leaves the program's as they were, rather than emptied until the retry. With the
// folder's listing allowed, the retry ends as an undisturbed run.
TEST(ProgramUpdateRefusals, FolderItsUserMayNotListFailsTheRun) {
    const std::string copy_failed = "Instalacja nie została zakończona poprawnie.;Nie można odczytać katalogu %s "
                                    "(osCode: 13);Usuń przyczynę i uruchom aktualizację jeszcze raz.";
    struct Case {
        const Road* road;
        const char* folder;  // of the office
        std::string text;    // the last message, under "Błąd instalacji"
        const char* kept = nullptr;  // the program's folder that keeps its files, relative
    };
    auto with = [](std::string text, const std::string& folder) { return text.replace(text.find("%s"), 2, folder); };
    // A kit folder is in the ZIP copy of the kit too, which is then not made either, with the same code.
    auto with_zip = [&](const std::string& folder) {
        std::string text = with(copy_failed, folder);
        return text.insert(text.find(";Usuń"), ";Nie udało się zapisać kopii instalacji;Q:\\baza\\install\\26.01.070.zip (osCode: 13)");
    };
    // And a kit file that could not be copied.
    auto with_copy = [&](const std::string& folder, const std::string& file) {
        std::string text = with(copy_failed, folder);
        return text.insert(text.find(";Usuń"), ";Nie udało się skopiować do katalogu programu:;" + file + " (osCode: 13)");
    };
    const Case cases[] = {
        {&kUpgrade, "kit/mask", with_zip(".\\mask\\"), "program/mask"},
        {&kUpgrade, "kit/varnmon", with_zip(".\\varnmon\\"), "program/varnmon"},
        {&kUpgrade, "kit/txt", with_zip(".\\txt\\")},
        {&kUpgrade, "kit/ksef", with_zip(".\\ksef\\")},
        // A kit file new to the program's folder is not copied there either: a folder that will not
        // be listed does not tell whether it holds the name in another spelling.
        {&kUpgrade, "program/mask", with_copy("Q:\\program\\mask\\", ".\\mask\\ekran2.msk")},
        {&kUpgrade, "baza/logs", with(copy_failed, "Q:\\baza\\logs\\")},
        {&kOldUpgrade, "kit/xml",
         "Nie udało się odbudować tabel wspólnych bazy danych.;Nie można odczytać katalogu .\\xml\\ (osCode: 13);"
         "Zobacz raport z instalacji"},
        {&kFirstNew, "kit/xml", "Nie udało się utworzyć lub skopiować:;.\\xml\\ (osCode: 13);Instalacja przerwana!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.road->name) + ", " + c.folder);
        const Reference& ref = reference(*c.road);
        Office o(*c.road);
        const stdfs::path folder = o.box.dir / c.folder;
        const auto kept = c.kept ? testkit::company::folder_contents(o.box.dir / c.kept)
                                 : std::map<std::string, std::string>{};
        ASSERT_TRUE(!c.kept || !kept.empty());
        stdfs::permissions(folder, stdfs::perms::owner_write | stdfs::perms::owner_exec | stdfs::perms::group_exec |
                                       stdfs::perms::others_exec);
        const Ending refused = run_in_child(o, {}, true);
        stdfs::permissions(folder, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                       stdfs::perms::others_read | stdfs::perms::others_exec);
        EXPECT_EQ(quoted(refused), quoted(Ending{{"Błąd instalacji"}, {c.text}, false, ""}));
        if (c.kept) {
            EXPECT_EQ(testkit::company::folder_contents(o.box.dir / c.kept), kept) << "the program's files stay";
        }
        if (!c.road->first) {
            EXPECT_EQ(recorded_program(o), c.road->program_version) << "the program folder's update is not recorded";
        }

        const Ending retry = run_in_child(o);
        EXPECT_TRUE(success(*c.road, retry.title(), retry.text())) << quoted(retry);
        // The ZIP copy of the kit, not made by the refused run while a kit folder could not be
        // listed, is the ZIP copy's own matter.
        EXPECT_EQ(differences_of(o, ref, [](const std::string& key) { return key.starts_with("baza/install/"); }),
                  std::vector<std::string>{});
    }
}

// A first installation onto the office's database while every lock of its version record is
// refused: held by another workstation, the installation goes through and its program folder keeps
// the note that says every program-folder step is done, so that its first upgrade records the
// version without running a step over the office's own template and log; refused by the disk, the
// installation stops naming the record, and the retry records it. Either way the office's files
// outlive the upgrade from the new program folder.
TEST(ProgramUpdateRefusals, FirstInstallationOntoAVersionRecordThatCannotBeLocked) {
    struct Case {
        const char* label;
        int code;
        std::string title, text;  // how the installation ends
    } cases[] = {
        {"held by another workstation", EAGAIN, "Koniec instalacji", "Instalacja programu zakończyła się powodzeniem."},
        {"refused by the disk", EIO, "Błąd instalacji", "Nie można zablokować rekordu (osCode: 5);Q:\\baza\\wersja.dbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Office o(kFirstExisting);
        const Ending installed =
            run_in_child(o, [code = c.code] { refuse_after(fs::Op::RecordLock, "baza/wersja.dbf", {}, {}, code); });
        EXPECT_EQ(installed.title(), c.title);
        EXPECT_EQ(installed.text(), c.text);
        if (c.code == EAGAIN) {
            EXPECT_EQ(recorded_program(o), "26.01.040");
            EXPECT_TRUE(read(o, "nowy/aktualizacja_w_toku.txt")) << "the new program folder keeps the update's note";
        } else {
            const Ending retry = run_in_child(o);
            EXPECT_EQ(retry.text(), "Instalacja programu zakończyła się powodzeniem.") << quoted(retry);
            EXPECT_EQ(recorded_program(o), "26.01.070");
        }

        const auto template_of_office = read(o, "baza/txt/faktura.txt");
        ASSERT_TRUE(template_of_office);
        write(o, "baza/logs/office.txt", "dziennik biura");
        const Ending upgraded = run_in_child(o, {}, false, upgrade_of("Q:\\nowy\\"));
        EXPECT_EQ(quoted(upgraded), quoted(Ending{{"Powodzenie!"}, {"Instalacja zakończona powodzeniem."}, true, ""}));
        EXPECT_EQ(read(o, "baza/txt/faktura.txt"), template_of_office);
        EXPECT_EQ(read(o, "baza/logs/office.txt"), "dziennik biura");
        EXPECT_EQ(recorded_program(o), "26.01.070");
        EXPECT_FALSE(read(o, "nowy/aktualizacja_w_toku.txt"));
    }
}

// The database's own copy of a template a step replaces, which the host does not let go: it would
// hide the new template for good. The run names it as a template it could not copy is named, and
// the step stays unfinished; the retry deletes the copy.
TEST(ProgramUpdateRefusals, DatabasesCopyOfAReplacedTemplateThatCannotBeDeleted) {
    const Reference& ref = reference(kUpgrade);
    Office o(kUpgrade);
    ASSERT_TRUE(read(o, "baza/txt/faktura.txt"));
    const std::string copy = (o.box.dir / "baza" / "txt" / "faktura.txt").string();
    const Ending refused = run_in_child(o, [copy] { fs::refuse_changes_to(copy, EACCES); });
    EXPECT_EQ(quoted(refused),
              quoted(Ending{{"Błąd instalacji"},
                            {"Instalacja nie została zakończona poprawnie.;Nie można usunąć pliku "
                             "Q:\\baza\\txt\\faktura.txt (osCode: 13);Usuń przyczynę i uruchom aktualizację jeszcze raz."},
                            false,
                            ""}));
    EXPECT_TRUE(read(o, "baza/txt/faktura.txt"));
    const auto note = read(o, "program/aktualizacja_w_toku.txt");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->find("26.01.055"), std::string::npos) << "the step that replaces the template is not finished";
    EXPECT_NE(note->find("26.01.069"), std::string::npos);
    EXPECT_EQ(recorded_program(o), "26.01.040");

    const Ending retry = run_in_child(o);
    EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(differences_of(o, ref), std::vector<std::string>{});
}

// The program version the database records, raised once the program folder is at the kit, with its
// record refused from then on: held by another workstation, the run goes through and the note
// stays for the next run to record it; refused by the disk, at its lock or at its open, the run
// names the record. The retry records the version and takes the note away.
TEST(ProgramUpdateRefusals, ProgramVersionTheDatabaseRecordsRefusedOnceTheFolderIsAtTheKit) {
    // From the update's copy of the kit's record to "DllOk.txt" on, which comes before the version
    // is raised.
    auto refused = [](fs::Op kind, int code) {
        return [kind, code] { refuse_after(kind, "baza/wersja.dbf", "/program/DllOk.txt", {}, code); };
    };
    auto named = [](const std::string& cause) {
        return "Instalacja nie została zakończona poprawnie.;" + cause +
               " Q:\\baza\\wersja.dbf (osCode: 5);Usuń przyczynę i uruchom aktualizację jeszcze raz.";
    };
    struct Case {
        const char* label;
        std::function<void()> arm;
        std::string title, text;
    } cases[] = {
        {"its lock held by another workstation", refused(fs::Op::RecordLock, EAGAIN), "Powodzenie!",
         "Instalacja zakończona powodzeniem."},
        {"its lock refused by the disk", refused(fs::Op::RecordLock, EIO), "Błąd instalacji",
         named("Nie można zablokować rekordu")},
        {"its open refused by the disk", refused(fs::Op::Open, EIO), "Błąd instalacji",
         named("Nie można otworzyć pliku")},
    };
    const Reference& ref = reference(kUpgrade);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Office o(kUpgrade);
        const Ending first = run_in_child(o, c.arm);
        EXPECT_EQ(first.title(), c.title);
        EXPECT_EQ(first.text(), c.text);
        EXPECT_EQ(recorded_program(o), "26.01.040");
        EXPECT_TRUE(read(o, "program/aktualizacja_w_toku.txt")) << "the note stays for the next run";

        const Ending retry = run_in_child(o);
        EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << quoted(retry);
        EXPECT_EQ(recorded_program(o), "26.01.070");
        EXPECT_EQ(differences_of(o, ref), std::vector<std::string>{});
    }
}

// The program version the database recorded, unreadable once as the kit's record takes the place of
// the database's, and the run then stopped before the program folder's update begins: the shared
// work fails, naming the record, rather than record the kit's version, by which every later run
// would skip the program-folder steps. The retry runs them.
TEST(ProgramUpdateRefusals, UnreadableRecordedProgramVersionFailsTheSharedWork) {
    const long open_lock = locks_until(kUpgrade, [](fs::Op, const std::string& host) {
        return host.find("/baza/awersja.dbf") != std::string::npos;
    });
    ASSERT_GT(open_lock, 0);
    Office o(kUpgrade);
    write(o, "program/txt/folio.txt", "stary wzór biura");
    const Ending first = run_in_child(o, [open_lock] {
        fs::fail_nth(fs::Op::Lock, open_lock, EIO);
        kill_at_change_of("/program/aktualizacja_w_toku.txt");
    });
    EXPECT_EQ(quoted(first), quoted(Ending{{"Błąd instalacji"},
                                           {"Nie udało się odbudować tabel wspólnych bazy danych.;Lock error "
                                            "Q:\\baza\\wersja.dbf (osCode: 5);Zobacz raport z instalacji"},
                                           false,
                                           ""}));
    EXPECT_EQ(recorded_program(o), "26.01.040");

    const Ending retry = run_in_child(o);
    EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(read(o, "program/txt/folio.txt"), kit_template("folio.txt")) << "the program-folder steps ran";
    for (const char* log : {"program/logs/qrv.txt", "program/logs/ksef.txt"}) EXPECT_FALSE(read(o, log)) << log;
}

// An upgrade stopped in its last program-folder step leaves its note, which says the earlier steps
// are done; the office then makes its own template and log of a step done. A retry that may not
// read the note (its permissions refuse its read, or every look and read of it is refused) fails
// naming it and leaves the program folder and the office's files as they were, never starting the
// steps afresh; the retry that may finishes the update, and only the step left.
TEST(ProgramUpdateRefusals, UpdateNoteThatCannotBeReadFailsTheUpdate) {
    struct Case {
        const char* label;
        bool as_the_user;  // the note's permissions bind the run
        std::string title, text;
    } cases[] = {
        {"its read refused", true, "Błąd instalacji",
         "Instalacja nie została zakończona poprawnie.;Nie można odczytać pliku "
         "Q:\\program\\aktualizacja_w_toku.txt (osCode: 13);Usuń przyczynę i uruchom aktualizację jeszcze raz."},
        {"its looks and reads refused", false, "Błąd instalacji",
         "Instalacja przerwana przez błąd:;Nie można odczytać pliku (osCode: 5);Q:\\program\\aktualizacja_w_toku.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Office o(kUpgrade);
        write(o, "program/txt/puw_1.txt", "stary wzór biura");
        ASSERT_EQ(run_in_child(o, [] { kill_at_change_of("/program/txt/puw_1.txt", "create"); }).thrown, "killed");
        const auto note = read(o, "program/aktualizacja_w_toku.txt");
        ASSERT_TRUE(note);
        ASSERT_NE(note->find("26.01.041"), std::string::npos);
        write(o, "baza/txt/p_lst2.txt", "wzór biura");
        write(o, "baza/logs/office.txt", "dziennik biura");
        const auto program = testkit::company::folder_contents(o.box.dir / "program");

        const stdfs::path note_file = o.box.dir / "program" / "aktualizacja_w_toku.txt";
        std::function<void()> arm;
        if (c.as_the_user)
            stdfs::permissions(note_file, stdfs::perms::owner_write);
        else
            arm = [note = note_file.string()] { fs::refuse_reads_of(note, EIO); };
        const Ending refused = run_in_child(o, arm, c.as_the_user);
        if (stdfs::exists(note_file)) stdfs::permissions(note_file, stdfs::perms::owner_read | stdfs::perms::owner_write);
        EXPECT_EQ(refused.title(), c.title);
        EXPECT_EQ(refused.text(), c.text);
        EXPECT_EQ(changed_between(program, testkit::company::folder_contents(o.box.dir / "program")),
                  std::vector<std::string>{});
        EXPECT_EQ(read(o, "baza/txt/p_lst2.txt"), "wzór biura");
        EXPECT_EQ(read(o, "baza/logs/office.txt"), "dziennik biura");

        const Ending retry = run_in_child(o);
        EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << quoted(retry);
        EXPECT_EQ(read(o, "program/txt/puw_1.txt"), kit_template("puw_1.txt"));
        EXPECT_EQ(read(o, "baza/txt/p_lst2.txt"), "wzór biura");
        EXPECT_EQ(read(o, "baza/logs/office.txt"), "dziennik biura");
        EXPECT_FALSE(read(o, "program/aktualizacja_w_toku.txt"));
        EXPECT_EQ(recorded_program(o), "26.01.070");
    }
}

// The program's own template that the host will not let be looked at (here a name that resolves to
// itself, which the host refuses with ELOOP) may be the office's: the run does not copy the kit's
// over it but names it; once it can be looked at, the retry keeps it.
TEST(ProgramUpdateRefusals, ProgramsTemplateTheHostWillNotLookAtIsNotCopiedOver) {
    Office o(kUpgrade);
    const stdfs::path own = o.box.dir / "program" / "txt" / "vz_10.txt";
    stdfs::create_symlink("vz_10.txt", own);
    const Ending refused = run_in_child(o);
    EXPECT_EQ(quoted(refused),
              quoted(Ending{{"Błąd instalacji"},
                            {"Instalacja nie została zakończona poprawnie.;Nie można odczytać pliku "
                             "Q:\\program\\txt\\vz_10.txt (osCode: 40);Usuń przyczynę i uruchom aktualizację jeszcze raz."},
                            false,
                            ""}));
    EXPECT_TRUE(stdfs::is_symlink(own)) << "the kit's template took its place";
    EXPECT_EQ(recorded_program(o), "26.01.040");

    stdfs::remove(own);
    write(o, "program/txt/vz_10.txt", "wzór biura");
    const Ending retry = run_in_child(o);
    EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(read(o, "program/txt/vz_10.txt"), "wzór biura");
    EXPECT_EQ(recorded_program(o), "26.01.070");
}

// The version records the upgrade reads, whose open the host refuses (EIO): each is named with the
// host's code. The program's records and the database's are read before anything is changed; the
// kit's as the program folder's update records its version, which the update then leaves to the
// retry.
TEST(ProgramUpdateRefusals, VersionRecordsWhoseOpenIsRefusedAreNamedWithTheHostsCode) {
    struct Case {
        const char* file;   // of the office
        const char* after;  // the change the refusal comes after, "" none
        std::string title, text;
    } cases[] = {
        {"program/wersja.dbf", "", "Katalog Programu", "Nie można otworzyć pliku;Q:\\program\\wersja.dbf (osCode: 5)"},
        {"program/baza.dbf", "", "Katalog Programu", "Nie można otworzyć pliku;Q:\\program\\baza.dbf (osCode: 5)"},
        {"baza/wersja.dbf", "", "Błąd bazy", "Nie można otworzyć pliku;Q:\\baza\\wersja.dbf (osCode: 5)"},
        // The kit's copy, which reads every file of the kit, cannot be made either.
        {"kit/wb.dbf", "/program/DllOk.txt", "Błąd instalacji",
         "Instalacja nie została zakończona poprawnie.;Nie można otworzyć pliku .\\wb.dbf (osCode: 5);Nie udało się "
         "zapisać kopii instalacji;Q:\\baza\\install\\26.01.070.zip (osCode: 5);Usuń przyczynę i uruchom aktualizację "
         "jeszcze raz."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Office o(kUpgrade);
        const Ending refused =
            run_in_child(o, [&c] { refuse_after(fs::Op::Open, c.file, c.after, {}, EIO); });
        EXPECT_EQ(refused.title(), c.title);
        EXPECT_EQ(refused.text(), c.text);
        EXPECT_EQ(recorded_program(o), "26.01.040");
    }
}

// Once the program folder is at the kit, the sender the upgrade set aside goes back only where the
// kit brought none. A look at its place that the host refuses tells nothing: the copy set aside must
// not be put back over the kit's new sender, and stays aside for a later run.
TEST(ProgramUpdateRefusals, SenderSetAsideIsNotPutBackWhereItsPlaceCannotBeLookedAt) {
    std::ifstream in(sample_of(kUpgrade).dir / "kit" / "ksef" / "qrv.ksef.exe", std::ios::binary);
    const std::string kit_sender((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(kit_sender.empty());
    Office o(kUpgrade);
    const Ending e = run_in_child(o, [] {
        refuse_after(fs::Op::Look, "program/qrv.ksef.exe", "/program/aktualizacja_w_toku.txt", "erase", EIO, true);
    });
    EXPECT_TRUE(success(kUpgrade, e.title(), e.text())) << quoted(e);
    EXPECT_EQ(read(o, "program/qrv.ksef.exe"), kit_sender);
}

// The files whose presence the upgrade looks at before it changes anything (the program's library
// that tells its edition, the e-invoice sender that may be at work) with that look refused: the
// upgrade names the file and the host's code, changing nothing, rather than take the program for
// another edition or the sender for one that is gone.
TEST(ProgramUpdateRefusals, LookRefusedBeforeTheUpgradeBeginsIsNamed) {
    for (const char* file : {"ot4xb.dll", "qrv.ksef.exe"}) {
        SCOPED_TRACE(file);
        Office o(kUpgrade);
        const auto program = testkit::company::folder_contents(o.box.dir / "program");
        const Ending refused = run_in_child(
            o, [host = (o.box.dir / "program" / file).string()] { fs::refuse_reads_of(host, EIO); });
        EXPECT_EQ(quoted(refused),
                  quoted(Ending{{"Błąd instalacji"},
                                {"Instalacja przerwana przez błąd:;Nie można odczytać pliku (osCode: 5);Q:\\program\\" +
                                 std::string(file)},
                                false,
                                ""}));
        EXPECT_EQ(changed_between(program, testkit::company::folder_contents(o.box.dir / "program")),
                  std::vector<std::string>{});
        EXPECT_EQ(recorded_program(o), "26.01.040");
    }
}

}  // namespace
}  // namespace qrv::installer::sweep
