// The demo's walk: the installer of this build, run off screen in its own process on a small sample
// kit, is walked through each installation road to its end; every picture it names is a real PNG
// and the database ends as the road leaves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "installer/program_steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/tables/tables.h"

// After the sample's headers: Qt's keyword macros would rewrite their member names.
#include <QImage>
#include <QString>

namespace {

namespace stdfs = std::filesystem;
using namespace qrv;
using qrv::testkit::company::folder_contents;
using qrv::testkit::tables::TempDir;

struct Result {
    int status = -1;
    std::string out;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The tool in the kit folder, with the drive map over the sample and the registry, desktop and menu
// of the run kept in the temporary folder.
Result walk(const stdfs::path& dir, const std::string& args, const char* kit = "kit") {
    for (const char* d : {"config", "data/applications", "desktop", "runtime"}) stdfs::create_directories(dir / d);
    ::chmod((dir / "runtime").c_str(), 0700);
    std::ofstream(dir / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << (dir / "desktop").string() << "\"\n";
    stdfs::create_directories(dir / kit);
    const std::string cmd = "cd " + quoted((dir / kit).string()) + " && env QT_QPA_PLATFORM=offscreen" +
                            " XDG_CONFIG_HOME=" + quoted((dir / "config").string()) +
                            " XDG_DATA_HOME=" + quoted((dir / "data").string()) +
                            " XDG_RUNTIME_DIR=" + quoted((dir / "runtime").string()) +
                            " QRV_DRIVES=" + quoted("Q=" + dir.string()) + " " +
                            quoted(std::string(QRV_BINARY_DIR) + "/tools/installdemo/installdemo") + " --shots " +
                            quoted((dir / "shots").string()) + " " + args + " 2>&1";
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The pictures the walk names, in its order: lines "  NN-name.png ...".
std::vector<std::string> pictures(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.size() < 9 || l.compare(0, 2, "  ") != 0 || !std::isdigit(static_cast<unsigned char>(l[2])) ||
            !std::isdigit(static_cast<unsigned char>(l[3])) || l[4] != '-')
            continue;
        const auto end = l.find(".png", 5);
        if (end == std::string::npos) continue;
        const std::string name = l.substr(2, end + 4 - 2);
        const bool plain = std::all_of(name.begin() + 5, name.end() - 4, [](unsigned char c) {
            return std::islower(c) || std::isdigit(c) || c == '-';
        });
        if (plain && (l.size() == end + 4 || l[end + 4] == ' ')) names.push_back(name);
    }
    return names;
}

std::string outcome(const std::string& out) {
    const auto at = out.find("== outcome ==\n");
    if (at == std::string::npos) return "";
    std::string rest = out.substr(at + 14);
    return rest.substr(0, rest.find('\n'));
}

std::string company_version(const stdfs::path& company) {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(company / "wersja.dbf", "W", table::OpenMode{true, true});
    a.go_top();
    std::string v = a.value("baza").str();
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

// `wanted` in the order given, other names allowed between them.
bool in_order(const std::vector<std::string>& shown, const std::vector<std::string>& wanted) {
    auto at = shown.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, shown.end(), w);
        if (at == shown.end()) return false;
        ++at;
    }
    return true;
}

struct Road {
    const char* name;
    std::string args;
    int status;
    std::string outcome;                // UTF-8
    std::vector<std::string> pictures;  // some of the pictures, without their numbers, in their order
    std::string companies_after;        // the version of every company after the walk
    const char* kit = "kit";            // the folder the installer is started in
    bool unchanged = false;             // the program and database folders stay as they were
};


void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class DemoWalk : public testing::TestWithParam<Road> {};

TEST_P(DemoWalk, EndsAsTheRoadLeavesIt) {
    const Road& road = GetParam();
    TempDir dir;
    testkit::sample::make_sample(dir.path(),
                                 {.companies = 2, .records = 1, .kit_templates = installer::kit_templates()});

    const auto program_before = folder_contents(dir / "program"), database_before = folder_contents(dir / "baza");
    const Result r = walk(dir.path(), road.args, road.kit);
    EXPECT_EQ(r.status, road.status) << r.out;
    EXPECT_EQ(outcome(r.out), road.outcome) << r.out;

    const std::vector<std::string> names = pictures(r.out);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < names.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%02zu-", i + 1);
        EXPECT_EQ(names[i].substr(0, 3), number) << r.out;
        shown.push_back(names[i].substr(3, names[i].size() - 7));
        const QImage picture(QString::fromStdString((dir / "shots" / names[i]).string()), "PNG");
        EXPECT_FALSE(picture.isNull()) << names[i];
        EXPECT_GT(picture.width(), 100) << names[i];
    }
    EXPECT_TRUE(in_order(shown, road.pictures)) << r.out;

    for (const char* company : {"firma1", "firma2"})
        EXPECT_EQ(company_version(dir / "baza" / company), road.companies_after) << company;
    if (road.unchanged) {
        EXPECT_TRUE(folder_contents(dir / "program") == program_before) << "the program folder changed";
        EXPECT_TRUE(folder_contents(dir / "baza") == database_before) << "the database folder changed";
        EXPECT_FALSE(stdfs::exists(dir / "qrv2026")) << "a folder was made";
    }
}

const std::string kVersions = "26.01.070 026.01.070 2026";
const std::string kNotAKit =
    "Błąd instalacji: Katalog, z którego uruchomiono instalację, nie zawiera kompletnej wersji instalacyjnej "
    "programu QRV. Brak: .\\wb.dbf .\\wk.dbf .\\qrv.exe .\\ot4xb.dll .\\str\\ Instalacja przerwana!";

INSTANTIATE_TEST_SUITE_P(
    Roads, DemoWalk,
    testing::Values(
        Road{"Upgrade", "--program 'Q:\\program\\' --database 'Q:\\baza\\' " + kVersions, 0,
             "Powodzenie!: Instalacja zakończona powodzeniem.",
             {"main-menu", "upgrade-screen", "folders-typed", "progress-window", "message-powodzenie",
              "main-menu-again"},
             "026.01.070"},
        // A new program folder, made after the question, on the sample's database, which is taken over
        // and brought up to the kit's version.
        Road{"FirstInstallation", "--first --program 'Q:\\qrv2026\\' --database 'Q:\\baza\\' " + kVersions, 0,
             "Koniec instalacji: Instalacja programu zakończyła się powodzeniem.",
             {"main-menu", "first-install-screen", "folders-typed", "question-brak-katalogu", "progress-window",
              "message-koniec-instalacji", "main-menu-again"},
             "026.01.070"},
        // A malformed argument ends the installer before its menu: the walk cannot reach its end.
        Road{"MalformedArgument", "--program 'Q:\\program\\' --database 'Q:\\baza\\' 26.1.70 026.01.070 2026", 1,
             "Uwaga!!: Program instalacyjny uruchamia się z trzema argumentami: wersja programu (NN.NN.NNN), "
             "wersja bazy danych (NNN.NN.NNN) i rok (NNNN), na przykład: qrv-install 26.01.070 026.01.070 2026",
             {"message-uwaga"}, "026.01.040"},
        // Started in a folder that is not a kit: refused before anything is changed, on either road.
        Road{"EmptyFolderAsTheKitUpgrade", "--program 'Q:\\program\\' --database 'Q:\\baza\\' " + kVersions, 0,
             kNotAKit, {"upgrade-screen", "folders-typed", "message-blad-instalacji", "main-menu-again"},
             "026.01.040", "pusty", true},
        Road{"EmptyFolderAsTheKitFirstInstallation",
             "--first --program 'Q:\\qrv2026\\' --database 'Q:\\baza\\' " + kVersions, 0, kNotAKit,
             {"first-install-screen", "folders-typed", "message-blad-instalacji", "main-menu-again"}, "026.01.040",
             "pusty", true}),
    [](const testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

// The sample kit's upgrade ends well only when the kit carries every template the program-folder
// steps copy in: a copy that fails stops the upgrade short of its success.
TEST(DemoSample, KitHoldsEveryTemplateTheProgramStepsCopy) {
    TempDir dir;
    testkit::sample::make_kit(dir / "kit", {.templates = installer::kit_templates()});
    std::vector<std::string_view> names(installer::first_step_templates().begin(),
                                        installer::first_step_templates().end());
    for (const installer::ProgramStep& step : installer::program_steps())
        names.insert(names.end(), step.templates.begin(), step.templates.end());
    for (std::string_view n : names) EXPECT_TRUE(stdfs::exists(dir / "kit" / "txt" / std::string(n))) << n;
}

// The listing alone, as the demo prints it around a run with real windows.
TEST(DemoListing, CompaniesAndTheirVersions) {
    TempDir dir;
    testkit::sample::make_sample(dir.path(), {.companies = 2, .records = 1});
    const Result r = walk(dir.path(), "--list 'Q:\\baza\\'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("database Q:\\baza\\: version 026.01.040, complete T, program 26.01.040, year 2026"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("firma2   026.01.040"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("report public\\ins_raport.txt: none"), std::string::npos) << r.out;
    EXPECT_NE(walk(dir.path(), "--list 'Q:\\nowa\\'").out.find("database Q:\\nowa\\: no such folder"),
              std::string::npos);
    EXPECT_EQ(walk(dir.path(), "--program 'Q:\\program\\' 26.01.070").status, 2);
}

}  // namespace
