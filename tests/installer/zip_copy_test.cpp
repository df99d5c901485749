// The ZIP copy of the kit in a database folder: made, kept or replaced, with the files and comment
// that unzip and zipinfo show, and never a half-made archive under the copy's name.
#include "installer/zip_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "platform/fs/fs.h"
#include "testkit/company/sandbox.h"
#include "lib/screen/scripted_ui.h"

namespace qrv::installer {
namespace {

using testkit::company::file_names;
using testkit::company::Sandbox;

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The names unzip lists in an archive.
std::set<std::string> listed(const std::filesystem::path& zip) {
    std::set<std::string> names;
    std::string all = run("unzip -Z1 '" + zip.string() + "' 2>/dev/null");
    for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        names.insert(all.substr(at, end - at));
    return names;
}

std::string comment_of(const std::filesystem::path& zip) {
    std::string out = run("zipinfo -z '" + zip.string() + "' 2>/dev/null");
    return out;
}

void put_kit_file(Sandbox& box, const std::string& rel, const std::string& bytes = "data") {
    auto path = std::filesystem::path(box.files.kit_folder()) / rel;
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A small kit: files of several patterns, deeper folders that are not archived, and names that
// match no pattern.
void make_kit(Sandbox& box) {
    for (const char* rel : {"qrv.exe", "un_qrv.exe", "wersja.DBF", "ot4xb.DLL", "STR/nazwy.dbf", "STR/stare/x.dbf",
                            "ksef/qrv.ksef.exe", "ksef/en/a.txt", "ksef/de/b.txt", "inne.txt", "TXT/faktura.txt"})
        put_kit_file(box, rel, std::string("content of ") + rel);
}

const std::set<std::string> kKitEntries = {"wersja.DBF", "ot4xb.DLL",     "qrv.exe",           "un_qrv.exe",
                                           "STR/nazwy.dbf", "TXT/faktura.txt", "ksef/qrv.ksef.exe", "ksef/en/a.txt"};

struct Fixture {
    Sandbox box;
    ui::ScriptedUi ui;
    Fixture() {
        box.session.wersja_p = "26.01.070";
        ui.LICZNIK_CREATE(ui::Window{}, 0, 0, 100, 1);
        std::filesystem::create_directories(box.host("Dane"));
    }
    std::filesystem::path install(const std::string& name = "") const { return box.host("Dane/install/" + name); }
};

// Stands for the copy of this very kit, made before the call.
const std::string kThisKit = "<the kit's copy>";

TEST(PakujDoZipa, MadeKeptOrReplaced) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before;  // install\ files and their bytes
        bool made;
    } cases[] = {
        {"no install folder yet", {}, true},
        {"copy of an earlier kit and a stray file", {{"26.01.060.zip", "old"}, {"notatka.txt", "x"}}, true},
        {"copy of this kit already there", {{"26.01.070.zip", kThisKit}, {"notatka.txt", "x"}}, false},
        // An earlier run that read a file short, or any file under the copy's name that is no copy
        // of this kit, is no copy of it.
        {"file under the name that is no copy of the kit", {{"26.01.070.zip", "kept"}, {"notatka.txt", "x"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        make_kit(f.box);
        std::optional<std::string> kept;
        for (const auto& [name, bytes] : c.before) {
            if (bytes != kThisKit) {
                f.box.put("Dane/install/" + name, bytes);
                continue;
            }
            std::filesystem::create_directories(f.install());
            ui::ScriptedUi ui;
            ui.LICZNIK_CREATE(ui::Window{}, 0, 0, 100, 1);
            ASSERT_TRUE(MAKEZIP(f.box.session, ui, "C:\\Dane\\install\\" + name, kit_patterns()));
            kept = f.box.get("Dane/install/" + name);
        }

        EXPECT_TRUE(PAKUJ_DO_ZIPA(f.box.session, f.ui, "C:\\Dane\\"));

        if (c.made) {
            EXPECT_EQ(file_names(f.install()), std::set<std::string>{"26.01.070.zip"}) << "older copies go";
            EXPECT_EQ(listed(f.install("26.01.070.zip")), kKitEntries);
            EXPECT_NE(comment_of(f.install("26.01.070.zip")).find("QRVVarnisko-QX"), std::string::npos);
            const auto& bar = f.ui.bars.back();
            ASSERT_EQ(bar.phases.size(), 2u) << "restarted once";
            EXPECT_EQ(bar.caption(), "Przygotowanie pliku ZIP...");
            EXPECT_EQ(bar.total(), static_cast<double>(kKitEntries.size()));
            EXPECT_EQ(bar.count(), bar.total()) << "the bar ends full";
            EXPECT_EQ(ZIPMETRYKA(f.box.session, "C:\\Dane\\install\\26.01.070.zip"), "QRVVarnisko-QX");
        } else {
            EXPECT_EQ(f.box.get("Dane/install/26.01.070.zip"), kept);
            EXPECT_TRUE(f.box.has("Dane/install/notatka.txt")) << "nothing is cleared";
            EXPECT_EQ(f.ui.bars.back().phases.size(), 1u) << "the bar is not restarted";
        }
    }
}

TEST(PakujDoZipa, AFailedCopyLeavesThePreviousOneAndNothingUnderTheNewName) {
    struct Case {
        const char* name;
        bool kit;       // a kit with files, or an empty one
        bool disk_full;  // the archive cannot be finished
    } cases[] = {
        {"no pattern matches", false, false},
        {"disk full while the archive is written", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.kit) make_kit(f.box);
        f.box.put("Dane/install/26.01.060.zip", "previous copy");
        fs::FaultScope faults;
        if (c.disk_full) fs::fail_nth(fs::Op::Noted, 1, 28 /* ENOSPC */);

        EXPECT_FALSE(PAKUJ_DO_ZIPA(f.box.session, f.ui, "C:\\Dane\\"));
        EXPECT_EQ(file_names(f.install()), std::set<std::string>{"26.01.060.zip"});
        EXPECT_EQ(f.box.get("Dane/install/26.01.060.zip"), "previous copy");
    }
}

TEST(Makezip, OwnCommentAndArchivesThatCannotBeRead) {
    Fixture f;
    make_kit(f.box);
    ASSERT_TRUE(MAKEZIP(f.box.session, f.ui, "C:\\Dane\\a.zip", {".\\STR\\*.*", ".\\brak\\*.*"}, "-test"));
    EXPECT_EQ(listed(f.box.host("Dane/a.zip")), std::set<std::string>{"STR/nazwy.dbf"});
    EXPECT_EQ(ZIPMETRYKA(f.box.session, "C:\\Dane\\a.zip"), "QRV-test");

    f.box.put("Dane/zepsuty.zip", "PK\x03\x04 not really an archive");
    EXPECT_EQ(ZIPMETRYKA(f.box.session, "C:\\Dane\\zepsuty.zip"), "");
    EXPECT_EQ(ZIPMETRYKA(f.box.session, "C:\\Dane\\brak.zip"), "");
    EXPECT_FALSE(MAKEZIP(f.box.session, f.ui, "C:\\Brak\\b.zip", {".\\STR\\*.*"})) << "folder missing";
}

}  // namespace
}  // namespace qrv::installer
