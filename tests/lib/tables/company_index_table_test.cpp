// The company index catalogue held against its table as written down in data/company_indexes.tsv:
// a company whose every catalogued table holds the fields its keys read comes out of the rebuild
// with an index file per table holding exactly the listed tags, in order, on their keys.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/tables/indeksuj.h"
#include "platform/text/codepage.h"
#include "testkit/company/sandbox.h"
#include "testkit/tables/tables.h"
#include "tests/transcribed.h"

namespace qrv::lib {
namespace {

using testkit::company::Sandbox;
namespace stdfs = std::filesystem;

using Tags = std::vector<std::pair<std::string, std::string>>;

struct Listed {
    std::string table;  // "klient\klient" for the one table in a sub-folder
    Tags tags;
    bool optional;
};

std::vector<Listed> listed() {
    std::vector<Listed> out;
    for (const auto& row : test::transcribed("lib/tables/data/company_indexes.tsv")) {
        EXPECT_EQ(row.size(), 4u);
        out.push_back({row.at(1), test::tag_list(row.at(2)), row.at(3) == "optional"});
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The structure of a table whose keys read these fields: a date inside dtos(), a number as the
// first argument of str() or strzero(), text otherwise.
std::string fields_for(const Tags& tags) {
    std::map<std::string, std::string> fields;
    for (const auto& [tag, key] : tags) {
        std::string fn;  // the function whose first argument comes next
        for (std::size_t i = 0; i < key.size();) {
            if (!std::isalpha(static_cast<unsigned char>(key[i])) && key[i] != '_') {
                if (key[i] == ',' || key[i] == ')') fn.clear();
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < key.size() && (std::isalnum(static_cast<unsigned char>(key[j])) || key[j] == '_')) ++j;
            const std::string word = key.substr(i, j - i);
            if (j < key.size() && key[j] == '(') {
                fn = word;
            } else if (!fields.count(upper(word)) || fn == "dtos" || fn.starts_with("str")) {
                fields[upper(word)] = fn == "dtos" ? "D" : fn.starts_with("str") ? "N 4 0" : "C 10";
            }
            i = j;
        }
    }
    std::string schema;
    for (const auto& [name, type] : fields) schema += (schema.empty() ? "" : "; ") + name + " " + type;
    return schema;
}

stdfs::path dbf_of(const Sandbox& b, const std::string& table) {
    std::string rel = table;
    for (char& c : rel) c = c == '\\' ? '/' : c;
    return b.host("firma1/" + rel + ".dbf");
}

void make_company(const Sandbox& b, const std::vector<Listed>& rows) {
    for (const Listed& r : rows) {
        const stdfs::path dbf = dbf_of(b, r.table);
        stdfs::create_directories(dbf.parent_path());
        testkit::tables::make_table(dbf.parent_path(), dbf.filename().string(), testkit::tables::schema(fields_for(r.tags)));
    }
    testkit::tables::make_table(b.host("firma1"), "ntx.dbf", testkit::tables::schema("OK L"), {{false}});
}

TEST(CompanyIndexTable, EveryTableWithItsTagsInOrder) {
    const std::vector<Listed> rows = listed();
    ASSERT_EQ(rows.size(), 139u);
    Sandbox b;
    make_company(b, rows);
    EXPECT_TRUE(INDEKSUJ(b.session, Sandbox::win("firma1/")));
    for (const Listed& r : rows) {
        SCOPED_TRACE(r.table);
        Tags want;
        for (const auto& [tag, key] : r.tags) want.push_back({text::upper852(tag), key});
        EXPECT_EQ(testkit::company::cdx_tags(stdfs::path(dbf_of(b, r.table)).replace_extension(".cdx")), want);
    }
}

TEST(CompanyIndexTable, OnlyTheOptionalTablesMayBeMissing) {
    const std::vector<Listed> rows = listed();
    Sandbox b;
    make_company(b, rows);
    std::set<std::string> optional;
    for (const Listed& r : rows) {
        if (!r.optional) continue;
        optional.insert(r.table + ".cdx");
        stdfs::remove(dbf_of(b, r.table));
    }
    EXPECT_EQ(optional, (std::set<std::string>{"sld_buff.cdx", "p_ald.cdx"}));
    EXPECT_TRUE(INDEKSUJ(b.session, Sandbox::win("firma1/")));
    std::set<std::string> cdx;
    for (const auto& name : testkit::company::file_names(b.host("firma1")))
        if (name.ends_with(".cdx")) cdx.insert(name);
    EXPECT_EQ(cdx.size(), rows.size() - 1 /* klient\ */ - optional.size());
    for (const auto& name : optional) EXPECT_FALSE(cdx.count(name)) << name;
}

}  // namespace
}  // namespace qrv::lib
