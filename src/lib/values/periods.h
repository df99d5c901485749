#pragma once
// Month arithmetic on period codes (YYYYMM), month boundaries, and dates typed as digits.
// `roczek` is the year of the books (four digits as text): it gives the year of a month named by
// its number alone, and the last year (roczek + 3) that a typed date may have.
#include <string>
#include <string_view>

#include "platform/runtime/date.h"
#include "platform/runtime/value.h"

namespace qrv::lib {

// The period code n months later (n may be negative).
std::string PLUS_RMC(std::string_view rmc, double n = 1);
// The last day of a period.
rt::Date R_LAST_DAY(std::string_view rmc);
// A month given as a date, a text (YYYYMMDD, a period code, two characters read as a number) or
// a month number of roczek: the date of its last / first day, or the empty date.
rt::Date LAST_DAY(const rt::Value& month, std::string_view roczek);
rt::Date FIRST_DAY(const rt::Value& month, std::string_view roczek);
// The number of days of the month LAST_DAY names; 0 when it names none.
int MAXDAY(const rt::Value& month, std::string_view roczek);
// The period code of a date; six blanks for the empty date.
std::string D_TORMC(rt::Date d);
// A date unchanged; an eight-character text read as YYYYMMDD or else DDMMYYYY; otherwise the
// empty date. A value of another type is a run-time error.
rt::Date IS_DATA(const rt::Value& x, std::string_view roczek);
// A date typed with or without separators (6, 7 or 8 digits); the empty date when not recognised.
rt::Date NAPIS_TO_D(std::string_view text, std::string_view roczek);

}  // namespace qrv::lib
