#include <gtest/gtest.h>

#include "lib/values/names.h"
#include "platform/text/literal.h"

using namespace qrv::lib;
using namespace qrv::literals;

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

TEST(CompanyNames, Abbreviation) {
    const struct {
        std::string name;
        std::optional<double> limit;
        std::string out;
    } cases[] = {
        {"", std::nullopt, ""},
        {"firma \"abc\"  'x' ", std::nullopt, "FIRMA ABC X"},
        {"firma \"abc\"  'x' ", 40.0, "Firma Abc X"},
        {s("kowalski spółka z ograniczoną odpowiedzialnością"_pl), std::nullopt, "KOWALSKI Sp. z o.o."},
        {s("NOWAK I WSPÓLNICY SPÓŁKA KOMANDYTOWO-AKCYJNA"_pl), std::nullopt, s("NOWAK I WSPÓLNICY S.K.A."_pl)},
        // The initialism comes after the ".." clean-up: its own point stays doubled.
        {"P.P.U.H. KOWALSKI I SYNOWIE BUDOWNICTWO", std::nullopt, "PPUH..KOWALSKI I SYNOWIE BUD."},
        // A find text inside a word replaces from there to the next delimiter.
        {"AGROHANDLOWIEC JAN KOWALSKI Z GDYNI", std::nullopt, "AGROH.JAN KOWALSKI Z GDYNI"},
        // A word ended by a hyphen: point and hyphen become one point.
        {s("PRZEDSIĘBIORSTWO HANDLOWO-USŁUGOWE KOWALSKI I SYNOWIE"_pl), std::nullopt,
         s("Przed.H.USŁ.KOWALSKI I SYNOWIE"_pl)},
        // With a limit only the first rule that finds its word shortens the name.
        {s("PRZEDSIĘBIORSTWO HANDLOWO-USŁUGOWE KOWALSKI I SYNOWIE"_pl), 33.0,
         s("Przed.Handlowo-Usługowe Kowalski I Synowie"_pl)},
        // A word found twice is replaced in both places.
        {"HURTOWNIA JANA I HURTOWNIA PIOTRA KOWALSKICH", std::nullopt, "HURT.JANA I HURT.PIOTRA KOWALSKICH"},
        // A space after a point goes after any word rule, in the legal form too.
        {s("KOWALSKI HURTOWNIA SPÓŁKA Z OGRANICZONĄ ODPOWIEDZIALNOŚCIĄ OLSZTYN"_pl), std::nullopt,
         "KOWALSKI HURT.Sp.z o.o. OLSZTYN"},  // the form's own blank made two: one pass leaves one
        // No rule matches: exactly the limit keeps its spaces after points, one more loses them.
        {s("ABCDEFGHIJ KLMNOPQRSTU SPÓŁKA Z OGRANICZONĄ ODPOWIEDZIALNOŚCIĄ"_pl), std::nullopt,
         "ABCDEFGHIJ KLMNOPQRSTU Sp. z o.o."},
        {s("ABCDEFGHIJ KLMNOPQRSTUV SPÓŁKA Z OGRANICZONĄ ODPOWIEDZIALNOŚCIĄ"_pl), std::nullopt,
         "ABCDEFGHIJ KLMNOPQRSTUV Sp.z o.o."},
        // Nothing brings it below the limit: the most abbreviated form, never cut.
        {"ABCDEFGHIJKLMNOPQRSTUVW ABCDEFGHIJKLMNOPQRSTUVW", std::nullopt,
         "ABCDEFGHIJKLMNOPQRSTUVW ABCDEFGHIJKLMNOPQRSTUVW"},
    };
    for (const auto& c : cases) EXPECT_EQ(PREP_SKR(c.name, c.limit), c.out) << c.name;
}

TEST(CompanyNames, OneWordRule) {
    std::string t = "JAN KOWALSKI";
    EXPECT_FALSE(ZASTEPUJE_FR(t, "HURTOW", "HURT."));
    EXPECT_EQ(t, "JAN KOWALSKI");

    t = "HURTOWNIA OWOCÓW I WARZYW JANA KOWALSKIEGO Z GDYNI"_pl;
    EXPECT_FALSE(ZASTEPUJE_FR(t, "HURTOW", "HURT."));  // found, still too long: changed anyway
    EXPECT_EQ(t, s("HURT.OWOCÓW I WARZYW JANA KOWALSKIEGO Z GDYNI"_pl));

    t = "HURTOWNIA OWOCÓW"_pl;
    EXPECT_TRUE(ZASTEPUJE_FR(t, "HURTOW", "HURT.", 20.0));
    EXPECT_EQ(t, s("Hurt.Owoców"_pl));

    t = "ZAKŁAD-MECHANICZNY"_pl;
    EXPECT_TRUE(ZASTEPUJE_FR(t, "MECHA", "MECH."));
    EXPECT_EQ(t, s("ZAKŁAD-MECH."_pl));
}
