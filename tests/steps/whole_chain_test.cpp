// The whole chain of company steps over sample companies at older versions, through the company
// upgrade as a run calls it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/values/keys.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "lib/tables/catalogue.h"
#include "steps/steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/schema/schema.h"
#include "upgrade/make_winfir.h"

namespace qrv::steps::test {
namespace {

namespace stdfs = std::filesystem;
using testkit::company::Sandbox;

// Maps the relative path of each regular file under `dir` to its full contents. Two maps compare
// equal only when the folder holds the same files with the same bytes.
std::map<std::string, std::string> bytes_of(const stdfs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().lexically_relative(dir).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Opens the table shared and read-only in a workspace of its own, apart from the session's, and
// counts its fields.
int field_count(const stdfs::path& dbf) {
    rt::Settings settings;
    table::Workspace ws(settings);
    return ws.use(dbf, "t", {.shared = true, .readonly = true}).field_count();
}

struct ChainCase {
    const char* start;
    // The KSeF line tables already in their newest structure, so that the old header tables are
    // restructured by the breakdown step rather than rebuilt with the lines.
    bool new_lines = false;
};

class WholeChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(WholeChain, ReachesTheNewestVersionAndStructures) {
    // Each parameter starts the sample company at a version, optionally with its line tables
    // already in their newest structure.
    const ChainCase& k = GetParam();
    Sandbox box;
    Session& s = box.session;
    s.lpp_alfabet = lib::build_lpp_alfabet();
    s.wersja_b = "026.01.070";
    s.settings.exact = true;
    s.settings.softseek = true;
    // Maps table names to the generation the sample builder writes. For `new_lines`, ksef_bsa and
    // ksef_bza get their last generation, which is the count of generations minus one.
    std::map<std::string, std::size_t, std::less<>> generation;
    if (k.new_lines) {
        for (const char* t : {"ksef_bsa", "ksef_bza"})
            generation[t] = testkit::schema::generations(*testkit::schema::find(t)) - 1;
    }
    testkit::sample::make_database(
        box.host("db"), {.version = k.start,
                         .companies = {{.number = 1, .version = k.start, .records = 6, .generation = generation}}});
    stdfs::create_directories(box.host("prog/temp"));
    // The upgrade takes Windows-form paths; `Sandbox::win` gives them for folders inside the
    // sandbox.
    const std::string firm = Sandbox::win("db/firma1/"), db = Sandbox::win("db/"), prog = Sandbox::win("prog/");
    upgrade::RunContext run{",AT,BE,CZ,DE,FR,SK,"};

    upgrade::MAKE_WINFIR(s, run, company_steps(), firm, prog, db, k.start);
    // The session's tables are closed before the checks open them again in workspaces of their
    // own.
    s.workspace.close_all();

    const stdfs::path company = box.host("db/firma1");
    {
        rt::Settings settings;
        table::Workspace ws(settings);
        EXPECT_EQ(ws.use(company / "wersja.dbf", "w").value("baza").str(), "026.01.070");
    }
    for (const testkit::schema::TableDef& t : testkit::schema::company_tables()) {
        const stdfs::path dbf = company / (std::string(t.file) + ".dbf");
        // Tables the company lacks, or that have no older structures, are skipped.
        if (!stdfs::exists(dbf) || t.older.empty()) continue;
        EXPECT_EQ(field_count(dbf), static_cast<int>(testkit::schema::structure(t).size())) << t.file;
    }
    for (const lib::CatalogueRow& row : lib::company_catalogue()) {
        const stdfs::path base = company / text::lower852(std::string(row.table));
        if (!stdfs::exists(base.string() + ".dbf") || row.tags().empty()) continue;
        // Every catalogue table that exists and has tags needs its .cdx after the run.
        EXPECT_TRUE(stdfs::exists(base.string() + ".cdx")) << row.table;
    }
    // The bak folder may contain subfolders but no files.
    for (const auto& e : stdfs::recursive_directory_iterator(company / "bak"))
        EXPECT_FALSE(e.is_regular_file()) << e.path();

    // An upgraded company is left as it is by the next run.
    const auto before = bytes_of(company);
    // The run is repeated with the same starting version the company has already passed.
    upgrade::MAKE_WINFIR(s, run, company_steps(), firm, prog, db, k.start);
    s.workspace.close_all();
    EXPECT_EQ(bytes_of(company) == before, true);
}

INSTANTIATE_TEST_SUITE_P(Starts, WholeChain,
                         ::testing::Values(ChainCase{"026.01.000"}, ChainCase{"026.01.000", true},
                                           ChainCase{"026.01.015"}, ChainCase{"026.01.016"}, ChainCase{"026.01.046"},
                                           ChainCase{"026.01.048"}),
                         [](const auto& info) {
                             // `substr(7)` drops the "026.01." prefix, so "026.01.015" yields
                             // "from_015", and the second case yields "from_000_new_lines".
                             return std::string("from_") + std::string(info.param.start).substr(7) +
                                    (info.param.new_lines ? "_new_lines" : "");
                         });

}  // namespace
}  // namespace qrv::steps::test
