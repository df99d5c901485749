// Numbers in and out of tables and key expressions under the locale a Qt application sets on a
// Polish system, which writes a decimal comma.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <clocale>
#include <cstdlib>

#include "platform/runtime/numfmt.h"
#include "platform/runtime/settings.h"
#include "platform/table/dbf.h"
#include "platform/table/keyexpr.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;

class PolishLocale : public ::testing::Test {
protected:
    // LC_ALL must be set before QCoreApplication is made, because its constructor takes the locale
    // from the environment. The assertion then proves that the C library really writes a comma.
    void SetUp() override {
        ::setenv("LC_ALL", "pl_PL.UTF-8", 1);
        int argc = 1;
        static char name[] = "locale_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);  // sets the locale from the environment
        ASSERT_STREQ(std::localeconv()->decimal_point, ",")
            << "the locale pl_PL.UTF-8 is missing (scripts/install-deps.sh makes it)";
    }
    void TearDown() override {
        app_.reset();
        ::unsetenv("LC_ALL");
        // Restores the C locale so that later tests in the process format numbers with a point
        // again.
        std::setlocale(LC_ALL, "C");
    }
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(PolishLocale, NumbersKeepTheirDecimalPoint) {
    // Even under a comma locale these functions write a point. STRZERO(-3.25,7,1) rounds to -3.3,
    // and round_decimal turns 81166.775 into 81166.78.
    EXPECT_EQ(rt::STR(12.5, 8, 2), "   12.50");
    EXPECT_EQ(rt::STRZERO(-3.25, 7, 1), "-0003.3");
    EXPECT_EQ(rt::round_decimal(81166.775, 2), 81166.78);

    TempDir dir;
    const auto dbf = make_table(dir.path(), "t.dbf", schema("KWOTA N 10 2; NAZWA C 4"), {{1234.56, "a"}});
    rt::Settings settings;
    {
        Workspace ws(settings);
        WorkArea& t = ws.use(dbf, "t");
        t.ord_create(dir / "t.cdx", "KW", "STR(KWOTA,10,2)+NAZWA");
        t.ord_create(dir / "t.cdx", "NUM", "KWOTA");
        ASSERT_TRUE(t.append_blank());
        t.put("KWOTA", rt::Value(12.5));
        t.put("NAZWA", rt::Value(std::string("b")));
    }
    {
        // The field's bytes as other programs read them.
        const auto f = DbfFile::open(dbf, DbfFile::Access::ReadOnly);
        std::string rec;
        f->read_record(1, rec);
        // Stored numbers carry a point and are right-aligned in the field's 10 bytes.
        EXPECT_EQ(rec.substr(static_cast<std::size_t>(f->field_offset(0)), 10), "   1234.56");
        f->read_record(2, rec);
        EXPECT_EQ(rec.substr(static_cast<std::size_t>(f->field_offset(0)), 10), "     12.50");
        EXPECT_EQ(f->decode(0, rec).num(), 12.5);
    }

    Workspace ws(settings);
    WorkArea& t = ws.use(dbf, "t");
    t.ord_list_add(dir / "t.cdx");
    t.ord_set_focus("KW");
    // The KW key is STR(KWOTA,10,2) followed by NAZWA, so record 2's key begins "     12.50b".
    EXPECT_TRUE(t.seek(rt::Value(std::string("     12.50b"))));
    EXPECT_EQ(t.recno(), 2u);
    t.ord_set_focus("NUM");
    EXPECT_TRUE(t.seek(rt::Value(1234.56)));
    EXPECT_EQ(t.recno(), 1u);

    const Structure s = schema("KWOTA N 10 2");
    // 1.5 + 0.25 formatted with width 10 and two decimals must give "      1.75", with a point.
    const KeyExpr literal = KeyExpr::compile("STR(KWOTA+0.25,10,2)", s, {}, text::polish_collation());
    struct Rec : RecordSource {
        const Structure* s;
        const Structure& structure() const override { return *s; }
        // Every field reads as 1.5, whatever its index.
        rt::Value field_value(int) const override { return rt::Value(1.5); }
    } r;
    r.s = &s;
    EXPECT_EQ(literal.key(r), "      1.75");
}

}  // namespace
}  // namespace qrv::table
