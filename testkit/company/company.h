#pragma once
// A company folder for tests: every table of the company index catalogue, with fields fitting its
// key expressions and a handful of records whose order differs from key to key, and "ntx.dbf".
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/tables/catalogue.h"
#include "platform/table/structure.h"

namespace qrv::testkit::company {

// The fields a catalogue row's keys need: arguments of dtos() are dates, that of strzero() a
// two-digit number, every other field a character field (record keys "lpp…" 10 wide, "rmc" 6,
// "mc" 2, "rok" 4, the rest 12).
table::Structure catalogue_structure(const lib::CatalogueRow& row);

// Writes the table of every catalogue row (klient\klient into "klient/") and "ntx.dbf" (fields
// NAZWA C 10 and OK L; three records, the second marked deleted, every `ok` false) into the
// host folder, each table with `records` records (some of them marked deleted), made from seed.
void make_company(const std::filesystem::path& folder, int records = 6, std::uint32_t seed = 1);

}  // namespace qrv::testkit::company
