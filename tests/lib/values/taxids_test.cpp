#include <gtest/gtest.h>

#include "lib/values/taxids.h"

using namespace qrv::lib;

namespace {
struct IdCase {
    const char* id;
    bool required;
    bool ok;
};
}  // namespace

TEST(TaxIds, Nip) {
    const IdCase cases[] = {
        {"1111111111", false, true}, {"111-111-11-11", false, true}, {"0000000000", false, true},
        {"5261040828", true, true},   {"5261040827", true, false},     {"0000000030", false, false},  // remainder 10
        {"", false, true},            {"", true, false},               {"brak", false, true},
        {"brak", true, false},        {"111111111", false, false},     {"11111111111", false, false},
        {"PL 526-104-08-28", true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(NIP_OK(c.id, c.required), c.ok) << c.id << " " << c.required;
}

TEST(TaxIds, Pesel) {
    const IdCase cases[] = {
        {"11111111116", false, true}, {"111111 11116", false, true}, {"00000000000", false, true},
        {"44051401359", true, true},  {"44051401358", true, false},  {"", false, true},
        {"", true, false},            {"1111111111", false, false},  {"111111111160", false, false},
        {"x11111111116", false, true},  // the check digit is the eleventh digit, not character
    };
    for (const auto& c : cases) EXPECT_EQ(PESEL_OK(c.id, c.required), c.ok) << c.id << " " << c.required;
}

TEST(TaxIds, MicroAccount) {
    const struct {
        const char* kind;
        const char* id;
        const char* out;
    } cases[] = {
        {"N", "0000000000", "21101000712222000000000000"}, {"P", "00000000000", "13101000712221000000000000"},
        {"N", "111-111-11-11", "74101000712222111111111100"}, {"P", "11111111116", "95101000712221111111111160"},
        {"X", "1111111111", ""}, {"N", "11111111116", ""}, {"N", "0000000030", ""}, {"P", "11111111115", ""},
        {"n", "1111111111", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GEN_MIKROBANK(c.kind, c.id), c.out) << c.kind << " " << c.id;
}
