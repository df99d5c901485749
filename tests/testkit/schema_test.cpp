#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/tables/catalogue.h"
#include "testkit/schema/schema.h"

namespace qrv::testkit::schema {
namespace {

const TableDef& def(std::string_view file, Folder folder = Folder::Company) {
    const TableDef* t = find(file, folder);
    if (!t) throw std::logic_error("no table " + std::string(file));
    return *t;
}

// What a version step measures before it restructures a table: its field count, or the width of one
// field. The step acts while the value is below `threshold`.
struct Threshold {
    std::string_view table;
    Folder folder;
    std::string_view step;  // the version whose step (or shared routine) tests it
    int field;              // 0: the field count; n: the width of field n
    int threshold;
};

const Threshold kThresholds[] = {
    {"v_inne", Folder::Company, "026.01.003", 0, 15},
    {"firma", Folder::Company, "026.01.006", 0, 146},
    {"v_oss", Folder::Company, "026.01.007", 0, 52},
    {"ksef_bsa", Folder::Company, "026.01.007", 3, 10},
    {"ksef_p", Folder::Company, "026.01.015", 0, 23},
    {"ksef_p", Folder::Company, "026.01.024", 0, 23},
    {"vd", Folder::Company, "026.01.025", 0, 83},
    {"rk_200", Folder::Company, "026.01.030", 0, 32},
    {"data", Folder::Company, "026.01.030", 0, 56},
    {"ks_dok", Folder::Company, "026.01.030", 0, 93},
    {"ksef_bs", Folder::Company, "026.01.033", 0, 176},
    {"ksef_bz", Folder::Company, "026.01.033", 0, 215},
    {"skl_52r", Folder::Company, "026.01.038", 0, 34},
    {"v_p", Folder::Company, "026.01.045", 0, 75},
    {"vd", Folder::Company, "026.01.045", 0, 84},
    {"v_uni", Folder::Company, "026.01.046", 0, 67},
    {"ksef_bz", Folder::Company, "026.01.048", 0, 240},
    {"ksef_bza", Folder::Company, "026.01.049", 10, 17},
    {"ksef_bz", Folder::Company, "026.01.051", 0, 249},
    {"vat_ptu", Folder::Company, "026.01.058", 7, 15},
    {"mtua", Folder::Company, "026.01.061", 0, 21},
    {"wspolnik", Folder::Company, "026.01.066", 0, 107},
    {"st_gn", Folder::Company, "026.01.069", 0, 59},
    {"limity", Folder::Public, "026.01.059", 5, 15},
};

int measure(const table::Structure& s, int field) {
    if (field == 0) return static_cast<int>(s.size());
    return static_cast<std::size_t>(field) <= s.size() ? s[static_cast<std::size_t>(field - 1)].len : 0;
}

// The newest generation passes every test of every step, so a chain run over it a second time finds
// nothing to restructure; each older generation fails the test of the step that upgrades it past.
TEST(Schema, NewestPassesEveryThresholdAndEachOlderGenerationFailsItsOwn) {
    for (const auto& th : kThresholds) {
        SCOPED_TRACE(std::string(th.table) + " " + std::string(th.step));
        const TableDef& t = def(th.table, th.folder);
        EXPECT_GE(measure(structure(t), th.field), th.threshold);
        for (std::size_t g = 0; g + 1 < generations(t); ++g) {
            const auto s = structure_of(t, g);
            if (t.older[g].below <= th.step) {
                EXPECT_LT(measure(s, th.field), th.threshold) << "generation " << g;
            } else {
                EXPECT_GE(measure(s, th.field), th.threshold) << "generation " << g;
            }
        }
    }
    // Step 033 leaves the KSeF headers alone only when both are past its early test.
    EXPECT_GT(structure(def("ksef_bs")).size(), 175u);
    EXPECT_GT(structure(def("ksef_bz")).size(), 205u);
}

TEST(Schema, NoGenerationThatNoStepCouldUpgrade) {
    for (std::size_t g = 0; g < generations(def("ksef_bz")); ++g) {
        const auto n = structure_of(def("ksef_bz"), g).size();
        EXPECT_FALSE(n == 240 || n == 241) << n;
        EXPECT_GE(n, 156u);
    }
}

// A version picks the generation a company at that version has.
TEST(Schema, VersionPicksGeneration) {
    const TableDef& bz = def("ksef_bz");
    struct Case {
        std::string_view version;
        std::size_t fields;
    } cases[] = {{"014.01.001", 200}, {"026.01.032", 200}, {"026.01.033", 230}, {"026.01.047", 230},
                 {"026.01.048", 245}, {"026.01.050", 245}, {"026.01.051", 250}, {"026.01.070", 250}};
    for (const auto& c : cases) EXPECT_EQ(structure_at(bz, c.version).size(), c.fields) << c.version;
    EXPECT_EQ(structure_at(def("ksef_bsa"), "026.01.006")[2].len, 5);
    EXPECT_EQ(structure_at(def("ksef_bsa"), "026.01.007")[2].len, 10);
}

// Fields the steps address by position stand where the steps look for them.
TEST(Schema, PositionalBlocks) {
    auto name = [](const table::Structure& s, int pos) { return s[static_cast<std::size_t>(pos - 1)].name; };
    auto numeric = [](const table::Structure& s, int from, int to) {
        for (int p = from; p <= to; ++p)
            if (s[static_cast<std::size_t>(p - 1)].type != 'N') return p;
        return 0;
    };
    const auto bz = structure(def("ksef_bz"));
    EXPECT_EQ(numeric(bz, 35, 48), 0);
    EXPECT_EQ(numeric(bz, 129, 156), 0);
    EXPECT_EQ(numeric(bz, 219, 246), 0);
    const char* order[] = {"STS", "STI", "STA", "TOW", "MAG", "UBO", "INN", "PAL", "LEA", "PZU", "MTZ", "MTP", "MRU", "MRL"};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(name(bz, 129 + i), std::string("N_") + order[i]);
        EXPECT_EQ(name(bz, 143 + i), std::string("V_") + order[i]);
    }
    const auto bs = structure(def("ksef_bs"));
    EXPECT_EQ(numeric(bs, 32, 50), 0);
    const auto nip = structure(def("ksef_nip"));
    const char* tallies[] = {"STS", "STI", "STA", "TOW", "UBO", "INN", "PAL", "LEA", "PZU", "MTZ", "MTP", "MRU", "MRL", "MAG"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(name(nip, 16 + i), tallies[i]);
    EXPECT_EQ(numeric(nip, 2, 29), 0);
    const auto oss = structure(def("v_oss"));
    for (int first : {28, 32, 36, 40}) {
        EXPECT_EQ(oss[static_cast<std::size_t>(first - 1)].type, 'C') << first;
        EXPECT_EQ(numeric(oss, first + 1, first + 2), 0) << first;
    }
}

// Fields the steps add: the newest generation holds them with the definitions the steps give.
TEST(Schema, FieldsTheStepsAdd) {
    struct Added {
        std::string_view table;
        table::FieldDef field;
    } cases[] = {
        {"firma", {"METODA_ZD", 'N', 1, 0}},   {"v_inne", {"NR_KSEF", 'C', 36, 0}},
        {"v_inne", {"KSEF_SERW", 'C', 1, 0}},  {"v_oss", {"KURS_DOCH", 'N', 15, 8}},
        {"v_oss", {"RK_NETTO", 'N', 12, 2}},   {"v_oss", {"ST_R", 'N', 4, 1}},
        {"ksef_p", {"NAZWA", 'C', 80, 0}},     {"ksef_p", {"KLI_NR", 'C', 40, 0}},
        {"ksef_p", {"WK", 'C', 1, 0}},         {"vd", {"NR_KSEF", 'C', 36, 0}},
        {"rk_200", {"KSEF_SERW", 'C', 1, 0}},  {"data", {"IMS_KSEF", 'C', 1, 0}},
        {"ks_dok", {"ID_WEW", 'C', 10, 0}},    {"skl_52r", {"ST_S", 'C', 1, 0}},
        {"wspolnik", {"D_DEAD", 'D', 8, 0}},   {"st_gn", {"NR_KSEF", 'C', 36, 0}},
    };
    for (const auto& c : cases) {
        const auto s = structure(def(c.table));
        auto it = std::find_if(s.begin(), s.end(), [&](const auto& f) { return f.name == c.field.name; });
        ASSERT_NE(it, s.end()) << c.table << " " << c.field.name;
        EXPECT_EQ(*it, c.field) << c.table;
        // ... and the generation before the step lacks them.
        const auto old = structure_of(def(c.table), 0);
        EXPECT_TRUE(std::none_of(old.begin(), old.end(), [&](const auto& f) { return f.name == c.field.name; }))
            << c.table << " " << c.field.name;
    }
}

// Key fields have the type and width their key expressions need, in every table and generation.
TEST(Schema, KeyFieldWidths) {
    auto check = [](const TableDef& t, const table::Structure& s) {
        for (const auto& f : s) {
            SCOPED_TRACE(std::string(t.file) + "." + f.name);
            if (f.name == "LPP" || f.name.rfind("LPP_", 0) == 0 || f.name == "LPPF") {
                EXPECT_EQ(f.len, 10);
            }
            if (f.name == "NR_KSEF") {
                EXPECT_EQ(f.len, 36);
            }
            if (f.name == "RMC") {
                EXPECT_EQ(f.len, 6);
            }
            if (f.name == "PLIK" && t.file != "wzorce") {
                EXPECT_EQ(f.len, 2);
            }
            EXPECT_LE(f.name.size(), 10u);
        }
    };
    for (const auto& t : company_tables())
        for (std::size_t g = 0; g < generations(t); ++g) check(t, structure_of(t, g));
    for (const auto& t : tables())
        if (t.folder != Folder::Company) check(t, structure(t));
    EXPECT_EQ(company_tables().size(), lib::company_catalogue().size() +
                                           static_cast<std::size_t>(std::count_if(
                                               company_tables().begin(), company_tables().end(),
                                               [](const TableDef& t) { return !lib::catalogue_row(t.file); })));
}

}  // namespace
}  // namespace qrv::testkit::schema
