// The program-folder steps held against their table as written down in data/program_folder_steps.tsv:
// each step replaces exactly its listed templates, deletes exactly their customised copies, marks
// the rows naming them in "str\wzorce.dbf" only where the table says so, and empties the "logs\"
// of the folder it names; the first step copies, erases and deletes exactly its lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "installer/program_steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "tests/transcribed.h"

namespace qrv::installer {
namespace {

using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

// One table row for a step after the first: the templates it replaces, whether it marks their
// wzorce.dbf rows ("yes" in the third column), and whose logs it empties.
struct Listed {
    std::string version;
    std::vector<std::string> templates;
    bool wzorce_rows;
    std::string logs;  // "-", "database" or "program"
};

// The whole transcribed table: the later steps in file order, plus the first step's copy list and
// its erase lists keyed by program subfolder.
struct Table {
    std::vector<Listed> steps;  // after the first
    std::vector<std::string> first_copied;
    std::map<std::string, std::vector<std::string>> first_erased;  // by folder of the program
};

// A row whose first column is "copied" gives the first step's copy list. A row starting "erased "
// gives one erase list, keyed by the text after that seven-character prefix, so "erased mask"
// fills first_erased["mask"]. Every other row must have four columns and becomes a Listed.
Table listed() {
    Table t;
    for (const auto& row : test::transcribed("installer/data/program_folder_steps.tsv")) {
        if (row.at(0) == "copied") {
            t.first_copied = test::words(row.at(1));
        } else if (row.at(0).starts_with("erased ")) {
            t.first_erased[row.at(0).substr(7)] = test::words(row.at(1));
        } else {
            EXPECT_EQ(row.size(), 4u);
            t.steps.push_back({row.at(0), test::words(row.at(1)), row.at(2) == "yes", row.at(3)});
        }
    }
    return t;
}

// A linear search by version; an unknown version throws, so a mistyped version fails the test
// loudly.
const ProgramStep& step(std::string_view version) {
    for (const auto& st : program_steps())
        if (st.version == version) return st;
    throw std::runtime_error("no step " + std::string(version));
}

// Host-style folders handed to run_program_step; the checks below read their effects through the
// sandbox's "prog/" and "baza/" paths.
const std::string kProg = "C:\\prog\\", kBaza = "C:\\baza\\";

// The content "new <name>" lets a check tell a replaced template from the "old" one it overwrote.
void kit_file(const Sandbox& box, const std::string& name) {
    stdfs::create_directories(box.dir / "kit" / "txt");
    std::ofstream(box.dir / "kit" / "txt" / name) << "new " << name;
}

// One deleted flag per wzorce.dbf record, in record order.
std::vector<bool> deleted_rows(const Sandbox& box) {
    std::vector<bool> out;
    for (const auto& r : testkit::company::snapshot(box.host("baza/str/wzorce.dbf")).records) out.push_back(r.deleted);
    return out;
}

// The first step is described by its copy and erase rows, not by a step row, so "26.01.001" is put
// in front: 24 step rows plus it make 25.
TEST(ProgramStepTable, TheStepsInOrder) {
    std::vector<std::string> want{"26.01.001"}, got;
    for (const Listed& l : listed().steps) want.push_back(l.version);
    for (const ProgramStep& st : program_steps()) got.push_back(std::string(st.version));
    EXPECT_EQ(want.size(), 25u);
    EXPECT_EQ(got, want);
}

// Every step runs over the union of all listed templates, so it can be seen to touch only its own
// and leave the rest "old" or customised.
TEST(ProgramStepTable, EachStepChangesWhatItsRowSays) {
    const Table t = listed();
    std::set<std::string> names;
    for (const Listed& l : t.steps) names.insert(l.templates.begin(), l.templates.end());
    std::vector<testkit::tables::Row> rows;
    // Rows are made in the set's sorted order, and want_rows walks the same set, so row positions
    // match.
    for (const std::string& n : names) rows.push_back({rt::Value(n)});
    for (const Listed& l : t.steps) {
        SCOPED_TRACE(l.version);
        Sandbox box;
        for (const std::string& n : names) {
            kit_file(box, n);
            box.put("prog/txt/" + n, "old");
            box.put("baza/txt/" + n, "customised");
        }
        stdfs::create_directories(box.host("baza/str"));
        testkit::tables::make_table(box.host("baza/str"), "wzorce.dbf", testkit::tables::schema("PLIK C 40"), rows);
        // Each side gets a .txt and a .log; the named side may lose only the .txt, and both .log
        // files must stay.
        for (const char* side : {"baza", "prog"}) {
            box.put(std::string(side) + "/logs/a.txt", "x");
            box.put(std::string(side) + "/logs/b.log", "x");
        }
        EXPECT_TRUE(run_program_step(box.session, step(l.version), kProg, kBaza).empty());
        const std::set<std::string> mine(l.templates.begin(), l.templates.end());
        std::vector<bool> want_rows;
        for (const std::string& n : names) {
            const bool listed_here = mine.count(n) > 0;
            EXPECT_EQ(box.get("prog/txt/" + n), listed_here ? "new " + n : "old") << n;
            EXPECT_EQ(box.has("baza/txt/" + n), !listed_here) << n;
            want_rows.push_back(listed_here && l.wzorce_rows);
        }
        EXPECT_EQ(deleted_rows(box), want_rows);
        // A logs value of "-" means neither side is emptied, so both a.txt files stay.
        EXPECT_EQ(box.has("baza/logs/a.txt"), l.logs != "database");
        EXPECT_EQ(box.has("prog/logs/a.txt"), l.logs != "program");
        EXPECT_TRUE(box.has("baza/logs/b.log"));
        EXPECT_TRUE(box.has("prog/logs/b.log"));
    }
}

TEST(ProgramStepTable, TheFirstStepCopiesAndErasesItsLists) {
    const Table t = listed();
    ASSERT_EQ(t.first_copied.size(), 10u);
    std::size_t erased = 0;
    Sandbox box;
    for (const std::string& n : t.first_copied) {
        kit_file(box, n);
        box.put("baza/txt/" + n, "customised");
    }
    for (const auto& [folder, files] : t.first_erased) {
        erased += files.size();
        // A kept.x beside each erase list's files must outlive the step, showing that it deletes
        // only the names listed.
        for (const std::string& f : files) box.put("prog/" + folder + "/" + f, "dropped");
        box.put("prog/" + folder + "/kept.x", "kept");
    }
    // The erase lists together must name 148 files.
    EXPECT_EQ(erased, 148u);
    stdfs::create_directories(box.host("baza/str"));
    testkit::tables::make_table(box.host("baza/str"), "wzorce.dbf", testkit::tables::schema("PLIK C 40"),
                                {{rt::Value(t.first_copied.front())}});
    EXPECT_TRUE(run_program_step(box.session, step("26.01.001"), kProg, kBaza).empty());
    EXPECT_FALSE(box.has("baza/str/wzorce.dbf"));
    std::set<std::string> want_txt{"kept.x"};
    for (const std::string& n : t.first_copied) {
        want_txt.insert(n);
        EXPECT_EQ(box.get("prog/txt/" + n), "new " + n);
        // Unlike later steps, the first keeps the database folder's customised copies.
        EXPECT_EQ(box.get("baza/txt/" + n), "customised");
    }
    // prog/txt must end up holding exactly the copied templates and kept.x, so every erased txt
    // name is gone.
    EXPECT_EQ(testkit::company::file_names(box.host("prog/txt")), want_txt);
    EXPECT_EQ(testkit::company::file_names(box.host("prog/mask")), std::set<std::string>{"kept.x"});
    EXPECT_EQ(testkit::company::file_names(box.host("prog/varnmon")), std::set<std::string>{"kept.x"});
}

}  // namespace
}  // namespace qrv::installer
