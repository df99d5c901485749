// The shared index catalogue held against its table as written down in data/shared_indexes.tsv:
// after the rebuild every listed table has an index file in its folder with exactly its tags, in
// order, on their keys; no other index file is left; and the progress bar stands, while a table's
// index is written, at the sum of the steps listed for the rows before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "lib/screen/scripted_ui.h"
#include "platform/fs/fs.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "tests/transcribed.h"
#include "upgrade/shared_indexes.h"

namespace qrv::upgrade {
namespace {

using namespace fixture;
using namespace qrv::literals;
using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

using Tags = std::vector<std::pair<std::string, std::string>>;

struct Listed {
    std::string folder, table;
    Tags tags;  // tag names as an index file holds them, in capitals
    bool optional;
    int bar_steps;
};

std::vector<Listed> listed() {
    std::vector<Listed> out;
    for (const auto& row : test::transcribed("upgrade/data/shared_indexes.tsv")) {
        EXPECT_EQ(row.size(), 6u);
        Tags tags;
        for (const auto& [tag, key] : test::tag_list(row.at(3))) tags.push_back({text::upper852(tag), key});
        out.push_back({row.at(1), row.at(2), tags, row.at(4).starts_with("optional"), std::stoi(row.at(5))});
    }
    return out;
}

std::set<std::string> cdx_files(const Sandbox& b) {
    std::set<std::string> out;
    for (const char* folder : {"str", "public", "pit"})
        for (const auto& name : testkit::company::file_names(b.host(std::string("db/") + folder)))
            if (name.ends_with(".cdx")) out.insert(std::string(folder) + "/" + name);
    return out;
}

TEST(SharedIndexTable, EveryRowInItsFolderWithItsTagsAndBarSteps) {
    const std::vector<Listed> rows = listed();
    ASSERT_EQ(rows.size(), 43u);
    Sandbox b;
    make_database(b, {.companies = {}});
    ui::ScriptedUi ui;
    auto win = ui.PREPARE_INS(ui.make_window(), "x");
    const std::size_t phases_before = ui.bar().phases.size();

    // Where the bar stands whenever an index file of a shared table is written.
    std::map<std::string, std::set<double>> bar_at;
    const std::string db = b.host("db").string() + "/";
    fs::set_mutation_hook([&](const char*, const std::string& path) {
        if (ui.bar().phases.size() == phases_before || path.rfind(db, 0) != 0) return;
        const stdfs::path p(path);
        if (p.extension() != ".cdx") return;
        const std::string folder = path.substr(db.size(), path.find('/', db.size()) - db.size());
        bar_at[folder + "/" + p.stem().string()].insert(ui.bar().count());
    });
    const bool ok = NTX_PUB(b.session, ui, kDb, true).ok();
    fs::set_mutation_hook({});
    ASSERT_TRUE(ok);

    EXPECT_EQ(ui.bar().caption(), std::string("Tworzenie indeksów..."_pl));
    std::set<std::string> want_files;
    double before = 0;
    for (const Listed& r : rows) {
        const std::string name = r.folder + "/" + r.table;
        SCOPED_TRACE(name);
        want_files.insert(name + ".cdx");
        EXPECT_EQ(testkit::company::cdx_tags(b.host("db/" + name + ".cdx")), r.tags);
        EXPECT_EQ(bar_at[name], std::set<double>{before});
        before += r.bar_steps;
    }
    EXPECT_DOUBLE_EQ(ui.bar().count(), before);
    EXPECT_EQ(cdx_files(b), want_files);
}

TEST(SharedIndexTable, OnlyTheOptionalTablesMayBeMissing) {
    Sandbox b;
    make_database(b, {.companies = {}});
    std::set<std::string> want_files;
    for (const Listed& r : listed()) {
        if (r.optional) {
            stdfs::remove(b.host("db/" + r.folder + "/" + r.table + ".dbf"));
        } else {
            want_files.insert(r.folder + "/" + r.table + ".cdx");
        }
    }
    ui::ScriptedUi ui;
    auto win = ui.PREPARE_INS(ui.make_window(), "x");
    EXPECT_TRUE(NTX_PUB(b.session, ui, kDb, true).ok());
    EXPECT_EQ(cdx_files(b), want_files);
}

}  // namespace
}  // namespace qrv::upgrade
