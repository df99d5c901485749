#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "platform/fs/folder_owner.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "testkit/company/sandbox.h"
#include "tests/platform/table/stop_at_write.h"

namespace qrv::lib {
namespace {

using testkit::company::Sandbox;
using Pauses = std::vector<int>;

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// ---- DEL_FILE ----

struct DelFileCase {
    const char* label;
    std::function<void(Sandbox&)> setup;
    bool result;
    Pauses pauses;
    long erases;  // -1: not counted (the layer refuses a read-only file before counting)
};

TEST(DelFile, RetriesAndPauses) {
    const DelFileCase cases[] = {
        {"missing file: no erase, no pause", [](Sandbox&) {}, true, {}, 0},
        {"plain file goes at once", [](Sandbox& b) { b.put("a.txt", "x"); }, true, {}, 1},
        {"read-only file goes at the second erase, after the attributes are cleared",
         [](Sandbox& b) {
             b.put("a.txt", "x");
             b.make_read_only("a.txt");
         },
         true, {2, 2}, -1},
        {"a file that resists is erased eleven times",
         [](Sandbox& b) {
             b.put("a.txt", "x");
             fs::fail_nth(fs::Op::Erase, 1);
             for (int i = 2; i <= 11; ++i) fs::fail_nth(fs::Op::Erase, i);
         },
         false, Pauses(11, 2), 11},
        {"a file that gives way at the third erase",
         [](Sandbox& b) {
             b.put("a.txt", "x");
             fs::fail_nth(fs::Op::Erase, 1);
             fs::fail_nth(fs::Op::Erase, 2);
         },
         true, {2, 2, 2}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        fs::FaultScope faults;
        c.setup(b);
        const long before = fs::operations_seen(fs::Op::Erase);
        EXPECT_EQ(DEL_FILE(b.session, Sandbox::win("a.txt")), c.result);
        EXPECT_EQ(b.pauser.pauses, c.pauses);
        if (c.erases >= 0) {
            EXPECT_EQ(fs::operations_seen(fs::Op::Erase) - before, c.erases);
        }
        EXPECT_EQ(b.has("a.txt"), !c.result);
    }
}

// ---- FCOPY ----

TEST(Fcopy, CopiesAndReplaces) {
    struct Case {
        const char* label;
        const char* destination;  // Windows form under C:\ (see Sandbox::win)
        bool destination_exists;
        bool destination_read_only;
        const char* lands_at;
    };
    const Case cases[] = {
        {"to a file name", "out/b.txt", false, false, "out/b.txt"},
        {"to a folder string: the source's own name", "out/", false, false, "out/a.txt"},
        {"an existing destination is replaced", "out/b.txt", true, false, "out/b.txt"},
        {"a read-only destination is replaced", "out/b.txt", true, true, "out/b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.put("src/a.txt", "new contents");
        b.put("out/keep", "");
        if (c.destination_exists) b.put(c.lands_at, "old");
        if (c.destination_read_only) b.make_read_only(c.lands_at);
        EXPECT_TRUE(FCOPY(b.session, Sandbox::win("src/a.txt"), Sandbox::win(c.destination)));
        EXPECT_EQ(b.get(c.lands_at), "new contents");
        EXPECT_EQ(b.get("src/a.txt"), "new contents");
        EXPECT_TRUE(b.pauser.pauses.empty());
        EXPECT_EQ(names_in(b.host("out")).size(), 2u) << "no work file is left behind";
    }
}

// A copy that fails keeps the destination as it was and names the file it failed on: the source
// when it is not there or the host will not let it be read, else the destination; never the one
// for the other.
TEST(Fcopy, FailuresKeepTheDestination) {
    struct Case {
        const char* label;
        std::function<void(Sandbox&)> setup;
        bool result;
        Pauses pauses;
        const char* destination_after;
        const char* failed = "";  // the file a failure names (see Sandbox::win)
        int os_code = 0;
    };
    const Case cases[] = {
        {"missing source: ten attempts, destination untouched", [](Sandbox&) {}, false, Pauses(10, 5), "old", "a.txt",
         ENOENT},
        {"the copy fails once, then succeeds",
         [](Sandbox& b) {
             b.put("a.txt", "new");
             fs::fail_nth(fs::Op::Copy, 1);
         },
         true, {5}, "new"},
        {"the copy keeps failing: destination untouched",
         [](Sandbox& b) {
             b.put("a.txt", "new");
             for (int i = 1; i <= 10; ++i) fs::fail_nth(fs::Op::Copy, i);
         },
         false, Pauses(10, 5), "old", "b.txt", EIO},
        {"the rename over the destination fails once",
         [](Sandbox& b) {
             b.put("a.txt", "new");
             fs::fail_nth(fs::Op::Noted, 1);
         },
         true, {5}, "new"},
        {"a source the host will not let be read",
         [](Sandbox& b) {
             b.put("a.txt", "new");
             fs::refuse_reads_of(b.host("a.txt").string(), EIO);
         },
         false, Pauses(10, 5), "old", "a.txt", EIO},
        {"a source whose open the host refuses for good",
         [](Sandbox& b) {
             b.put("a.txt", "new");
             fs::refuse_for_good(fs::Op::Open, 1, EACCES);
         },
         false, Pauses(10, 5), "old", "a.txt", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        fs::FaultScope faults;
        b.put("b.txt", "old");
        c.setup(b);
        std::string failed;
        EXPECT_EQ(FCOPY(b.session, Sandbox::win("a.txt"), Sandbox::win("b.txt"), &failed), c.result);
        if (!c.result) {
            EXPECT_EQ(errno, c.os_code);
            EXPECT_EQ(failed, Sandbox::win(c.failed));
        }
        EXPECT_EQ(b.pauser.pauses, c.pauses);
        EXPECT_EQ(b.get("b.txt"), c.destination_after);
        EXPECT_FALSE(b.has("b.txt.~qrv"));
    }
}

TEST(Fcopy, OntoItselfKeepsTheFile) {
    Sandbox b;
    b.put("a.txt", "data");
    EXPECT_TRUE(FCOPY(b.session, Sandbox::win("a.txt"), Sandbox::win("a.txt")));
    EXPECT_EQ(b.get("a.txt"), "data");
}

TEST(ReplaceFile, TakesTheWrittenSpelling) {
    Sandbox b;
    b.put("d/V_INNE.DBF", "old");
    b.put("d/new", "new");
    ASSERT_TRUE(replace_file(b.session, Sandbox::win("d/new"), Sandbox::win("d/v_inne.dbf")));
    EXPECT_EQ(names_in(b.host("d")), std::set<std::string>{"v_inne.dbf"});
    EXPECT_EQ(b.get("d/v_inne.dbf"), "new");
}

// ---- DEL_KAT ----

TEST(DelKat, MasksExclusionsAndSkipTexts) {
    struct Case {
        const char* label;
        const char* folder;
        const char* mask;
        const char* exclusion;
        std::vector<std::string> skip;
        std::set<std::string> left;
    };
    const std::set<std::string> all{"a.cdx", "b.cdx", "ab.cdx", "x.dbf", "sub"};
    const Case cases[] = {
        {"defaults delete every file, never a folder", "d\\", "*.*", "\\", {}, {"sub"}},
        {"a folder without its final backslash", "d", "*.*", "\\", {}, {"sub"}},
        {"mask", "d\\", "*.cdx", "\\", {}, {"x.dbf", "sub"}},
        {"the exclusion text spares a name inside it, and its tail", "d\\", "*.*", "XAB.CDX", {},
         {"ab.cdx", "b.cdx", "sub"}},
        {"the exclusion text is not upper-cased", "d\\", "*.*", "a.cdx", {}, {"sub"}},
        {"skip texts, any case, anywhere in the name", "d\\", "*.*", "\\", {"b.", "DB"}, {"ab.cdx", "b.cdx", "x.dbf", "sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        for (const auto& n : all)
            if (n == "sub") std::filesystem::create_directories(b.host("d/sub"));
            else b.put("d/" + n, n);
        DEL_KAT(b.session, Sandbox::win(c.folder), c.mask, c.exclusion, c.skip);
        EXPECT_EQ(names_in(b.host("d")), c.left);
    }
}

TEST(DelKat, FinishesAStoppedSwapBeforeEmptyingTheFolder) {
    for (const char* mask : {"*.*", "*", "*.txt"}) {
        SCOPED_TRACE(mask);
        Sandbox b;
        b.put("d/t.dbf", "old");
        b.put("d/t.fpt", "old memo");
        b.put("d/t.dbf~", "new");
        b.put("d/t.fpt~", "new memo");
        b.put("d/t.dbf.~SW", "C:\\d\\t.dbf~\n1\nC:\\d\\t.fpt~");
        b.put("d/x.txt", "x");
        DEL_KAT(b.session, "C:\\d\\", mask, "T.DBF,T.FPT");
        EXPECT_EQ(names_in(b.host("d")), (std::set<std::string>{"t.dbf", "t.fpt"}));
        EXPECT_EQ(b.get("d/t.dbf"), "new");
        EXPECT_EQ(b.get("d/t.fpt"), "new memo");
    }
}

TEST(DelKat, NoFolderOrARootDeletesNothing) {
    for (const char* folder : {"", "C:\\", "C:", "\\", "C:\\..\\"}) {
        SCOPED_TRACE(folder);
        Sandbox b;
        b.put("root.txt", "x");
        b.put("kit.txt", "x");
        std::filesystem::copy_file(b.host("kit.txt"), b.dir / "kit" / "kit.txt");
        DEL_KAT(b.session, folder);
        EXPECT_TRUE(b.has("root.txt"));
        EXPECT_TRUE(std::filesystem::exists(b.dir / "kit" / "kit.txt"));
    }
}

TEST(DelKat, ALinkToARootDeletesNothing) {
    for (const char* folder : {"C:\\d\\naroot\\", "C:\\d\\naroot", "C:\\d\\przez\\"}) {
        SCOPED_TRACE(folder);
        Sandbox b;
        b.put("root.txt", "x");
        b.put("d/keep.txt", "x");
        std::filesystem::create_directory_symlink(b.host(), b.host("d/naroot"));
        std::filesystem::create_directory_symlink(b.host("d/naroot"), b.host("d/przez"));  // a link to the link
        DEL_KAT(b.session, folder);
        EXPECT_TRUE(b.has("root.txt"));
        EXPECT_TRUE(b.has("d/keep.txt"));
    }
}

TEST(DelKat, AFileThatResistsStaysAfterFourCalls) {
    Sandbox b;
    fs::FaultScope faults;
    b.put("d/a.txt", "x");
    for (int i = 1; i <= 44; ++i) fs::fail_nth(fs::Op::Erase, i);
    DEL_KAT(b.session, Sandbox::win("d/"));
    EXPECT_TRUE(b.has("d/a.txt"));
    EXPECT_EQ(b.pauser.pauses.size(), 44u);
}

// ---- COPY_KAT ----

TEST(CopyKat, NamesExclusionsAndDestination) {
    struct Case {
        const char* label;
        bool with_destination;
        const char* mask;
        const char* exclusion;
        std::vector<std::string> skip;
        std::set<std::string> copied;
    };
    const Case cases[] = {
        {"every file under its lower-case name, no sub-folder", true, "*.*", "\\", {}, {"abc.dbf", "x.txt", "xabc.dbf"}},
        {"no destination: nothing", false, "*.*", "\\", {}, {}},
        {"mask", true, "*.txt", "\\", {}, {"x.txt"}},
        {"whole names only, any case", true, "*.*", ",abc.dbf,", {}, {"x.txt", "xabc.dbf"}},
        {"skip texts", true, "*.*", "\\", {"Abc"}, {"x.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.put("s/ABC.DBF", "1");
        b.put("s/XAbc.dbf", "2");
        b.put("s/x.txt", "3");
        b.put("s/sub/inner.txt", "4");
        std::filesystem::create_directories(b.host("d"));
        std::optional<std::string_view> dst;
        const std::string d = Sandbox::win("d/");
        if (c.with_destination) dst = d;
        COPY_KAT(b.session, Sandbox::win("s/"), dst, c.mask, c.exclusion, c.skip);
        EXPECT_EQ(names_in(b.host("d")), c.copied);
    }
}

TEST(CopyKat, PolishNamesComeOutInLowerCase) {
    Sandbox b;
    b.put("s/\u0141\u00d3D\u0179.TXT", "x");  // ŁÓDŹ.TXT
    std::filesystem::create_directories(b.host("d"));
    COPY_KAT(b.session, Sandbox::win("s/"), std::string_view(Sandbox::win("d/")));
    EXPECT_EQ(names_in(b.host("d")), std::set<std::string>{"\u0142\u00f3d\u017a.txt"});
}

// Copies into a folder that holds the same names written in another case, among many others:
// the copy replaces the old spelling, and no other file is touched.
TEST(CopyKat, IntoAFolderHoldingOtherSpellings) {
    struct Case {
        const char* label;
        std::function<void(Sandbox&)> copy;
        std::set<std::string> wanted;  // the names of the copied files afterwards
    };
    const Case cases[] = {
        {"COPY_KAT", [](Sandbox& b) { COPY_KAT(b.session, Sandbox::win("s/"), std::string_view(Sandbox::win("d/"))); },
         {"ks_dok.dbf", "nowy.txt"}},
        {"COPY_ALES_KAT", [](Sandbox& b) { COPY_ALES_KAT(b.session, Sandbox::win("s/"), Sandbox::win("d/"), "*.*"); },
         {"Ks_Dok.dbf", "NOWY.TXT"}},
        {"FCOPY", [](Sandbox& b) {
             FCOPY(b.session, Sandbox::win("s/Ks_Dok.dbf"), Sandbox::win("d/ks_dok.dbf"));
             FCOPY(b.session, Sandbox::win("s/NOWY.TXT"), Sandbox::win("d/"));
         }, {"ks_dok.dbf", "NOWY.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.put("s/Ks_Dok.dbf", "new");
        b.put("s/NOWY.TXT", "fresh");
        b.put("d/KS_DOK.DBF", "old");
        std::set<std::string> others;
        for (int i = 0; i < 50; ++i) {
            others.insert("inny" + std::to_string(i) + ".dbf");
            b.put("d/inny" + std::to_string(i) + ".dbf", "keep");
        }
        c.copy(b);
        std::set<std::string> expected = others;
        expected.insert(c.wanted.begin(), c.wanted.end());
        EXPECT_EQ(names_in(b.host("d")), expected);
        for (const auto& n : c.wanted) {
            EXPECT_EQ(b.get("d/" + n), text::upper852(n).starts_with("KS_DOK") ? "new" : "fresh") << n;
        }
    }
}

TEST(CopyKat, MissingSourceDoesNothing) {
    Sandbox b;
    std::filesystem::create_directories(b.host("d"));
    COPY_KAT(b.session, Sandbox::win("none/"), std::string_view(Sandbox::win("d/")));
    EXPECT_TRUE(names_in(b.host("d")).empty());
}

// ---- COPY_ALES_KAT ----

TEST(CopyAlesKat, CopiesATreeAndCreatesMissingLevels) {
    Sandbox b;
    b.put("s/A.txt", "a");
    b.put("s/sub/b.txt", "b");
    b.put("s/sub/deeper/c.txt", "c");
    std::filesystem::create_directories(b.host("t"));
    EXPECT_TRUE(COPY_ALES_KAT(b.session, Sandbox::win("s/"), Sandbox::win("t/x/y/z/"), "*.*"));
    EXPECT_EQ(b.get("t/x/y/z/A.txt"), "a");
    EXPECT_EQ(b.get("t/x/y/z/sub/b.txt"), "b");
    EXPECT_EQ(b.get("t/x/y/z/sub/deeper/c.txt"), "c");
}

TEST(CopyAlesKat, NeverFollowsLinksNorCopiesIntoItself) {
    Sandbox b;
    b.put("s/a.txt", "a");
    b.put("elsewhere/secret.txt", "s");
    std::filesystem::create_directory_symlink(b.host("elsewhere"), b.host("s/link"));
    EXPECT_TRUE(COPY_ALES_KAT(b.session, Sandbox::win("s/"), Sandbox::win("t/"), "*.*"));
    EXPECT_EQ(b.get("t/a.txt"), "a");
    EXPECT_FALSE(b.has("t/link"));

    EXPECT_TRUE(COPY_ALES_KAT(b.session, Sandbox::win("s/"), Sandbox::win("s/inner/"), "*.*"));
    EXPECT_FALSE(b.has("s/inner"));
    EXPECT_TRUE(COPY_ALES_KAT(b.session, Sandbox::win("s/"), Sandbox::win("s/"), "*.*"));
}

// ---- MKDIR ----

TEST(Mkdir, WithOrWithoutFinalBackslash) {
    for (const char* f : {"n/", "n"}) {
        Sandbox b;
        EXPECT_TRUE(MKDIR(b.session, Sandbox::win(f)));
        EXPECT_TRUE(std::filesystem::is_directory(b.host("n")));
        EXPECT_FALSE(MKDIR(b.session, Sandbox::win(f))) << "already there";
    }
}

// ---- WRITEFILE, WRITE_FILE, READ_FILE ----

TEST(WholeFiles, WriteAndRead) {
    Sandbox b;
    EXPECT_TRUE(WRITEFILE(b.session, Sandbox::win("w.txt"), "abc"));
    EXPECT_EQ(b.get("w.txt"), "abc");
    EXPECT_TRUE(WRITEFILE(b.session, Sandbox::win("w.txt"), ""));
    EXPECT_EQ(b.get("w.txt"), "");
    EXPECT_FALSE(WRITEFILE(b.session, Sandbox::win("nofolder/w.txt"), "abc"));

    const std::vector<std::string> remove{"ab", "\r"};
    EXPECT_TRUE(WRITE_FILE(b.session, Sandbox::win("x.txt"), "aabb\r\nxab", &remove));
    EXPECT_EQ(b.get("x.txt"), "ab\nx");
    EXPECT_TRUE(WRITE_FILE(b.session, Sandbox::win("x.txt"), "second"));
    EXPECT_EQ(b.get("x.txt"), "second");

    struct ReadCase {
        const char* label;
        std::optional<std::string> content;
        bool keep_eof;
        std::optional<std::string> result;
    };
    const ReadCase reads[] = {
        {"missing", std::nullopt, false, std::nullopt},
        {"empty", std::string(), false, std::string()},
        {"end-of-file marks removed", std::string("a\x1a" "b\x1a"), false, std::string("ab")},
        {"end-of-file marks kept", std::string("a\x1a" "b\x1a"), true, std::string("a\x1a" "b\x1a")},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove(b.host("r.txt"));
        if (r.content) b.put("r.txt", *r.content);
        EXPECT_EQ(READ_FILE(b.session, Sandbox::win("r.txt"), r.keep_eof), r.result);
    }
}

// Only a file the host says is not there is missing: one it will not let be looked at, opened or
// read is a failure naming it with the host's number, where READ_FILE gives its one nil for both.
TEST(WholeFiles, AFileTheHostWillNotReadIsNoMissingFile) {
    Sandbox b;
    b.put("r.txt", "text");
    const std::string name = Sandbox::win("r.txt");
    const auto refusal = [&](const std::function<void()>& call) -> std::string {
        try {
            call();
            return "";
        } catch (const rt::RuntimeError& e) {
            return text::cp852_to_utf8(e.description) + " " + std::string(file_name_of(e.filename)) + " " +
                   std::to_string(e.osCode);
        }
    };
    struct Case {
        const char* label;
        fs::Op refused;
        int error;
    } cases[] = {{"the look", fs::Op::Look, EACCES}, {"the open", fs::Op::Open, EIO}, {"the read", fs::Op::Read, EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::FaultScope faults;
        fs::fail_nth(c.refused, 1, c.error);
        EXPECT_EQ(READ_FILE(b.session, name), std::nullopt);
        fs::fail_nth(c.refused, 1, c.error);
        EXPECT_EQ(refusal([&] { (void)read_file_there(b.session, name); }),
                  "Nie można odczytać pliku r.txt " + std::to_string(c.error));
        EXPECT_EQ(read_file_there(b.session, name), std::optional<std::string>("text"));
    }
    EXPECT_EQ(read_file_there(b.session, Sandbox::win("none.txt")), std::nullopt);

    fs::FaultScope faults;
    fs::fail_nth(fs::Op::Look, 1, EIO, 2);
    EXPECT_EQ(refusal([&] { file_there(b.session, name); }), "Nie można odczytać pliku r.txt 5");
    EXPECT_TRUE(refusal([&] { folder_there(b.session, Sandbox::win("")); }).starts_with("Nie można odczytać katalogu"));
    EXPECT_FALSE(file_there(b.session, Sandbox::win("none.txt")));
    EXPECT_FALSE(folder_there(b.session, Sandbox::win("none\\")));
    fs::fail_nth(fs::Op::List, 1, EACCES);
    EXPECT_TRUE(refusal([&] { listing(b.session, Sandbox::win("*.*")); }).starts_with("Nie można odczytać katalogu"));
    EXPECT_EQ(listing(b.session, Sandbox::win("*.*")).size(), 1u);
    EXPECT_TRUE(listing(b.session, Sandbox::win("none\\*.*")).empty());

    // A deletion whose outcome the host will not let be looked at is no deletion done.
    fs::fail_nth(fs::Op::Erase, 1);
    fs::fail_nth(fs::Op::Look, 2, EIO, 100);
    EXPECT_FALSE(DEL_FILE(b.session, name));
}

TEST(WholeFiles, AFailedWriteKeepsTheOldFile) {
    struct Case {
        const char* label;
        fs::Op op;
    };
    for (const Case c : {Case{"create fails", fs::Op::Create}, Case{"write fails", fs::Op::Write},
                         Case{"replace fails", fs::Op::Noted}}) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        fs::FaultScope faults;
        b.put("x.txt", "old");
        fs::fail_nth(c.op, 1);
        EXPECT_FALSE(WRITE_FILE(b.session, Sandbox::win("x.txt"), "new"));
        EXPECT_EQ(b.get("x.txt"), "old");
        EXPECT_EQ(names_in(b.host("")), std::set<std::string>{"x.txt"});
    }
}

// ---- work folders ----

// A work folder of files set aside from its folder, left by a run that stopped: whoever clears it
// first puts back each file the folder lacks. A plain work folder's files are its run's own and go
// with it; a folder whose owner still runs, or that bears no owner's mark, is left as it is.
TEST(WorkFolders, WhatAStoppedRunSetAsideGoesBackBeforeItsFolderIsCleared) {
    struct Case {
        const char* label;
        bool aside;           // made to hold files set aside, not plain work files
        bool newer;           // the folder has a file of that name again
        bool owner_runs;
        bool cannot_go_back;  // every rename is refused
        std::optional<std::string> in_place;  // the folder's "s.exe" afterwards
        bool work_left;
    } cases[] = {
        {"set aside, missing in its folder", true, false, false, false, "aside", false},
        {"set aside, its folder has a newer one", true, true, false, false, "newer", false},
        {"a plain work folder's file", false, false, false, false, std::nullopt, false},
        {"its owner still runs", true, false, true, false, std::nullopt, true},
        {"it cannot go back yet", true, false, false, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.put("p/qrv.exe", "program");
        const std::string work =
            c.aside ? make_aside_folder(b.session, Sandbox::win("p")) : make_work_folder(b.session, Sandbox::win("p"));
        ASSERT_FALSE(work.empty());
        const std::string rel = "p/" + std::string(file_name_of(work.substr(0, work.size() - 1)));
        b.put(rel + "/s.exe", "aside");
        b.put(rel + "/t.exe.~qrv", "half a copy");
        if (c.newer) b.put("p/s.exe", "newer");
        if (!c.owner_runs) let_go_of_work_folder(b.session, work);
        {
            fs::FaultScope faults;
            if (c.cannot_go_back) fs::fail_nth(fs::Op::Rename, 1, 1 /* EPERM */, 1000);
            drop_dead_work_folders(b.session, Sandbox::win("p"));
        }
        EXPECT_EQ(b.get("p/s.exe"), c.in_place);
        EXPECT_EQ(b.has(rel), c.work_left);
        EXPECT_EQ(b.get("p/qrv.exe"), "program");
        EXPECT_EQ(names_in(b.host("p")).count("t.exe.~qrv"), 0u) << "a copy being written is no file set aside";
        if (c.work_left) {
            EXPECT_EQ(b.get(rel + "/s.exe"), "aside");
        }
        if (c.owner_runs) drop_work_folder(b.session, work);
        if (c.cannot_go_back) {
            // The next clean-up, once the file can move, puts it back.
            drop_dead_work_folders(b.session, Sandbox::win("p"));
            EXPECT_EQ(b.get("p/s.exe"), "aside");
            EXPECT_FALSE(b.has(rel));
        }
    }
    // Without the owner's mark nothing is put back nor removed, whatever the folder holds.
    Sandbox b;
    b.put("p/~qrv55/.qrv-aside", "");
    b.put("p/~qrv55/s.exe", "the user's");
    drop_dead_work_folders(b.session, Sandbox::win("p"));
    EXPECT_FALSE(b.has("p/s.exe"));
    EXPECT_EQ(b.get("p/~qrv55/s.exe"), "the user's");
}

// A work folder dropped by a run that is stopped part way is gone, empty, or still bears its
// owner's mark for the next run to clear: never a folder of nobody's holding what no run removes.
TEST(WorkFolders, AFolderStoppedWhileItIsDroppedKeepsItsMark) {
    bool completed = false;
    for (int stop = 1; !completed && stop < 50; ++stop) {
        SCOPED_TRACE("stopped at change " + std::to_string(stop));
        Sandbox b;
        b.put("p/qrv.exe", "program");
        const std::string work = make_aside_folder(b.session, Sandbox::win("p"));
        ASSERT_FALSE(work.empty());
        const std::string rel = "p/" + std::string(file_name_of(work.substr(0, work.size() - 1)));
        b.put(rel + "/s.exe", "aside");
        b.put(rel + "/k/t.dbf", "staged");
        completed = table::testing::completes_when_killed_at(stop, [&] { drop_work_folder(b.session, work); });
        let_go_of_work_folder(b.session, work);
        EXPECT_TRUE(!b.has(rel) || b.has(rel + "/" + io::kOwnerFile) || std::filesystem::is_empty(b.host(rel)));
    }
    EXPECT_TRUE(completed);
}

// A work folder one of whose files the host will not let go keeps its mark with it, so that the
// next run, once its owner is gone, clears it: never a folder of nobody's that no run removes.
TEST(WorkFolders, AFolderThatKeepsAFileKeepsItsMark) {
    Sandbox b;
    b.put("p/qrv.exe", "program");
    const std::string work = make_work_folder(b.session, Sandbox::win("p"));
    ASSERT_FALSE(work.empty());
    const std::string rel = "p/" + std::string(file_name_of(work.substr(0, work.size() - 1)));
    b.put(rel + "/t.dbf", "staged");
    {
        fs::FaultScope faults;
        fs::refuse_changes_to(b.host(rel + "/t.dbf").string(), EACCES);
        drop_work_folder(b.session, work);
    }
    EXPECT_TRUE(b.has(rel + "/t.dbf"));
    EXPECT_TRUE(b.has(rel + "/" + io::kOwnerFile));
    // The next run, in a process of its own.
    EXPECT_TRUE(table::testing::completes_when_killed_at(1000, [&] { drop_dead_work_folders(b.session, Sandbox::win("p")); }));
    EXPECT_FALSE(b.has(rel));
    EXPECT_EQ(b.get("p/qrv.exe"), "program");
}

// A work folder's creation the host refuses: only a name another process took first (EEXIST) is
// worth another name; any other refusal is the host's answer for every name, and ends the making
// at once, nothing left behind, with the host's code in errno for the caller to name.
TEST(WorkFolders, ACreationTheHostRefusesEndsAtOnceWithItsCode) {
    struct Case {
        const char* label;
        int refusal;  // of the first creation
        bool aside;
        long attempts;
        bool made;
    } cases[] = {
        {"refused, EIO", EIO, false, 1, false},
        {"refused, EACCES, for files set aside", EACCES, true, 1, false},
        {"taken by another process first", EEXIST, false, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        b.put("p/qrv.exe", "program");
        fs::FaultScope faults;
        fs::reset_faults();  // the creations counted from here
        fs::fail_nth(fs::Op::MakeFolder, 1, c.refusal);
        errno = 0;
        const std::string work =
            c.aside ? make_aside_folder(b.session, Sandbox::win("p")) : make_work_folder(b.session, Sandbox::win("p"));
        const int error = errno;
        EXPECT_EQ(fs::operations_seen(fs::Op::MakeFolder), c.attempts);
        EXPECT_EQ(!work.empty(), c.made);
        if (c.made) {
            EXPECT_EQ(names_in(b.host("p")).size(), 2u);
            drop_work_folder(b.session, work);
        } else {
            EXPECT_EQ(error, c.refusal);
        }
        EXPECT_EQ(names_in(b.host("p")), std::set<std::string>{"qrv.exe"});
    }
}

// ---- a folder a run fills ----

using testkit::company::folder_contents;

constexpr const char* kFilled[] = {"str/a.dbf", "b.dbf"};

// The mark a filling of kFilled writes: each file with what it held when made, the archive and its
// work file with anything.
std::string fill_list(Sandbox& b) {
    const auto made = [&](const char* rel) { return file_state(b.session, Sandbox::win(std::string("baza/") + rel)).value(); };
    return "str\\\t*\nstr\\a.dbf\t" + made("str/a.dbf") + "\nb.dbf\t" + made("b.dbf") +
           "\ninstall\\\t*\ninstall\\k.zip\t*\ninstall\\k.zip.??????\t*\n";
}

// What a file holding "x" holds, as a mark says it.
std::string holding_x(Sandbox& b) {
    b.put("x.txt", "x");
    return file_state(b.session, Sandbox::win("x.txt")).value();
}

// What a stopped filling left goes once its run is gone, and only while the folder holds nothing
// but what the mark lists (with the work files of the listed files), each file as it was made or as
// the run said it would hold later: anything else, a listed file written to since, or a list the
// run did not finish writing, keeps the folder whole. A filling that got to its end (every entry
// it lists is there) is cleared as well while it is as made, and once one of its files was written
// to since, it is in use: only its mark goes. A sealed filling is relied on and stays, unless the
// caller has just cleared its run's other filling.
TEST(Filling, StoppedFillingIsClearedOnlyWhenAllOfItIsAsMade) {
    enum List { Whole, CutShort, Nothing };
    enum Outcome { Cleared, Kept, MarkGone };
    struct Case {
        const char* label;
        List list;
        std::vector<const char*> extra;  // written with "x" over anything there
        bool alive;
        Outcome outcome;
        std::function<std::string(Sandbox&)> after = nullptr;  // what the run said after its list
        const char* cleared_run = "";
    } cases[] = {
        {"listed entries with a copy's and an archive's work files", Whole,
         {"str/a.dbf.~qrv", "install/k.zip.x1Y2z3"}, false, Cleared},
        {"an empty mark: stopped before it listed anything", Nothing, {}, false, Kept},
        {"the list cut short", CutShort, {}, false, Kept},
        {"a file of the user's deep inside", Whole, {"str/moje.txt"}, false, Kept},
        {"a work name the list does not allow", Whole, {"install/k.zip.x1"}, false, Kept},
        {"a listed table written to since it was made", Whole, {"b.dbf"}, false, Kept},
        {"its run still works", Whole, {}, true, Kept},
        {"every listed entry made, each as made", Whole, {"install/k.zip"}, false, Cleared},
        {"every listed entry made, one written to since", Whole, {"install/k.zip", "b.dbf"}, false, MarkGone},
        {"every listed entry made, a file of the user's beside", Whole, {"install/k.zip", "moje.txt"}, false, Kept},
        {"a table holding what the run said it would hold later", Whole, {"b.dbf"}, false, Cleared,
         [](Sandbox& b) { return "b.dbf\t" + holding_x(b) + "\n"; }},
        {"a later content whose line a stop cut short", Whole, {"b.dbf"}, false, Kept,
         [](Sandbox& b) { return "b.dbf\t" + holding_x(b); }},
        {"sealed: a program relies on it", Whole, {"install/k.zip"}, false, Kept,
         [](Sandbox&) { return std::string("sealed\n"); }},
        {"sealed, its run's other filling cleared", Whole, {"install/k.zip"}, false, Cleared,
         [](Sandbox&) { return std::string("sealed\n"); }, "r1"},
        {"sealed, another run's filling cleared", Whole, {"install/k.zip"}, false, Kept,
         [](Sandbox&) { return std::string("sealed\n"); }, "r2"},
        {"sealed, one written to since", Whole, {"install/k.zip", "b.dbf"}, false, MarkGone,
         [](Sandbox&) { return std::string("sealed\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        for (const char* f : kFilled) b.put(std::string("baza/") + f, f);
        const std::string after = c.after ? c.after(b) : "";
        const std::string note = c.list == Nothing ? "" : ":r1\n" + fill_list(b) + (c.list == Whole ? "|\n" + after : "");
        for (const char* f : c.extra) b.put(std::string("baza/") + f, "x");
        b.put(std::string("baza/") + io::kOwnerFile, note);
        const io::FileHandle run = io::FileHandle::open(b.host("baza") / io::kOwnerFile, O_RDWR);
        if (c.alive) {
            ASSERT_TRUE(run.lock(0, 1, io::LockKind::Exclusive));
        }
        auto before = folder_contents(b.host("baza"));
        const auto cleared = drop_dead_filling(b.session, "C:\\baza", c.cleared_run);
        EXPECT_EQ(cleared.has_value(), c.outcome == Cleared);
        if (c.outcome == Cleared) {
            EXPECT_EQ(*cleared, "r1");
            EXPECT_TRUE(std::filesystem::is_empty(b.host("baza")));
        } else {
            if (c.outcome == MarkGone) before.erase(io::kOwnerFile);
            EXPECT_EQ(folder_contents(b.host("baza")), before);
        }
    }
    // No mark: nobody's filling, whatever the folder holds.
    Sandbox b;
    for (const char* f : kFilled) b.put(std::string("baza/") + f, f);
    EXPECT_FALSE(drop_dead_filling(b.session, "C:\\baza\\").has_value());
    EXPECT_EQ(folder_contents(b.host("baza")).size(), 3u);
    // A filled folder named as a work folder is none: only its list clears it.
    b.put("dane/~qrv12/b.dbf", "b");
    b.put("dane/~qrv12/moje.txt", "dane");
    b.put(std::string("dane/~qrv12/") + io::kOwnerFile, "b.dbf\t*\n|\n");
    drop_dead_work_folders(b.session, "C:\\dane\\");
    EXPECT_EQ(folder_contents(b.host("dane/~qrv12")).size(), 3u);
    // A sealed mark over a folder its run emptied again holds nothing anybody relies on.
    b.put(std::string("pusty/") + io::kOwnerFile, "b.dbf\t*\n|\nsealed\n");
    EXPECT_TRUE(drop_dead_filling(b.session, "C:\\pusty\\").has_value());
    EXPECT_TRUE(std::filesystem::is_empty(b.host("pusty")));
}

// The run that fills a folder clears what it put there when it stops, or leaves it to a later run
// when something else came in meanwhile; a complete filling stays, without its mark.
TEST(Filling, RunClearsItsOwnFillingOrLeavesItForLater) {
    Sandbox b;
    for (const char* f : kFilled) b.put(std::string("kit/") + f, f);
    const std::vector<FilledEntry> listed = {{"str\\", ""},
                                             {"str\\a.dbf", "C:\\kit\\str\\a.dbf"},
                                             {"b.dbf", "C:\\kit\\b.dbf"},
                                             {"install\\", ""},
                                             {"install\\k.zip", ""}};
    std::filesystem::create_directories(b.host("baza"));
    const auto fill = [&](bool to_the_end) {
        for (const char* f : kFilled) b.put(std::string("baza/") + f, f);
        if (to_the_end) b.put("baza/install/k.zip", "PK");
    };
    {
        Filling filling(b.session);
        ASSERT_TRUE(filling.begin("C:\\baza\\", listed));
        fill(true);
        // Nobody clears it while the run holds it.
        EXPECT_FALSE(drop_dead_filling(b.session, "C:\\baza\\").has_value());
        filling.undo();
        EXPECT_TRUE(std::filesystem::is_empty(b.host("baza")));
    }
    {
        Filling filling(b.session);
        ASSERT_TRUE(filling.begin("C:\\baza\\", listed));
        fill(false);
        b.put("baza/moje.txt", "dane");
    }  // stopped with a file of the user's beside its own: all kept, the mark left for later
    EXPECT_EQ(folder_contents(b.host("baza")).size(), 5u);
    EXPECT_FALSE(drop_dead_filling(b.session, "C:\\baza\\").has_value());
    std::filesystem::remove(b.host("baza/moje.txt"));
    EXPECT_TRUE(drop_dead_filling(b.session, "C:\\baza\\").has_value());
    EXPECT_TRUE(std::filesystem::is_empty(b.host("baza")));
    {
        Filling filling(b.session);
        ASSERT_TRUE(filling.begin("C:\\baza\\", listed));
        fill(true);
        EXPECT_TRUE(filling.complete());
    }
    EXPECT_FALSE(drop_dead_filling(b.session, "C:\\baza\\").has_value());
    EXPECT_EQ(folder_contents(b.host("baza")).size(), 5u);
    EXPECT_FALSE(b.has(std::string("baza/") + io::kOwnerFile));
    // A folder that is not empty is not taken.
    Filling late(b.session);
    EXPECT_FALSE(late.begin("C:\\baza\\", listed));
    EXPECT_FALSE(b.has(std::string("baza/") + io::kOwnerFile));
}

// A run says in its mark what a file it writes again will hold before the file is in place, and
// seals the filling once others rely on it. Left by its run unsealed, the folder is cleared with
// that file as the run said; sealed, it is not cleared but finished (only the mark goes). What a
// dead filling's mark and folder tell (its run's name, sealed, as made) is what its finder decides
// by, and a mark of another run is left alone.
TEST(Filling, WhatTheRunSaidLaterIsItsOwnAndASealedFillingIsFinished) {
    Sandbox b;
    b.put("kit/b.dbf", "b");
    b.put("stage/rok.dbf", "b of the year");
    const std::vector<FilledEntry> listed = {{"b.dbf", "C:\\kit\\b.dbf"}};
    const auto told = [&] {
        auto dead = dead_filling(b.session, "C:\\baza\\");
        return dead ? dead->run + (dead->sealed ? " sealed" : "") + (dead->as_made ? " as made" : "") : "none";
    };
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "not sealed");
        std::filesystem::create_directories(b.host("baza"));
        {
            Filling filling(b.session);
            ASSERT_TRUE(filling.begin("C:\\baza\\", listed, "r1"));
            b.put("baza/b.dbf", "b");
            ASSERT_TRUE(filling.will_hold("rok.dbf", "C:\\stage\\rok.dbf"));
            std::filesystem::copy_file(b.host("stage/rok.dbf"), b.host("baza/rok.dbf"));
            if (sealed) {
                ASSERT_TRUE(filling.seal());
            }
            EXPECT_EQ(told(), "none") << "its run still holds it";
            filling.leave();
        }
        if (!sealed) {
            EXPECT_EQ(told(), "r1 as made");
            EXPECT_EQ(drop_dead_filling(b.session, "C:\\baza\\"), "r1");
            EXPECT_TRUE(std::filesystem::is_empty(b.host("baza")));
            continue;
        }
        EXPECT_EQ(told(), "r1 sealed as made");
        EXPECT_FALSE(drop_dead_filling(b.session, "C:\\baza\\").has_value());
        b.put("baza/moje.txt", "dane");
        EXPECT_EQ(told(), "r1 sealed");
        std::filesystem::remove(b.host("baza/moje.txt"));
        EXPECT_TRUE(finish_dead_filling(b.session, "C:\\baza\\", "r2"));
        EXPECT_EQ(told(), "r1 sealed as made") << "another run's mark stays";
        EXPECT_TRUE(finish_dead_filling(b.session, "C:\\baza\\", "r1"));
        EXPECT_EQ(told(), "none");
        EXPECT_EQ(names_in(b.host("baza")), (std::set<std::string>{"b.dbf", "rok.dbf"}));
    }
}

// ---- what the host will not let be read ----

// What a clean-up of a stopped run's leftovers decided, or the refusal it raised.
struct CleanUp {
    std::string decided;
    std::optional<rt::RuntimeError> refused;
};

CleanUp clean_up_once(Sandbox& b, const std::function<std::string(Session&)>& call) {
    try {
        return {call(b.session), std::nullopt};
    } catch (const rt::RuntimeError& e) {
        return {"", e};
    }
}

std::string told(const std::optional<DeadFilling>& dead) {
    return dead ? dead->run + (dead->sealed ? " sealed" : "") + (dead->as_made ? " as made" : "") : "none";
}

// A dead run's folder whose owner's mark, listing, or listed files the host will not let be read
// (once, at any one of the reads a clean-up makes, each in turn, then for good): the clean-up
// either decides as it does undisturbed, or raises naming what it could not read with the host's
// code. Either way nothing is lost: files set aside stay, in the work folder or back in place, a
// file of the user's stays, and a folder that still holds anything keeps its mark for a later run.
TEST(WorkFolders, WhatCannotBeReadIsNeverTakenForADeadRunsWork) {
    const std::vector<FilledEntry> listed = {{"str\\", ""}, {"str\\a.dbf", "C:\\kit\\str\\a.dbf"}, {"b.dbf", "C:\\kit\\b.dbf"}};
    // A filling its run left, as the run made it.
    const auto filled = [&](Sandbox& b, bool sealed) {
        b.put("kit/str/a.dbf", "a");
        b.put("kit/b.dbf", "b");
        std::filesystem::create_directories(b.host("baza"));
        Filling filling(b.session);
        EXPECT_TRUE(filling.begin("C:\\baza\\", listed, "r1"));
        b.put("baza/str/a.dbf", "a");
        b.put("baza/b.dbf", "b");
        if (sealed) {
            EXPECT_TRUE(filling.seal());
        }
        filling.leave();
        return std::string("baza");
    };
    const auto work_folder = [](Sandbox& b, bool aside) {
        b.put("p/qrv.exe", "program");
        const std::string work =
            aside ? make_aside_folder(b.session, Sandbox::win("p")) : make_work_folder(b.session, Sandbox::win("p"));
        const std::string rel = "p/" + std::string(file_name_of(work.substr(0, work.size() - 1)));
        b.put(rel + (aside ? "/s.exe" : "/t.dbf"), aside ? "aside" : "staged");
        let_go_of_work_folder(b.session, work);
        return rel;
    };
    const auto dead_work = [](Session& s) {
        if (auto refused = drop_dead_work_folders(s, "C:\\p\\")) throw *refused;
        return std::string();
    };
    struct Case {
        const char* label;
        std::function<std::string(Sandbox&)> setup;  // the folder at stake
        std::function<std::string(Session&)> clean_up;
        // Contents that must stay, each with where it may lie ("@" the folder at stake).
        std::map<std::string, std::vector<std::string>> kept;
    } cases[] = {
        {"a dead run's work folder", [&](Sandbox& b) { return work_folder(b, false); }, dead_work,
         {{"program", {"p/qrv.exe"}}}},
        {"files a dead run set aside", [&](Sandbox& b) { return work_folder(b, true); }, dead_work,
         {{"program", {"p/qrv.exe"}}, {"aside", {"p/s.exe", "@/s.exe"}}}},
        {"a filled folder named as a work folder",
         [](Sandbox& b) {
             b.put("p/~qrv12/b.dbf", "b");
             b.put("p/~qrv12/moje.txt", "dane");
             b.put(std::string("p/~qrv12/") + io::kOwnerFile, "b.dbf\t*\n|\n");
             return std::string("p/~qrv12");
         },
         dead_work, {{"dane", {"@/moje.txt"}}, {"b", {"@/b.dbf"}}}},
        {"a dead filling", [&](Sandbox& b) { return filled(b, false); },
         [](Session& s) { return drop_dead_filling(s, "C:\\baza\\").value_or("kept"); }, {}},
        {"a dead filling beside a file of the user's",
         [&](Sandbox& b) {
             filled(b, false);
             b.put("baza/moje.txt", "dane");
             return std::string("baza");
         },
         [](Session& s) { return told(dead_filling(s, "C:\\baza\\")); }, {{"dane", {"baza/moje.txt"}}}},
        {"a sealed filling finished", [&](Sandbox& b) { return filled(b, true); },
         [](Session& s) { return std::string(finish_dead_filling(s, "C:\\baza\\", "r1") ? "finished" : "mark stays"); },
         {}},
    };
    for (const auto& c : cases) {
        for (const fs::Op kind : {fs::Op::Access, fs::Op::Read}) {
            Sandbox undisturbed;
            const std::string root = c.setup(undisturbed).substr(0, 4) == "baza" ? "baza" : "p";
            fs::reset_faults();
            const CleanUp expected = clean_up_once(undisturbed, c.clean_up);
            ASSERT_FALSE(expected.refused) << c.label;
            const long points = fs::operations_seen(kind);
            for (const bool for_good : {false, true}) {
                for (long n = 1; n <= points; ++n) {
                    SCOPED_TRACE(std::string(c.label) + (kind == fs::Op::Read ? ", read " : ", access ") +
                                 std::to_string(n) + (for_good ? " refused for good" : " refused once"));
                    Sandbox b;
                    const std::string at = c.setup(b);
                    CleanUp got;
                    {
                        fs::FaultScope faults;
                        if (for_good)
                            fs::refuse_for_good(kind, n, EIO);
                        else
                            fs::fail_nth(kind, n, EIO);
                        got = clean_up_once(b, c.clean_up);
                    }
                    if (!got.refused) {
                        EXPECT_EQ(got.decided, expected.decided);
                        EXPECT_EQ(testkit::company::folder_contents(b.host(root)),
                                  testkit::company::folder_contents(undisturbed.host(root)));
                        continue;
                    }
                    EXPECT_EQ(got.refused->osCode, EIO);
                    EXPECT_TRUE(got.refused->filename.starts_with(Sandbox::win(root))) << got.refused->filename;
                    for (const auto& [content, places] : c.kept) {
                        bool found = false;
                        for (std::string place : places) {
                            if (place.starts_with("@")) place = at + place.substr(1);
                            found = found || b.get(place) == content;
                        }
                        EXPECT_TRUE(found) << content << " is lost";
                    }
                    if (b.has(at) && !std::filesystem::is_empty(b.host(at))) {
                        EXPECT_TRUE(b.has(at + "/" + io::kOwnerFile)) << at << " holds what nobody clears";
                    }
                }
            }
        }
    }
}

// A folder the host will not let be listed is not known to be empty: it is not taken for a
// filling, and keeps no mark.
TEST(Filling, FolderThatCannotBeListedIsNotTaken) {
    Sandbox b;
    std::filesystem::create_directories(b.host("baza"));
    Filling filling(b.session);
    fs::FaultScope faults;
    fs::fail_nth(fs::Op::List, 1, EACCES);
    try {
        filling.begin("C:\\baza\\", {{"b.dbf", ""}});
        ADD_FAILURE() << "taken";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.filename, "C:\\baza\\");
        EXPECT_EQ(e.osCode, EACCES);
    }
    EXPECT_TRUE(std::filesystem::is_empty(b.host("baza")));
}

}  // namespace
}  // namespace qrv::lib
