// Foreign CDX files, written by FoxPro and Visual FoxPro: every tag walks in the same key and
// record order as the independent reader prints it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/table/fixtures.h"
#include "platform/runtime/error.h"
#include "platform/text/collation.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using testing::index_dump;
using testing::our_walk;

// The field list of a DBF header, enough to type the tags' key expressions.
Structure dbf_structure(const std::filesystem::path& dbf) {
    std::ifstream in(dbf, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Structure s;
    for (std::size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0d'; at += 32) {
        FieldDef f;
        f.name = std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 11));
        f.type = bytes[at + 11];
        f.len = static_cast<unsigned char>(bytes[at + 16]);
        f.dec = static_cast<unsigned char>(bytes[at + 17]);
        s.push_back(f);
    }
    return s;
}

std::filesystem::path fixtures() { return QRV_FIXTURES_DIR; }

TEST(CdxForeign, EveryTagWalksAsTheIndependentReaderPrintsIt) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"dbd-xbase/rooms.cdx", "dbd-xbase/rooms.dbf"},
        {"infused-dbf/foxprodb/calls.CDX", "infused-dbf/foxprodb/calls.dbf"},
        {"infused-dbf/foxprodb/contacts.CDX", "infused-dbf/foxprodb/contacts.dbf"},
        {"infused-dbf/foxprodb/setup.CDX", "infused-dbf/foxprodb/setup.dbf"},
        {"infused-dbf/foxprodb/types.CDX", "infused-dbf/foxprodb/types.dbf"},
    };
    for (const auto& [cdx_name, dbf_name] : files) {
        SCOPED_TRACE(cdx_name);
        const Structure s = dbf_structure(fixtures() / dbf_name);
        auto cdx = CdxFile::open(fixtures() / cdx_name, false, text::polish_collation(), &s);
        const auto tags = cdx->tags();
        ASSERT_FALSE(tags.empty());
        for (const TagInfo& tag : tags) {
            SCOPED_TRACE(tag.name + " " + tag.expression);
            const auto ours = our_walk(*cdx, tag.name);
            EXPECT_FALSE(ours.empty());
            EXPECT_EQ(index_dump(fixtures() / cdx_name, tag.name, tag.key_type), ours);
        }
    }
}

TEST(CdxForeign, TagDirectoryKeepsCreationOrderAndForConditions) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    const Structure s = dbf_structure(fixtures() / "dbd-xbase/rooms.dbf");
    auto cdx = CdxFile::open(fixtures() / "dbd-xbase/rooms.cdx", false, text::polish_collation(), &s);
    std::vector<std::string> names;
    int with_for = 0;
    for (const TagInfo& t : cdx->tags()) {
        names.push_back(t.name);
        if (!t.for_expression.empty()) ++with_for;
        EXPECT_EQ(t.key_type, 'C');
    }
    // In the order of the tag headers in the file.
    EXPECT_EQ(names, (std::vector<std::string>{"ROOMNAME", "FACILITY", "AUDIO", "MAIN", "FILM"}));
    EXPECT_EQ(with_for, 3);
    EXPECT_EQ(cdx->tag_info("audio").for_expression, "TRIM(UPPER(facility))==\"AUDIO\"");
    EXPECT_EQ(cdx->tag_info("Roomname").expression, "roomname");
}

TEST(CdxForeign, SeeksInAForeignTag) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    const Structure s = dbf_structure(fixtures() / "dbd-xbase/rooms.dbf");
    auto cdx = CdxFile::open(fixtures() / "dbd-xbase/rooms.cdx", false, text::polish_collation(), &s);
    auto c = cdx->cursor("ROOMNAME");
    EXPECT_TRUE(c.seek("AVID", false));
    EXPECT_EQ(c.recno(), 40u);
    EXPECT_TRUE(c.next());
    EXPECT_EQ(c.recno(), 41u);  // "BAY 7"
}

}  // namespace
}  // namespace qrv::table
