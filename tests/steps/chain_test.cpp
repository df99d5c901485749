#include <gtest/gtest.h>

#include <string>

#include "steps/frame.h"
#include "step_fixture.h"
#include "testkit/company/sandbox.h"

namespace qrv::steps::test {
namespace {


TEST(Chain, FortyStepsInOrderOfCalls) {
    std::string numbers;
    for (const upgrade::CompanyStep& st : company_chain()) numbers += std::string(st.number) + " ";
    EXPECT_EQ(numbers,
              "001 003 005 006 007 012 013 015 016 017 018 023 024 025 027 029 030 033 034 037 038 040 041 043 "
              "045 046 048 049 051 052 053 055 058 059 061 064 066 068 069 070 ");
}

TEST(Chain, TheRunTakesTheKsefTagSetsWithTheChain) {
    const upgrade::CompanySteps steps = company_steps();
    EXPECT_EQ(steps.chain.size(), 40u);
    std::string names;
    for (const lib::CatalogueRow& row : steps.extra_tags) names += std::string(row.table) + " ";
    EXPECT_EQ(names, "ksef_bs ksef_bsa ksef_bz ksef_bza ksef_bzs ksef_nip ");
    EXPECT_EQ(steps.extra_tags[1].tags().size(), 2u);
    EXPECT_EQ(steps.extra_tags[2].tags()[3].key, "nr_ksef");
}

// A company at a step's own version, or past it, is left exactly as it was by that step.
TEST(Chain, GuardLeavesTheCompanyAlone) {
    for (const upgrade::CompanyStep& st : company_chain()) {
        Company c("026.01.000", "000");
        c.b.put("db/f1/ksef/r/a.xml", "x");
        for (const std::string& wersja : {version_of(st.number), std::string("026.01.071"), std::string("027.00.000")}) {
            EXPECT_EQ(c.call(st.number, wersja), "026.01.000");
            EXPECT_EQ(c.stamp(), std::make_pair(std::string("026.01.000"), std::string("000"))) << st.number << wersja;
            EXPECT_TRUE(c.b.has("db/f1/ksef/r/a.xml")) << st.number;
            EXPECT_FALSE(c.b.has("db/f1/wersja.cdx"));
        }
    }
}

}  // namespace
}  // namespace qrv::steps::test
