#pragma once
// A company folder for tests: every table of the company index catalogue, with fields fitting its
// key expressions and a handful of records whose order differs from key to key, and "ntx.dbf".
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/tables/catalogue.h"
#include "platform/table/structure.h"

namespace qrv::testkit::company {

// The newest structure of a catalogue row's table, as the declared schemas give it (testkit/schema):
// its key fields typed as its key expressions need them, and the table's other fields.
table::Structure catalogue_structure(const lib::CatalogueRow& row);

// Writes the table of every catalogue row (klient\klient into "klient/") and "ntx.dbf" (fields
// NAZWA C 10 and OK L; three records, the second marked deleted, every `ok` false) into the
// host folder, each table with `records` records (some of them marked deleted), made from seed.
void make_company(const std::filesystem::path& folder, int records = 6, std::uint32_t seed = 1);

}  // namespace qrv::testkit::company
