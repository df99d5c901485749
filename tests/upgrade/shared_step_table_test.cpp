// The shared-folder steps held against their table as written down in data/shared_folder_steps.tsv:
// run from each version a database may hold, they leave the database's "str\" exactly as the
// listed deletions and copies of the steps above that version do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "tests/transcribed.h"
#include "upgrade/shared_steps.h"

namespace qrv::upgrade {
namespace {

using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

struct Listed {
    std::string number;
    std::vector<std::string> deleted, copied;
    bool euro;
};

std::vector<Listed> listed() {
    std::vector<Listed> out;
    for (const auto& row : test::transcribed("upgrade/data/shared_folder_steps.tsv")) {
        EXPECT_EQ(row.size(), 4u);
        out.push_back({row.at(0), test::words(row.at(1)), test::words(row.at(2)), row.at(3) == "euro"});
    }
    return out;
}

// Every plain file of a host folder with its content.
std::map<std::string, std::string> contents(const stdfs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& name : testkit::company::file_names(dir)) {
        std::ifstream in(dir / name, std::ios::binary);
        out[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

TEST(SharedStepTable, TheStepsInCallingOrder) {
    std::vector<std::string> want, got;
    for (const Listed& l : listed()) want.push_back(l.number);
    for (const SharedStep& step : shared_steps()) got.push_back(std::string(step.number));
    EXPECT_EQ(want.size(), 24u);
    EXPECT_EQ(got, want);
}

TEST(SharedStepTable, EachRunLeavesWhatTheListsSay) {
    const std::vector<Listed> steps = listed();
    std::set<std::string> named;
    for (const Listed& l : steps) {
        named.insert(l.deleted.begin(), l.deleted.end());
        named.insert(l.copied.begin(), l.copied.end());
    }
    std::vector<std::string> versions{"025.01.050"};
    for (const Listed& l : steps) versions.push_back("026.01." + l.number);
    for (const std::string& version : versions) {
        SCOPED_TRACE(version);
        Sandbox b;
        // The kit holds a new copy of every file any step names, the database an old one.
        std::map<std::string, std::string> want{{"nazwy.dbf", "mine"}};
        for (const std::string& name : named) {
            stdfs::create_directories(b.dir / "kit" / "str");
            std::ofstream(b.dir / "kit" / "str" / name, std::ios::binary) << "new " << name;
            b.put("db/str/" + name, "old");
            want[name] = "old";
        }
        b.put("db/str/nazwy.dbf", "mine");
        bool euro = false;
        for (const Listed& l : steps) {
            if (version >= "026.01." + l.number) continue;
            for (const std::string& name : l.deleted) want.erase(name);
            for (const std::string& name : l.copied) want[name] = "new " + name;
            euro = euro || l.euro;
        }
        testkit::tables::make_table(b.host("db/str"), "euro.dbf", testkit::tables::schema("DATA D; USD N 8 4"));
        run_shared_steps(b.session, version, Sandbox::win("db/"));
        auto got = contents(b.host("db/str"));
        got.erase("euro.dbf");
        EXPECT_EQ(got.erase("euro.cdx") == 1, euro);
        EXPECT_EQ(got, want);
        if (euro) {
            EXPECT_EQ(testkit::company::cdx_tags(b.host("db/str/euro.cdx")),
                      (std::vector<std::pair<std::string, std::string>>{{"DAT", "dtos(data)"}}));
        }
    }
}

}  // namespace
}  // namespace qrv::upgrade
