#pragma once
// Data routines of the upgrade module that the installation flows do not call: packing with
// retries, removal of a VAT-exempt record with its VAT lines, de minimis aid, the years of a
// person's employment and the list of contractors' tax numbers.
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/date.h"
#include "platform/runtime/value.h"

namespace qrv::upgrade {

// Packs the table of the current work area; up to six attempts 0.2 s apart, failures are silent.
void PACKUJ(Session& s);

// Marks the VAT lines ("VZ" + lpp + "N" in `ptu`'s controlling order) of the current `vz` record
// with kas "T", then marks that record deleted; `vz` is selected afterwards.
void USUN_VZ(Session& s);

// De minimis aid of `amount` repaid in equal instalments of `instalment_pct` percent, with interest
// of `rate_pct` percent, discounted at the reference rate in force on `data` plus a margin: 0.04
// when `fixed_margin` is true, else the Commission's matrix at [row][column]. 0 when a guard fails.
// Damaged arguments (not a number, a flag that is not logical, a row or column off the matrix) raise
// a RuntimeError instead of reading outside the tables.
double OBLICZ_DE_MINIMIS(double amount, double instalment_pct, double rate_pct, rt::Date data,
                         const rt::Value& column, const rt::Value& row, const rt::Value& fixed_margin);

// The calendar years up to `cRok` in which the person `cLpp` of work area `pa` (tag `ppp`) has an
// employment period, ascending, each once.
std::vector<int> USTAL_ZATRUDNIENIE(Session& s, std::string_view cLpp, std::string_view cRok);

// Fills the company's "ksef_nip.dbf" with one row per contractor tax number named by six company
// tables, each row counting the records of every kind that name it, and a totals row "0000000000".
void PREPARE_KNIP(Session& s, const std::string& cFirmDir);

}  // namespace qrv::upgrade
