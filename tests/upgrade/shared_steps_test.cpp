/*
 * Checks the shared-folder steps of the upgrade: their calling order, which of them
 * run_shared_steps runs for a given database version, that repeating a step leaves the same
 * folder, how a file the host refuses ends the run, and the euro index that step 007 gives. It
 * then checks PUB_26_01_059, which widens the fifth field of public/limity.dbf to 15 from the
 * _limity.dbf template in str through a staged alimity.dbf. Each test builds its own sandbox with
 * a kit folder and a database folder. make_folders fills both from the step catalogue itself, and
 * expected_after derives the resulting str listing from that same catalogue.
 */
#include "upgrade/shared_steps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/process/table_holder.h"
#include "testkit/tables/tables.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;
using testkit::company::Sandbox;
using testkit::company::file_names;
using testkit::tables::make_table;
using testkit::tables::read_rows;
using testkit::tables::schema;
namespace stdfs = std::filesystem;

// Creates the parent folders first, since the kit's str folder only comes into being with the
// first file written into it.
void write_host(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The kit's "str\" holds every file a step copies, each with its own name as content; the
// database's "str\" holds every file a step deletes, and one file no step knows.
void make_folders(Sandbox& b) {
    for (const SharedStep& step : shared_steps()) {
        for (auto name : step.copied) write_host(b.dir / "kit" / "str" / std::string(name), std::string(name));
        for (auto name : step.deleted) b.put("db/str/" + std::string(name), "old");
    }
    b.put("db/str/nazwy.dbf", "mine");
}

std::set<std::string> expected_after(std::string_view version) {
    std::set<std::string> out{"nazwy.dbf"};
    // Replays the catalogue in calling order: a step runs when the version sorts below "026.01."
    // plus its number, compared as plain strings of fixed width. A step that does not run leaves
    // its deleted files in place, since make_folders put them there. A step that runs deletes its
    // files and then adds its copies, so a later step can still delete what an earlier one copied.
    // For example, at "026.01.048" step 048 does not run and step 049 does.
    for (const SharedStep& step : shared_steps()) {
        const bool runs = version < "026.01." + std::string(step.number);
        for (auto name : step.deleted)
            if (!runs) out.insert(std::string(name));
        for (auto name : step.deleted)
            if (runs) out.erase(std::string(name));
        for (auto name : step.copied)
            if (runs) out.insert(std::string(name));
    }
    return out;
}

TEST(SharedSteps, CatalogueInCallingOrder) {
    std::string numbers;
    // Each number gets a trailing space, so one string comparison checks both which steps there
    // are and their order.
    for (const SharedStep& step : shared_steps()) numbers += std::string(step.number) + " ";
    EXPECT_EQ(numbers,
              "001 003 005 006 007 008 015 027 030 032 038 045 046 048 049 051 053 055 058 059 061 066 069 070 ");
}

TEST(SharedSteps, RunTheStepsAboveTheDatabaseVersion) {
    struct Case {
        const char* version;
        std::set<std::string> must_have, must_lack;
    };
    // The listed names are spelled out beside expected_after, so a mistake shared by that helper
    // and the steps themselves still shows.
    const Case cases[] = {
        {"025.01.050", {"ksef_dat.dbf", "kraje.dbf", "_limity.dbf"}, {"pt.dbf", "ksef_bzb.dbf", "tokeninit.xml"}},
        {"026.01.048", {"ksef_bzb.dbf", "pt.dbf", "ksef_bza.dbf", "ue.dbf"}, {"ksef_dat.dbf"}},
        {"026.01.069", {"pt.dbf", "kraje.dbf", "ue.dbf"}, {"st_gn.dbf", "enova_st.xlsx"}},
        {"026.01.070", {"pt.dbf", "ksef_bzb.dbf"}, {"kraje.dbf", "firma.dbf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Sandbox b;
        make_folders(b);
        // Sandbox::win gives the database folder in the Windows form that the steps take and
        // report.
        run_shared_steps(b.session, c.version, Sandbox::win("db/"));
        const auto names = file_names(b.host("db/str"));
        EXPECT_EQ(names, expected_after(c.version));
        for (const auto& n : c.must_have) EXPECT_TRUE(names.count(n)) << n;
        for (const auto& n : c.must_lack) EXPECT_FALSE(names.count(n)) << n;
    }
}

TEST(SharedSteps, RepeatingAStepGivesTheSameFolder) {
    Sandbox b;
    make_folders(b);
    const SharedStep& first = shared_steps().front();
    // A second run of the same step changes nothing: what it deleted stays gone, and its copies
    // are written again with the same content.
    run_shared_step(b.session, first, Sandbox::win("db/"));
    const auto once = file_names(b.host("db/str"));
    run_shared_step(b.session, first, Sandbox::win("db/"));
    EXPECT_EQ(file_names(b.host("db/str")), once);
    // wersja.dbf holding its own name is the kit's copy, as make_folders writes it.
    EXPECT_EQ(b.get("db/str/wersja.dbf"), "wersja.dbf");
}

// A file a step cannot put into "str\" or take out of it ends the steps there, naming the file
// with the host's error number: the company steps would otherwise rebuild their tables from what
// the folder held before. A file the kit does not carry is nothing to copy.
TEST(SharedSteps, FileTheHostRefusesEndsTheSteps) {
    struct Case {
        const char* label;
        const char* refused;  // in the database's "str\"; "" for none
        const char* left_out;  // of the kit's "str\"; "" for none
        const char* version;
        const char* not_reached;  // a later step's copy that does not happen
    };
    // In the first two cases the refused file stops the run, so a later step's copy, wspolnik.dbf
    // or ksef_dat.dbf, never arrives; in the third the kit lacks mtua.dbf and the run completes.
    const Case cases[] = {
        {"a template that cannot be copied", "mtua.dbf", "", "026.01.060", "wspolnik.dbf"},
        {"an obsolete file that cannot be deleted", "pt.dbf", "", "025.01.050", "ksef_dat.dbf"},
        {"a file the kit does not carry", "", "mtua.dbf", "026.01.060", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox b;
        make_folders(b);
        if (*c.left_out) stdfs::remove(b.dir / "kit" / "str" / c.left_out);
        fs::FaultScope faults;
        if (*c.refused) {
            // The refused file is written as "old" first, so the check below can see that the
            // refusal left it untouched.
            b.put("db/str/" + std::string(c.refused), "old");
            fs::refuse_changes_to(b.host("db/str/" + std::string(c.refused)).string(), EACCES);
        }
        try {
            run_shared_steps(b.session, c.version, Sandbox::win("db/"));
            // Reaching this line is expected only in the case with nothing refused.
            EXPECT_FALSE(*c.refused) << "the steps went through";
        } catch (const rt::RuntimeError& e) {
            // The error names the refused file in the Windows form, with the refusal's EACCES as
            // osCode.
            EXPECT_EQ(e.filename, Sandbox::win("db/str/" + std::string(c.refused)));
            EXPECT_EQ(e.osCode, EACCES);
        }
        if (*c.refused) {
            EXPECT_EQ(b.get("db/str/" + std::string(c.refused)), "old");
        }
        if (*c.not_reached) {
            EXPECT_FALSE(b.has("db/str/" + std::string(c.not_reached)));
        }
        if (*c.left_out) {
            EXPECT_FALSE(b.has("db/str/" + std::string(c.left_out)));
        }
    }
}

TEST(SharedSteps, Step007GivesEuroItsDateTag) {
    Sandbox b;
    make_folders(b);
    // Two rows with dates out of order give the DAT tag something to sort.
    make_table(b.host("db/str"), "euro.dbf", schema("DATA D; USD N 8 4"),
               {{rt::Date::from_ymd(2026, 1, 3), 4.1}, {rt::Date::from_ymd(2026, 1, 2), 4.0}});
    // At 026.01.006 the steps from 007 on run, step 007 among them.
    run_shared_steps(b.session, "026.01.006", Sandbox::win("db/"));
    EXPECT_EQ(testkit::company::cdx_tags(b.host("db/str/euro.cdx")),
              (std::vector<std::pair<std::string, std::string>>{{"DAT", "dtos(data)"}}));
}

// ---- the widening of "public\limity.dbf" ----

const char* kTemplate = "NIP C 13; NRFIR C 4; NAZWA C 20; ROK C 4; KWOTA N 15 2; UWAGI C 5";

// Five fields, the fifth numeric with the given width, and three rows, of which row 2 ("222") is
// marked deleted through the last argument; str is made ready for the template.
void make_limity(Sandbox& b, int width) {
    stdfs::create_directories(b.host("db/public"));
    stdfs::create_directories(b.host("db/str"));
    make_table(b.host("db/public"), "limity.dbf",
               schema("NIP C 13; NRFIR C 4; NAZWA C 20; ROK C 4; KWOTA N " + std::to_string(width) + " 2"),
               {{"111", "0001", "Jeden", "2026", 1234.5}, {"222", "0002", "Dwa", "2026", 7.0},
                {"333", "0003", "Trzy", "2026", 99.99}},
               {2});
}

TEST(Limity, WidenedOnlyWhenTheFifthFieldIsNarrowerThan15) {
    // Widths on both sides of 15: only 14 is widened, while 15 and 16 keep the file byte for byte.
    for (int width : {14, 15, 16}) {
        SCOPED_TRACE(width);
        Sandbox b;
        make_limity(b, width);
        make_table(b.host("db/str"), "_limity.dbf", schema(kTemplate));
        const auto before = b.get("db/public/limity.dbf");
        PUB_26_01_059(b.session, Sandbox::win("db/"));
        const auto after = testkit::company::snapshot(b.host("db/public/limity.dbf"));
        // Widened or not, the staged alimity.dbf is gone afterwards and no alias stays open.
        EXPECT_FALSE(b.has("db/public/alimity.dbf"));
        EXPECT_TRUE(b.session.workspace.aliases().empty());
        if (width >= 15) {
            EXPECT_EQ(b.get("db/public/limity.dbf"), before);
            continue;
        }
        // The widened table has the template's six fields, with the fifth now 15 wide.
        ASSERT_EQ(after.structure.size(), 6u);
        EXPECT_EQ(after.structure[4].len, 15);
        const auto rows = read_rows(b.host("db/public/limity.dbf"));
        ASSERT_EQ(rows.size(), 2u) << "the row marked deleted stays behind";
        // NIP is C 13 and padded, so only its first three characters are compared; "222" is absent
        // because the deleted row is not carried over.
        EXPECT_EQ(rows[0][0].str().substr(0, 3), "111");
        EXPECT_EQ(rows[0][4].num(), 1234.5);
        EXPECT_EQ(rows[1][0].str().substr(0, 3), "333");
        // UWAGI, the template field with no counterpart in the old table, comes blank at its
        // five-character width.
        EXPECT_EQ(rows[1][5].str(), "     ");
    }
}

TEST(Limity, NoTableNoChangeAndAMissingTemplateKeepsTheTable) {
    Sandbox b;
    stdfs::create_directories(b.host("db/public"));
    // Without limity.dbf, nothing is written to public.
    PUB_26_01_059(b.session, Sandbox::win("db/"));
    EXPECT_TRUE(file_names(b.host("db/public")).empty());

    make_limity(b, 14);
    const auto before = b.get("db/public/limity.dbf");
    // A table to widen with no _limity.dbf in str throws, and both the table and the aliases are
    // left as they were.
    EXPECT_THROW(PUB_26_01_059(b.session, Sandbox::win("db/")), rt::RuntimeError);
    EXPECT_EQ(b.get("db/public/limity.dbf"), before);
    EXPECT_TRUE(b.session.workspace.aliases().empty());
}


// The table written to by another program while its widened copy goes in: the shared work fails
// saying that the table changed, with no host's code, and the table keeps the write.
TEST(Limity, TableChangedWhileItIsWidenedIsToldSo) {
    Sandbox b;
    make_limity(b, 14);
    make_table(b.host("db/str"), "_limity.dbf", schema(kTemplate));
    fs::FaultScope faults;
    testkit::process::delete_first_record_during_its_swap(b.host("db/public/limity.dbf"));
    try {
        PUB_26_01_059(b.session, Sandbox::win("db/"));
        ADD_FAILURE() << "the changed table went unnoticed";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.description, std::string("Tabela zmieniła się w trakcie aktualizacji"_pl));
        EXPECT_EQ(e.filename, "C:\\db\\public\\limity.dbf");
        EXPECT_EQ(e.osCode, 0);
    }
    // Five fields: the table kept its old structure together with the other program's write.
    EXPECT_EQ(testkit::company::snapshot(b.host("db/public/limity.dbf")).structure.size(), 5u);
}

// The template is there and the host refuses its copy: the failure is that copy's, named by the
// staged table and the host's code, not a missing template.
TEST(Limity, TemplateCopyTheHostRefusesNamesTheStagedTable) {
    Sandbox b;
    make_limity(b, 14);
    make_table(b.host("db/str"), "_limity.dbf", schema(kTemplate));
    const auto before = b.get("db/public/limity.dbf");
    fs::FaultScope faults;
    // Only the staged alimity.dbf is refused, leaving the table and its template free.
    fs::refuse_changes_to(b.host("db/public/alimity.dbf").string(), EACCES);
    try {
        PUB_26_01_059(b.session, Sandbox::win("db/"));
        ADD_FAILURE() << "the refused copy passed";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.description, std::string("Nie można skopiować pliku"_pl));
        EXPECT_EQ(e.filename, "C:\\db\\public\\alimity.dbf");
        EXPECT_EQ(e.osCode, EACCES);
    }
    // No partial staged copy remains, and the table is as it was before.
    EXPECT_EQ(b.get("db/public/limity.dbf"), before);
    EXPECT_FALSE(b.has("db/public/alimity.dbf"));
}

}  // namespace
}  // namespace qrv::upgrade
