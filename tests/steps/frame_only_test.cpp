/*
 * Each test runs one step through a fresh Company and checks what it leaves: a table replaced by
 * its template, tags rebuilt on the ksef tables, folders made or emptied. Tables are seeded with
 * make_table and loose files with b.put. c.call runs a step number from a given version and
 * returns the version reached. The test then compares files, index tags and c.stamp(), whose pair
 * holds that version and the step's number.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/error.h"
#include "step_fixture.h"

namespace qrv::steps::test {
namespace {

using testkit::company::cdx_tags;
using testkit::company::file_names;
using Tags = std::vector<std::pair<std::string, std::string>>;
namespace stdfs = std::filesystem;

// The template under db/str is missing at first. The step throws, the company's two-row table
// stays, and the stamp keeps the fresh company's version.
TEST(FrameOnlySteps, TemplateOfKsefDat) {
    Company c;
    make_table(c.host(""), "ksef_dat.dbf", schema("A C 2"), {{"x"}, {"y"}});
    // Without the template the step fails and the company's table stays.
    EXPECT_THROW(c.call("001", "025.01.050"), rt::RuntimeError);
    EXPECT_EQ(read_rows(c.host("ksef_dat.dbf")).size(), 2u);
    EXPECT_EQ(c.stamp().first, "026.01.000");

    // The template has another structure and a single row. Once it is present the same call
    // succeeds.
    make_table(c.b.host("db/str"), "ksef_dat.dbf", schema("A C 2; B N 3"), {{"t"}});
    EXPECT_EQ(c.call("001", "025.01.050"), "026.01.001");
    // The company's table becomes a byte-for-byte copy of the template.
    EXPECT_EQ(*c.b.get("db/f1/ksef_dat.dbf"), *c.b.get("db/str/ksef_dat.dbf"));
    EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.001"), std::string("001")));
    // aksef_dat.dbf is the name the copy works under; it must not be left behind after the step.
    EXPECT_FALSE(c.b.has("db/f1/aksef_dat.dbf"));
}

TEST(FrameOnlySteps, TagsOfTheKsefTables) {
    Company c;
    const auto header = schema("LPP C 10; DATA_P1 D; IS_K C 1; NR_KSEF C 20");
    const auto lines = schema("LPPF C 10; LP N 4; LPP C 10");
    make_table(c.host(""), "ksef_bz.dbf", header, {{"b"}, {"a"}});
    make_table(c.host(""), "ksef_bs.dbf", header, {{"c"}});
    // The two line rows of invoice "a" are written out of order, lp 2 before lp 1.
    make_table(c.host(""), "ksef_bza.dbf", lines, {{"a", 2, "l2"}, {"a", 1, "l1"}});
    make_table(c.host(""), "ksef_bsa.dbf", lines);
    c.b.put("db/f1/ksef/w/log/x.log", "x");
    // No ksef_nip: its rebuild is passed over and the step still stamps.
    EXPECT_EQ(c.call("052", "026.01.051"), "026.01.052");
    // Both header tables get the same four tags, and both line tables get two. ksef_bsa gets them
    // too, although it has no rows. The LPF tag keys a line by lppf followed by lp as a four-wide
    // string.
    const Tags h{{"DAT", "data_p1"}, {"LPP", "lpp"}, {"KKK", "is_k"}, {"KSEF", "nr_ksef"}};
    const Tags l{{"LPF", "lppf+str(lp,4,0)"}, {"LPP", "lpp"}};
    EXPECT_EQ(cdx_tags(c.host("ksef_bz.cdx")), h);
    EXPECT_EQ(cdx_tags(c.host("ksef_bs.cdx")), h);
    EXPECT_EQ(cdx_tags(c.host("ksef_bza.cdx")), l);
    EXPECT_EQ(cdx_tags(c.host("ksef_bsa.cdx")), l);
    EXPECT_FALSE(c.b.has("db/f1/ksef_nip.cdx"));
    // The step also empties the ksef work folders, so the seeded log file is gone.
    EXPECT_FALSE(c.b.has("db/f1/ksef/w/log/x.log"));
    EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.052"), std::string("052")));
}

TEST(FrameOnlySteps, NothingButFoldersAndStamp) {
    Company c;
    // bak is removed so the step has to create it again.
    stdfs::remove_all(c.host("bak"));
    EXPECT_EQ(c.call("053", "026.01.052"), "026.01.053");
    EXPECT_TRUE(stdfs::is_directory(c.host("bak")));
    // Step 053 creates bak but not the ksef folder.
    EXPECT_FALSE(c.b.has("db/f1/ksef"));
    EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.053"), std::string("053")));
}

// The company's two rows are not carried over: the empty template replaces the table whole. It
// brings the new KWOTA field and gets the LPF and LPP tags. A file under ksef/r/xml is removed as
// well.
TEST(FrameOnlySteps, KsefBzsReplacedByItsTemplate) {
    Company c;
    make_table(c.host(""), "ksef_bzs.dbf", schema("LPPF C 10; LPP C 10"), {{"f1", "p1"}, {"f2", "p2"}});
    make_table(c.b.host("db/str"), "ksef_bzs.dbf", schema("LPPF C 10; LPP C 10; KWOTA N 12 2"));
    c.b.put("db/f1/ksef/r/xml/a.xml", "x");
    EXPECT_EQ(c.call("055", "026.01.053"), "026.01.055");
    EXPECT_TRUE(read_rows(c.host("ksef_bzs.dbf")).empty());
    EXPECT_EQ(cdx_tags(c.host("ksef_bzs.cdx")), (Tags{{"LPF", "lppf"}, {"LPP", "lpp"}}));
    EXPECT_FALSE(c.b.has("db/f1/ksef/r/xml/a.xml"));
    EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.055"), std::string("055")));
}

}  // namespace
}  // namespace qrv::steps::test
