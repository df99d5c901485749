/*
 * Checks the text ERR_PIS builds from a RuntimeError. The text is a run of ';'-separated "label :
 * value" entries: the arguments first, then each error member in a fixed order, ending with 78
 * dashes. members_after_args rebuilds the part after the arguments from the error's own fields, so
 * the argument cases compare only the part they vary.
 */
#include "upgrade/err_pis.h"

#include <gtest/gtest.h>

#include <string>

namespace qrv::upgrade {
namespace {

// Each value goes through rt::Value::to_text, so flags show as ".T."/".F." and numbers as text,
// matching the literal expected in the first test.
std::string members_after_args(const rt::RuntimeError& e) {
    return ";canDefault        : " + rt::Value(e.canDefault).to_text() +
           ";canSubstitute     : " + rt::Value(e.canSubstitute).to_text() + ";description       : " + e.description +
           ";filename          : " + e.filename + ";cargo             : " + e.cargo.to_text() +
           ";genCode           : " + rt::Value(e.genCode).to_text() + ";operation         : " + e.operation +
           ";osCode            : " + rt::Value(e.osCode).to_text() +
           ";severity          : " + rt::Value(e.severity).to_text() +
           ";subCode           : " + rt::Value(e.subCode).to_text() + ";subSystem         : " + e.subSystem + ";" +
           std::string(78, '-') + ";";
}

TEST(ErrPis, WholeTextOfAnErrorWithoutArguments) {
    // Only osCode, subCode and canDefault are set by hand; the expected literal relies on the
    // defaults for the rest, such as severity 2, subsystem BASE and cargo NIL.
    rt::RuntimeError e("Nie ma pliku", rt::kGenOpen, "C:\\B\\firma1\\ks_dok.dbf", "DBUSEAREA");
    e.osCode = 2;
    e.subCode = 1001;
    e.canDefault = true;
    EXPECT_EQ(ERR_PIS(e), ";Argumenty         :  NIL;canDefault        : .T.;canSubstitute     : .F."
                          ";description       : Nie ma pliku;filename          : C:\\B\\firma1\\ks_dok.dbf"
                          ";cargo             : NIL;genCode           : 21;operation         : DBUSEAREA"
                          ";osCode            : 2;severity          : 2;subCode           : 1001"
                          ";subSystem         : BASE;" +
                              std::string(78, '-') + ";");
}

TEST(ErrPis, ArgumentsOnePerLineWithTwoPlaceIndex) {
    struct Case {
        const char* label;
        rt::Array args;
        std::string lines;  // what follows the label "Argumenty         : "
    };
    rt::Array eleven(11, rt::Value(true));
    std::string eleven_lines;
    // The index is padded to two places: "( 9)", then "(10)" and "(11)".
    for (int i = 1; i <= 11; ++i) eleven_lines += (i < 10 ? ";( " : ";(") + std::to_string(i) + ") typ=L: .T.";
    const Case cases[] = {
        {"text and number", {rt::Value("abc"), rt::Value(12.5)}, ";( 1) typ=C: abc;( 2) typ=N: 12.5"},
        {"object, NIL, date",
         {rt::Value(rt::Object{"XbpDialog"}), rt::Value(), rt::Value(rt::Date::from_ymd(2026, 1, 31))},
         ";( 1) typ=O: XbpDialog;( 2) typ=U: NIL;( 3) typ=D: 2026.01.31"},
        {"empty array", {}, ""},
        {"eleven", eleven, eleven_lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rt::RuntimeError e("x");
        e.args = rt::Value(c.args);
        EXPECT_EQ(ERR_PIS(e), ";Argumenty         : " + c.lines + members_after_args(e));
    }
}

}  // namespace
}  // namespace qrv::upgrade
