#pragma once
// Exchange rates and VAT lines. Nothing here opens a table: the caller opens the exchange-rate
// table under the alias "eur" (controlling tag on the date) and a company's VAT lines under "ptu"
// (with the tag "lpg" in its index).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/date.h"
#include "platform/runtime/value.h"

namespace qrv::lib {

// A rate as stored, and the number of currency units it is quoted for (1, 100 or 10000).
struct Kurs {
    double rate = 0;
    double units = 1;
    bool operator==(const Kurs&) const = default;
};

// The rate of a currency on a day (the empty date: the latest day of the table); {1, 1} for the
// złoty and for no currency; nullopt when "eur" is not open, has no field for the currency, or no
// record of exactly that day (or none at all). A record whose rate for the currency is 0 or blank
// holds no rate: its day counts as a day without a record, and the latest day is the latest one
// whose record holds a rate. `folder` is accepted and unused.
std::optional<Kurs> WEZ_KURS(Session& s, rt::Date day, std::string_view currency, std::string_view folder = {});

// The rate of a foreign currency (its code in upper case) in the current record of the open
// exchange-rate table; nullopt when the table has no field for it, is at its end, or the record's
// rate is 0 or blank (no rate).
std::optional<Kurs> rate_in_record(const table::WorkArea& eur, std::string_view code);

// One VAT line of a document: {document key, lpp, p1, Kn, Kb, Kv, p2}.
struct VatLine {
    std::string doc_key, lpp, p1;
    double Kn = 0, Kb = 0, Kv = 0;
    std::string p2;
};

// The lines of one document (key: ten characters, or a number written as ten digits) of a kind,
// in index order; removed lines and lines without a rate code are left out.
std::vector<VatLine> WEZ_STAWKI(Session& s, const rt::Value& doc_key, std::string_view kind, std::string_view kor = "N");

// Net, gross and VAT of one rate code.
struct VatTotals {
    double net = 0, gross = 0, vat = 0;
};

// Sums over the lines whose code is in the VAT rate table: {net, gross, VAT, net at a numeric rate,
// net "ZW", net "NP"/"OO"}; added also into the breakdown's row of each code when one is given.
std::array<double, 6> SUMUJ_STAWKI(const std::vector<VatLine>& lines, std::array<VatTotals, 12>* breakdown = nullptr);

// The row (1..12) of the VAT rate table whose code equals `code` exactly; 0 when none does.
int KTORY_PTU(std::string_view code);
// The VAT rate table: rate code and second code of each row.
const std::array<std::array<std::string_view, 2>, 12>& vat_rate_table();

// Seeks the key in the current work area's controlling order (NIL is never sought; "" is sought
// as " "); the further arguments go to the seek unchanged.
bool VQX_SIK(Session& s, const rt::Value& key, std::optional<bool> soft = std::nullopt, bool last = false);

}  // namespace qrv::lib
