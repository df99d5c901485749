// Key expressions: typing, key bytes, order of the encoded keys, errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/runtime/error.h"
#include "platform/table/dbf.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using namespace qrv::literals;
using testing::MemRecord;

// Field order matters: record() lists its values in this order, and empty.set(1, ...) below
// replaces DATA by its position. The L and M fields are here only so that the error test can
// reject them.
const Structure kS = {
    {"LPP", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"MC", 'N', 2, 0}, {"KWOTA", 'N', 12, 2},
    {"NAZWA", 'C', 20, 0}, {"OK", 'L', 1, 0}, {"OPIS", 'M', 10, 0}, {"ILE", 'I', 4, 0},
};

// Values follow kS's field order. NAZWA is given with trailing blanks, and upper(nazwa) below
// expects them back, so a character key keeps the field's blanks.
MemRecord record() {
    return MemRecord(kS, {std::string("0000000042"), rt::Date::from_ymd(2024, 3, 9), 7.0, -1234.5,
                          std::string("zażółć gęślą       "_pl) + " ", true, std::string(), 12.0});
}

// Character parts add their widths: lpp+DTOS(data)+lpp is 10+8+10 = 28. Every numeric key,
// descended date or number included, is an 8-byte 'N'. LEFT is capped at the field width, so
// left(lpp,40) stays 10, and text() returns the expression as written, case and blanks included.
TEST(KeyExpr, TypesAndLengthsAsXbaseGivesThem) {
    struct Case {
        const char* text;
        char type;
        int length;
    };
    const std::vector<Case> cases = {
        {"lpp", 'C', 10},
        {"LPP", 'C', 10},
        {"Lpp+nazwa", 'C', 30},
        {"dtos(data)", 'C', 8},
        {"lpp+DTOS(data)+lpp", 'C', 28},
        {"data", 'D', 8},
        {"mc", 'N', 8},
        {"kwota", 'N', 8},
        {"ile", 'N', 8},
        {"str(kwota)", 'C', 12},
        {"str(mc,4)", 'C', 4},
        {"str(kwota, 10, 2)", 'C', 10},
        {"strzero(mc,2,0)", 'C', 2},
        {"upper(nazwa)", 'C', 20},
        {"left(nazwa,15)", 'C', 15},
        {"left(lpp,40)", 'C', 10},
        {"descend(lpp)", 'C', 10},
        {"lpp+descend(dtos(data))", 'C', 18},
        {"descend(kwota)", 'N', 8},
        {"descend(data)", 'N', 8},
        {"mc+kwota", 'N', 8},
        {"data+mc", 'D', 8},
        {" ( lpp ) + ( nazwa ) ", 'C', 30},
        {"roboczy->lpp", 'C', 10},
        {"field->nazwa", 'C', 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KeyExpr k = KeyExpr::compile(c.text, kS);
        EXPECT_EQ(k.type(), c.type);
        EXPECT_EQ(k.length(), c.length);
        EXPECT_EQ(k.text(), c.text);
    }
}

// STR without a width takes the field's own width and decimals: kwota is N 12.2, so it gives 12
// bytes. left(lpp,3)+strzero(mc,3) joins "000" and "007".
TEST(KeyExpr, KeyBytesOfARecord) {
    struct Case {
        const char* text;
        std::string key;
    };
    const MemRecord r = record();
    const std::vector<Case> cases = {
        {"lpp", "0000000042"},
        {"dtos(data)", "20240309"},
        {"lpp+dtos(data)", "000000004220240309"},
        {"strzero(mc,2,0)", "07"},
        {"str(mc,4)", "   7"},
        {"str(kwota,10,2)", "  -1234.50"},
        {"strzero(kwota,10,2)", "-001234.50"},
        {"str(kwota)", "    -1234.50"},
        {"upper(nazwa)", std::string("ZAŻÓŁĆ GĘŚLĄ        "_pl)},
        {"left(nazwa,6)", std::string("zażółć"_pl)},
        {"left(lpp,3)+strzero(mc,3)", "000007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KeyExpr::compile(c.text, kS).key(r), c.key);
    }
    // Numbers and dates: FoxPro's 8-byte form.
    EXPECT_EQ(KeyExpr::compile("kwota", kS).key(r), encode_number_key(-1234.5));
    // A date key is the number key of the date's day count, 2460379 for 2024-03-09; the seek test
    // below expects the same value.
    EXPECT_EQ(KeyExpr::compile("data", kS).key(r), encode_number_key(2460379.0));
    // DESCEND of a number negates it before encoding, so -1234.5 gives the key of 1234.5.
    EXPECT_EQ(KeyExpr::compile("descend(kwota)", kS).key(r), encode_number_key(1234.5));
    // An empty date gives blanks through DTOS and day 0 as a date key.
    MemRecord empty = record();
    // Index 1 is DATA, and a default Date is the empty date.
    empty.set(1, rt::Date());
    EXPECT_EQ(KeyExpr::compile("dtos(data)", kS).key(empty), std::string(8, ' '));
    EXPECT_EQ(KeyExpr::compile("data", kS).key(empty), encode_number_key(0));
}

// Each key must be strictly below its successor in plain string comparison, and decoding it must
// give the exact value back.
TEST(KeyExpr, NumberKeysSortBytewiseInNumericOrder) {
    const std::vector<double> values = {-1e300, -12345.678, -2, -1.5, -0.001, 0, 0.001, 1, 1.5, 2, 99.99, 1e6, 1e300};
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_LT(encode_number_key(values[i]), encode_number_key(values[i + 1]));
        EXPECT_EQ(decode_number_key(encode_number_key(values[i])), values[i]);
    }
    // Negative zero shares zero's key, so the two never sort apart.
    EXPECT_EQ(encode_number_key(-0.0), encode_number_key(0.0));
    // Pins the exact eight bytes for one value, so the layout itself is fixed and not only its
    // order.
    EXPECT_EQ(encode_number_key(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
}

TEST(KeyExpr, DescendReversesTheCollationOrder) {
    const auto& w = text::polish_collation();
    const KeyExpr k = KeyExpr::compile("descend(lpp)", kS);
    std::vector<std::string> values = {"A", "Ą", "B", "Z", "Ź", "Ż", "a", "ż", "0", " ", "[", "AB", "AA"};
    // Values are turned into CP852 bytes, the form compared below, and then padded to LPP's 10
    // bytes like a stored field.
    for (auto& v : values) v = std::string(text::utf8_to_cp852(v));
    std::vector<std::string> keys;
    for (const auto& v : values) {
        MemRecord r(kS, {v + std::string(10 - v.size(), ' '), rt::Date(), 0.0, 0.0, std::string(20, ' '), false, "", 0.0});
        keys.push_back(k.key(r));
    }
    // Every ordered pair, self-pairs included, is checked. Plain-before must mean descended-after
    // and equal must stay equal, so DESCEND is an exact reversal under the same collation w.
    for (std::size_t i = 0; i < values.size(); ++i)
        for (std::size_t j = 0; j < values.size(); ++j) {
            const std::string a = values[i] + std::string(10 - values[i].size(), ' ');
            const std::string b = values[j] + std::string(10 - values[j].size(), ' ');
            const int plain = text::collate_compare(w, a, b);
            const int desc = text::collate_compare(w, keys[i], keys[j]);
            EXPECT_EQ(plain < 0, desc > 0) << i << " " << j;
            EXPECT_EQ(plain == 0, desc == 0) << i << " " << j;
        }
}

TEST(KeyExpr, FieldsOfOtherAliases) {
    const Structure other = {{"KOD", 'C', 4, 0}};
    // The lookup matches "KONTA" in upper case while the expression says konta, so compile must
    // upper-case alias names before asking.
    StructureResolver structures = [&](std::string_view alias) -> const Structure* {
        return alias == "KONTA" ? &other : nullptr;
    };
    const KeyExpr k = KeyExpr::compile("konta->kod+lpp", kS, structures);
    // 4 bytes of KONTA->KOD plus LPP's 10.
    EXPECT_EQ(k.length(), 14);
    const MemRecord konto(other, {std::string("K001")});
    AliasResolver aliases = [&](std::string_view alias) -> const RecordSource* {
        return alias == "KONTA" ? &konto : nullptr;
    };
    // KOD comes from the record the alias resolver gives for KONTA, followed by LPP from the
    // record passed in.
    EXPECT_EQ(k.key(record(), &aliases), "K0010000000042");
    // The expression's own alias names its own fields.
    EXPECT_EQ(KeyExpr::compile("workus->lpp", kS).key(record(), &aliases), "0000000042");
    // Which keys take a field from an alias's current record: FIELD-> names the own record, an
    // arrow in a literal names nothing.
    for (const auto& [text, aliased] : std::vector<std::pair<const char*, bool>>{
             {"lpp", false}, {"konta->kod+lpp", true}, {"workus->lpp", true}, {"field->lpp", false},
             {"_field->lpp+'->'", false}, {"upper(lpp+konta->kod)", true}}) {
        // Compiled with the structure resolver so that konta->kod resolves; only the expressions
        // marked true need the aliases' records when keys are made.
        EXPECT_EQ(KeyExpr::compile(text, kS, structures).reads_aliases(), aliased) << text;
    }
}

TEST(KeyExpr, SeekValuesAreEncodedInTheKeysForm) {
    const KeyExpr c = KeyExpr::compile("lpp", kS);
    EXPECT_EQ(c.encode(rt::Value("00")), "00");  // a prefix stays short
    // A value longer than the key is cut to the key's 10 bytes.
    EXPECT_EQ(c.encode(rt::Value("0123456789ABC")), "0123456789");
    EXPECT_EQ(KeyExpr::compile("kwota", kS).encode(rt::Value(2.5)), encode_number_key(2.5));
    EXPECT_EQ(KeyExpr::compile("data", kS).encode(rt::Value(rt::Date::from_ymd(2024, 3, 9))), encode_number_key(2460379.0));
    // A number given for a character key cannot be encoded and raises a runtime error.
    EXPECT_THROW(c.encode(rt::Value(1.0)), rt::RuntimeError);
}

// Type clashes (dtos on text, upper on a number, text plus number) are syntax errors and unknown
// fields are kGenNoField. Logical and memo fields, and a key of 13 × 20 = 260 bytes, are
// kGenArgument.
TEST(KeyExpr, BadExpressionsAreRuntimeErrors) {
    struct Case {
        const char* text;
        int code;
    };
    const std::vector<Case> cases = {
        {"", rt::kGenSyntax},
        {"lpp+", rt::kGenSyntax},
        {"+lpp", rt::kGenSyntax},
        {"dtos(data", rt::kGenSyntax},
        {"dtos(lpp)", rt::kGenSyntax},
        {"str(lpp)", rt::kGenSyntax},
        {"upper(mc)", rt::kGenSyntax},
        {"left(lpp)", rt::kGenSyntax},
        {"left(lpp,mc)", rt::kGenSyntax},
        {"lpp+mc", rt::kGenSyntax},
        {"lpp+data", rt::kGenSyntax},
        {"frobnicate(lpp)", rt::kGenSyntax},
        {"lpp nazwa", rt::kGenSyntax},
        {"lpp)", rt::kGenSyntax},
        {"'abc", rt::kGenSyntax},
        {"brak", rt::kGenNoField},
        {"lpp+brak", rt::kGenNoField},
        {"dtos(brak)", rt::kGenNoField},
        {"ok", rt::kGenArgument},
        {"opis", rt::kGenArgument},
        {"nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa+nazwa", rt::kGenArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // compile must throw RuntimeError. Returning normally is reported as a failure, and any
        // other exception escapes and fails the test.
        try {
            KeyExpr::compile(c.text, kS);
            ADD_FAILURE() << "no error";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.genCode, c.code);
        }
    }
}

// A stored record, seen either with its bytes (the key is made from them) or through its decoded
// values alone.
class StoredRecord : public RecordSource {
public:
    // Only a reference to dbf is kept, so the DbfFile must outlive this object; the record bytes
    // are held by value.
    StoredRecord(const DbfFile& dbf, std::string rec, bool with_bytes)
        : dbf_(dbf), rec_(std::move(rec)), with_bytes_(with_bytes) {}
    const Structure& structure() const override { return dbf_.structure(); }
    rt::Value field_value(int index) const override { return dbf_.decode(index, rec_); }
    // Returning no bytes makes KeyExpr build the key from field_value. The test compares this path
    // against the one that reads the bytes directly.
    std::string_view bytes() const override { return with_bytes_ ? std::string_view(rec_) : std::string_view(); }
    int field_offset(int index) const override { return dbf_.field_offset(index); }

private:
    const DbfFile& dbf_;
    std::string rec_;
    bool with_bytes_;
};

// Keys made straight from stored bytes must equal keys made from the decoded values. This must
// hold for odd stored texts and for a table whose fields sit at other offsets.
TEST(KeyExpr, KeysFromTheRecordsBytesAreTheKeysOfItsValues) {
    const Structure own = {{"LPP", 'C', 10, 0},  {"DATA", 'D', 8, 0}, {"MC", 'N', 2, 0}, {"KWOTA", 'N', 12, 2},
                           {"NAZWA", 'C', 20, 0}, {"WAGA", 'F', 8, 3}};
    // The same names, some elsewhere, one of another width: a field's bytes are found where this
    // record has them, and a field that is not where it was compiled is read by name.
    const Structure moved = {{"LPP", 'C', 12, 0}, {"NAZWA", 'C', 20, 0}, {"MC", 'N', 2, 0},
                             {"WAGA", 'F', 8, 3}, {"DATA", 'D', 8, 0},   {"KWOTA", 'N', 12, 2}};
    testing::TempDir dir;
    // Stored field texts by name, odd ones among them: dates that are no dates, numbers that are
    // no numbers, bytes of either end of the code page.
    const std::vector<std::map<std::string, std::string>> rows = {
        {{"LPP", "0000000042"}, {"DATA", "20240309"}, {"MC", " 7"}, {"KWOTA", "    -1234.50"},
         {"NAZWA", std::string("zażółć gęślą"_pl)}, {"WAGA", "   1.500"}},
        {{"LPP", "abc"}, {"DATA", "        "}, {"MC", "  "}, {"KWOTA", ""}, {"NAZWA", "  lead"}, {"WAGA", ""}},
        {{"LPP", std::string("ŻÓŁW"_pl) + std::string("\0\xFF", 2)}, {"DATA", "20230230"}, {"MC", "**"},
         {"KWOTA", "  1,5"}, {"NAZWA", "x"}, {"WAGA", " -0.000"}},
        {{"LPP", "Zz"}, {"DATA", "00000000"}, {"MC", "-1"}, {"KWOTA", "1e5"}, {"NAZWA", "mIxEd cAsE"}, {"WAGA", "***"}},
        {{"LPP", "9"}, {"DATA", "99991231"}, {"MC", "99"}, {"KWOTA", "999999999.99"}, {"WAGA", "99999.99"}},
        {{"LPP", "  "}, {"DATA", "2024ab01"}, {"MC", " 0"}, {"KWOTA", "   -0.00"}, {"NAZWA", "\x7F\x80\xA0"}},
        {{"DATA", "00010101"}, {"MC", "12"}, {"KWOTA", "0.005"}, {"NAZWA", std::string("ąĄćĆęĘłŁńŃóÓśŚźŹżŻ"_pl)}},
    };
    const std::vector<const char*> exprs = {
        "lpp", "upper(nazwa)", "left(nazwa,5)", "upper(left(nazwa,3))+lpp", "descend(lpp)", "lpp+descend(nazwa)",
        "lpp+dtos(data)+lpp", "dtos(data)", "dtos(data+mc)", "descend(dtos(data))", "data", "data+mc", "mc+data",
        "descend(data)", "mc", "kwota", "mc+kwota", "descend(kwota)", "descend(mc+kwota)", "str(kwota)",
        "str(kwota,10,2)", "strzero(mc,3)", "strzero(kwota,6,1)", "str(mc+1,5)", "str(waga,8,3)", "waga",
        "'X'+lpp+\"Y\"", "lpp+str(12.5,6,2)", "roboczy->lpp+lpp", "upper(lpp)+'-'+dtos(data)+nazwa",
        "nazwa+upper(nazwa)+dtos(data)",
    };
    // Each row is written into both tables, but expressions are always compiled against own. In
    // moved, therefore, every field sits at another offset and LPP is 12 wide, not 10.
    for (const Structure* s : {&own, &moved}) {
        const auto path = dir / (s == &own ? "own.dbf" : "moved.dbf");
        DbfFile::create(path, *s);
        const auto dbf = DbfFile::open(path, DbfFile::Access::Exclusive);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string rec = dbf->blank_record();
            for (int f = 0; f < static_cast<int>(s->size()); ++f) {
                const FieldDef& def = (*s)[static_cast<std::size_t>(f)];
                auto text = rows[r].find(def.name);
                // A field the row leaves out stays as blank_record made it.
                if (text == rows[r].end()) continue;
                // Texts longer than the field are cut to its width; shorter ones overwrite only
                // their own bytes, leaving the rest blank.
                rec.replace(static_cast<std::size_t>(dbf->field_offset(f)), std::min<std::size_t>(text->second.size(), def.len),
                            text->second.substr(0, static_cast<std::size_t>(def.len)));
            }
            const StoredRecord direct(*dbf, rec, true), decoded(*dbf, rec, false);
            for (const char* text : exprs) {
                SCOPED_TRACE(std::string(text) + " record " + std::to_string(r) + (s == &own ? "" : " moved"));
                const KeyExpr k = KeyExpr::compile(text, own);
                // The string starts non-empty, so the check proves that key() replaces its
                // contents rather than appending.
                std::string into = "left over";
                k.key(direct, into);
                EXPECT_EQ(into, k.key(decoded));
                EXPECT_EQ(k.key(direct), into);
                // Whatever the stored text, the key keeps the compiled length.
                EXPECT_EQ(into.size(), static_cast<std::size_t>(k.length()));
                // The fields' places checked once for the table, as a loop over its records takes them.
                std::string placed = "left over";
                // Places computed once by places() and passed back must give the same key as
                // finding them on each call.
                k.key(direct, placed, nullptr, k.places(direct));
                EXPECT_EQ(placed, into);
            }
        }
    }
}

}  // namespace
}  // namespace qrv::table
