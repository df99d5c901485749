#pragma once
// Working days by the Polish calendar: not Saturday or Sunday, not a fixed public holiday, not
// Easter Sunday nor the 1st, 49th or 60th day after it.
#include <optional>
#include <string_view>

#include "platform/runtime/date.h"
#include "platform/runtime/value.h"

namespace qrv::lib {

// Easter Sunday by Gauss's rule with the constants of 1900..2099.
rt::Date easter_sunday(int year);

// False for a weekend day or a holiday (and for the empty date, which is no day at all).
bool OK_DAY(rt::Date d);

// The due date on `day` of a period (a date, whose own day is used; a period code YYYYMM; or a
// month number of roczek), moved past weekends and holidays: forwards, or backwards when asked
// (the original moves backwards whenever a third argument is passed, whatever its value).
// A day that does not exist in the month gives the empty date. A missing day with a period that
// is not a date is a run-time error.
rt::Date RMC_TERMIN(const rt::Value& period, std::optional<double> day, bool backwards, std::string_view roczek);

}  // namespace qrv::lib
