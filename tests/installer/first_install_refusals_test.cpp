// A first installation whose folders the host will not let be read: a folder it cannot list, a
// stopped run's mark it cannot open, read or lock, is refused, saying what could not be read (never
// that the folder must be empty, which would send the office to empty a folder that may hold its
// books), naming it and the host's code, and nothing is written in it; the attempt after the host
// lets it ends as an undisturbed installation. Walks from the sample folders (`samplekit DIR`), as
// the office takes them.
#include <csignal>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

constexpr const char* kFolderUnread = "Nie można odczytać katalogu;";
constexpr const char* kFileUnread = "Nie można odczytać pliku;";

// The ZIP copy of the kit is made once the database is through, and a kill may leave it; it is no
// part of the books and the installation passes its failures over.
bool zip_copy(const std::string& key) { return matches(key, "baza/install/*|nbaza/install/*"); }

void expect_installed_as_undisturbed(Office& o) {
    const Ending e = o.run();
    EXPECT_TRUE(success(o.road, e.title(), e.text())) << quoted(e);
    EXPECT_EQ(listed(differences_of(o, reference(o.road), zip_copy)), "");
}

// The office's database folder, or the new program folder, that the user may not list (as an
// office gives a folder the mode 0311): each listing the checks make before the disk tests,
// refused once or for good, in turn up to the database folder's. The folder is refused as one
// that could not be read, naming it and the host's code; nothing is written anywhere (the program
// folder made on the question stays empty, the database keeps every record). Refused, the
// database folder was taken for an empty one and a new database made over the office's; then it
// was called a folder that must be empty, as if the office were to empty it of its books.
TEST(FirstInstallRefusals, FolderThatCannotBeListedIsNoEmptyFolder) {
    reference(kFirstExisting);
    bool database_refused = false;
    for (long n = 1; !database_refused && n <= 20; ++n) {
        std::string refused;  // the folder refused for good, relative
        for (const bool for_good : {true, false}) {
            SCOPED_TRACE("listing " + std::to_string(n) + (for_good ? " refused for good" : " refused once"));
            Office o(kFirstExisting);
            const inst::State before = o.state();
            Ending e;
            {
                fs::FaultScope faults;
                if (for_good)
                    fs::refuse_for_good(fs::Op::List, n, EACCES);
                else
                    fs::fail_nth(fs::Op::List, n, EACCES);
                e = o.run();
                if (for_good) {
                    ASSERT_TRUE(fs::refused_for_good()) << "never listed: " << quoted(e);
                    refused = o.relative(fs::refused_for_good()->host);
                }
            }
            ASSERT_TRUE(refused == "nowy" || refused == "baza") << refused;
            database_refused = refused == "baza";
            EXPECT_FALSE(e.koniec);
            EXPECT_EQ(e.title(), "Błąd katalogu");
            EXPECT_EQ(e.text(), kFolderUnread + std::string(database_refused ? "Q:\\baza\\ (osCode: 13)"
                                                                             : "Q:\\nowy\\ (osCode: 13)"));
            EXPECT_EQ(listed(inst::differences(o.state(), before)), "");
            EXPECT_TRUE(stdfs::is_empty(o.box.dir / "nowy"));
            EXPECT_EQ(o.form.focused(), database_refused ? "database" : "program");
            if (database_refused && !for_good) expect_installed_as_undisturbed(o);
        }
    }
    EXPECT_TRUE(database_refused);
}

// How many looks a first installation on the road makes before the disk test of its program
// folder makes its scratch folder.
long looks_before_the_disk_test(const Road& road) {
    testkit::tables::TempDir out;
    in_child([&] {
        Office o(road);
        fs::reset_faults();
        fs::set_mutation_hook([&](const char*, const std::string& host) {
            if (!matches(o.relative(host), "nowy/Test~qrvtest-#")) return;
            std::ofstream(out / "looks") << fs::operations_seen(fs::Op::Look);
            ::_exit(0);
        });
        o.run();
        return std::string();
    });
    std::ifstream in(out / "looks");
    long looks = 0;
    in >> looks;
    return looks;
}

// The office's database whose files the host will not let be looked at as the installation tells
// whether the folder holds a database: the folder is refused, saying that the file could not be
// read, naming it and the host's code, and nothing is written. Refused, such a file was taken for a
// missing one: the folder was refused without a word of why, or called an incomplete database.
TEST(FirstInstallRefusals, DatabasesFileThatCannotBeLookedAtIsNamed) {
    // The last looks before the disk test are these, in this order, then the one at the scratch
    // folder's name.
    const char* files[] = {"wersja.dbf", "install.dbf", "semafor.dbf", "str\\ks_dok.dbf", "str\\klient.fpt"};
    const long looks = looks_before_the_disk_test(kFirstExisting);
    ASSERT_GT(looks, 6);
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i]);
        Office o(kFirstExisting);
        const inst::State before = o.state();
        Ending e;
        {
            fs::FaultScope faults;
            fs::refuse_for_good(fs::Op::Look, looks - static_cast<long>(std::size(files) - i), EIO);
            e = o.run();
            ASSERT_TRUE(fs::refused_for_good());
            std::string rel = files[i];
            std::replace(rel.begin(), rel.end(), '\\', '/');
            ASSERT_EQ(o.relative(fs::refused_for_good()->host), "baza/" + rel);
        }
        EXPECT_FALSE(e.koniec);
        EXPECT_EQ(e.title(), "Błąd katalogu");
        EXPECT_EQ(e.text(), kFileUnread + std::string("Q:\\baza\\") + files[i] + " (osCode: 5)");
        EXPECT_EQ(o.form.focused(), "database");
        EXPECT_EQ(listed(inst::differences(o.state(), before)), "");
    }
}

// A change of the run the user kills: the first whose file, relative to the office, matches.
using At = std::function<bool(const std::string& rel)>;

At first_change(std::string pattern) {
    return [pattern](const std::string& rel) { return matches(rel, pattern); };
}

// A first installation killed at a change: what it left stays behind, its marks among them.
void kill(Office& o, const At& at) {
    const std::string died = in_child([&] {
        fs::reset_faults();
        fs::set_mutation_hook([&](const char*, const std::string& host) {
            if (at(o.relative(host))) ::raise(SIGKILL);
        });
        return quoted(o.run());
    });
    ASSERT_TRUE(died.starts_with("\x15" "died")) << "never killed; it ended " << died;
}

// Refuses, once the run has made a change (of the kind op, any when "") to a file whose host path
// matches, the next operation of a kind.
void refuse_after(std::string pattern, fs::Op kind, int error, std::string op = {}) {
    fs::set_mutation_hook([=, armed = false](const char* made, const std::string& host) mutable {
        if (armed || !matches(host, pattern) || (!op.empty() && op != made)) return;
        armed = true;
        fs::fail_nth(kind, 1, error);
    });
}

// A killed installation's marks (the new program folder's and the new database's, the disk test's
// scratch folder's, the database run's in temp\) whose open, read or lock the host refuses on the
// next attempt: that attempt cannot tell whether their run is gone, and stops naming the mark and
// the host's code, the folders as the kill left them; the attempt after ends as an undisturbed
// installation. Where the retry finishes a whole installation, or the run's mark in temp\ after a
// database run, a mark it cannot read stops the installation the same way, for the next attempt to
// finish. Refused, each mark was taken for a live run's, or for none, and the folder refused
// without a word of why, or the installation said it succeeded with the mark left behind.
TEST(FirstInstallRefusals, StoppedRunsMarkThatCannotBeReadStopsTheNextAttempt) {
    const At desktop = first_change("*/Qrv 2026.lnk*");
    struct Case {
        const char* label;
        const Road& road;
        At killed_at;                   // none: the first attempt is refused
        std::function<void()> refuse;  // armed for the attempt after the kill
        const char* title;
        const char* text;  // "#" a name the run draws
    } cases[] = {
        {"the program folder's, its open refused", kFirstNew, first_change("nowy/dek/*"),
         [] { fs::refuse_for_good(fs::Op::Open, 1, EIO); }, "Błąd katalogu",
         "Nie można odczytać pliku;Q:\\nowy\\.qrv-owner (osCode: 5)"},
        {"the new database's, its read refused", kFirstNew, first_change("nbaza/str/*"),
         [] { fs::fail_nth(fs::Op::Read, 1, EIO); }, "Błąd katalogu",
         "Nie można odczytać pliku;Q:\\nbaza\\.qrv-owner (osCode: 5)"},
        {"the disk test's, its lock refused", kFirstExisting, first_change("nowy/Test~qrvtest-#/~qrv#/*"),
         [] { fs::fail_nth(fs::Op::Lock, 1, ENOLCK); }, "Błąd katalogu",
         "Nie można odczytać pliku;Q:\\nowy\\Test~qrvtest-#\\.qrv-owner (osCode: 37)"},
        {"the database run's in temp\\, its open refused", kFirstExisting, first_change("baza/firma1/*"),
         [] { fs::refuse_for_good(fs::Op::Open, 2, EIO); }, "Błąd katalogu",
         "Nie można odczytać pliku;Q:\\nowy\\temp\\.qrv-owner (osCode: 5)"},
        {"the whole installation's, its open refused", kFirstNew, desktop,
         [] { fs::refuse_for_good(fs::Op::Open, 1, EIO); }, "Błąd katalogu",
         "Nie można odczytać pliku;Q:\\nowy\\.qrv-owner (osCode: 5)"},
        {"the whole installation's database's, refused as it is finished", kFirstNew, desktop,
         [] { refuse_after("*/Qrv-2026.lnk*", fs::Op::Open, EIO); }, "Błąd instalacji",
         "Nie można odczytać pliku Q:\\nbaza\\.qrv-owner (osCode: 5);Instalacja przerwana!"},
        {"the database run's in temp\\, looked at once the run is through", kFirstExisting, nullptr,
         [] { refuse_after("*/nowy/temp", fs::Op::Look, EIO, "rmdir"); }, "Błąd instalacji",
         "Nie można odczytać pliku Q:\\nowy\\temp\\.qrv-owner (osCode: 5);Instalacja przerwana!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reference(c.road);
        Office o(c.road);
        if (c.killed_at) kill(o, c.killed_at);
        const inst::State left = o.state();
        Ending e;
        {
            fs::FaultScope faults;
            c.refuse();
            e = o.run();
        }
        EXPECT_FALSE(e.koniec);
        EXPECT_EQ(e.title(), c.title);
        EXPECT_TRUE(matches(e.text(), c.text)) << e.text();
        // Refused at the checks, nothing of either folder is touched.
        if (std::string_view(c.title) == "Błąd katalogu") {
            EXPECT_EQ(listed(inst::differences(o.state(), left)), "");
        }
        expect_installed_as_undisturbed(o);
    }
}

// What the checks of the two folders look at, and the creation and the lock of the installation's
// work folder, that the host refuses for good: the installation stops naming the folder or file and
// the host's code, before it writes anything of the office's, and the attempt after the host lets
// it ends as an undisturbed installation. Taken for absence, the folder was made again ("osCode:
// 17") or the database taken for one without a version record; the work folder's lock was tried
// on a thousand names and the failure told without a code; its creation was tried on the next
// name, as if another process had taken the first.
TEST(FirstInstallRefusals, WhatTheChecksCannotLookAtIsNamedWithTheHostsCode) {
    struct Case {
        const char* label;
        const Road& road;
        fs::Op op;
        const char* file;  // pattern of the office's file
        int code;
        std::string title, text;
    } cases[] = {
        {"the program folder's look", kFirstExisting, fs::Op::Look, "nowy", EIO, "Błąd katalogu",
         "Nie można odczytać katalogu;Q:\\nowy\\ (osCode: 5)"},
        {"the database folder's look", kFirstExisting, fs::Op::Look, "baza", EACCES, "Błąd katalogu",
         "Nie można odczytać katalogu;Q:\\baza\\ (osCode: 13)"},
        {"the database's version record", kFirstExisting, fs::Op::Open, "baza/wersja.dbf", EIO, "Błąd pliku!",
         "Nie mogę otworzyć pliku *wersja.dbf* Instalacja przerwana!;Q:\\baza\\wersja.dbf (osCode: 5)"},
        {"the lock of the work folder's mark", kFirstNew, fs::Op::Lock, "nowy/~qrv#/*", EIO, "Błąd instalacji",
         "Nie udało się utworzyć lub skopiować:;Q:\\nowy\\baza.dbf (osCode: 5);Instalacja przerwana!"},
        {"the creation of the work folder", kFirstNew, fs::Op::MakeFolder, "nowy/~qrv#", EIO, "Błąd instalacji",
         "Nie udało się utworzyć lub skopiować:;Q:\\nowy\\baza.dbf (osCode: 5);Instalacja przerwana!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Office o(c.road);
        const inst::State before = o.state();
        const Ending e = Ending::parsed(in_child([&c, &o] {
            fs::reset_faults();
            bool armed = false;
            const auto arm = [&](fs::Op op, const char*, const std::string& host) {
                if (armed || op != c.op || !matches(drawn_alike(o.relative(host)), c.file)) return;
                armed = true;
                fs::refuse_for_good(c.op, 1, c.code);
            };
            fs::set_access_hook(arm);
            fs::set_change_hook(arm);
            const Ending ended = o.run();
            fs::reset_faults();
            return ended.serialized();
        }));
        EXPECT_EQ(e.title(), c.title);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_FALSE(e.koniec);
        EXPECT_EQ(listed(inst::differences(o.state(), before)), "");
        expect_installed_as_undisturbed(o);
    }
}

}  // namespace
}  // namespace qrv::installer::sweep
