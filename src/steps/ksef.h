#pragma once
// The KSeF tables of a company (the invoices it issued and received through the national
// e-invoice system, one header per invoice with its VAT breakdown, one record per line), as data
// shared by the steps and the sample kit: files, aliases, tag lists, the seven work folders, the
// rate buckets of the breakdown, the fourteen cost categories and the field blocks that steps
// address by position.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tables/catalogue.h"
#include "platform/runtime/value.h"
#include "platform/table/structure.h"
#include "platform/table/workspace.h"

namespace qrv::steps {

struct KsefTable {
    std::string_view file;   // "ksef_bs.dbf"
    std::string_view alias;  // "" for tables the steps only replace and index
    bool memo;
    std::span<const lib::TagDef> tags;  // in INDEXON order; none for ksef_p
};

// ksef_bs, ksef_bsa, ksef_bz, ksef_bza, ksef_bzs, ksef_nip, ksef_p.
std::span<const KsefTable> ksef_tables();
// The row of a table named without extension ("ksef_bz"), or nullptr.
const KsefTable* ksef_table(std::string_view name);

// The KSeF tables with an index file as rows of the kind of the company catalogue, for the full
// re-index of a company, which deletes their index files as well.
std::span<const lib::CatalogueRow> ksef_catalogue();

// The tags of a company table: its row of the company catalogue, else of the KSeF tables; empty
// for a table in neither.
std::span<const lib::TagDef> company_tags(std::string_view name);

// The work folders of the company's e-invoice exchange, relative to the company folder, in the
// order they are emptied.
std::span<const std::string_view> ksef_folders();

// ---- rates ----

// A line's rate code: `ptu` without surrounding blanks, in upper case.
std::string rate_code(std::string_view ptu);
// The percentage for arithmetic: the leading number of the trimmed code ("23" 23, "ZW" 0).
double rate_percent(std::string_view ptu);

// The header fields a line's amounts go to in the breakdown; vat null when only the net counts.
struct RateBucket {
    const char* net;
    const char* vat;
};
// The bucket of a rate code (any case, blanks around ignored); nullptr for "OO", "" and others.
const RateBucket* rate_bucket(std::string_view ptu);

// Recomputes a line's `netto`, `vat` and `brutto` from quantity, unit price and rate: from the net
// price, or from the gross price.
void recompute_line(table::WorkArea& line, bool net_prices);
// The copies `netto_u` and `vat_u` set to `netto` and `vat`.
void copy_line_amounts(table::WorkArea& line);

// The eight settings fields of "ksef_p.dbf" and their initial values.
const table::Structure& ksef_p_settings();
const std::vector<rt::Value>& ksef_p_settings_initial();

// ---- categories ----

struct CostCategory {
    std::string_view code;  // "STS"
    const char* net;        // field of ksef_bz
    const char* vat;
    int net_pos;            // position in ksef_bz
    int vat_pos;
    const char* counter;    // field of ksef_nip
    int counter_pos;        // position in ksef_nip
};
// The fourteen categories in ksef_bz order (MAG fifth).
std::span<const CostCategory> cost_categories();
// The category of a purchase line's `dekret` (trailing blanks ignored); nullptr for none.
const CostCategory* cost_category(std::string_view dekret);
// The ksef_bs field a sales line's net goes to: "nt" for SPT, "np" for SPP, "nu" for the rest.
const char* sales_category(std::string_view dekret);

// ---- positional blocks ----

struct Block {
    int first, last;  // field positions, both included
};
inline constexpr Block kBzBreakdown{35, 48};
inline constexpr Block kBzCategoryNet{129, 142};
inline constexpr Block kBzCategoryVat{143, 156};
inline constexpr Block kBzDeductibleNet{219, 232};
inline constexpr Block kBzDeductibleVat{233, 246};
inline constexpr Block kBsBreakdownDomestic{32, 45};
inline constexpr Block kBsBreakdownOther{32, 49};
inline constexpr Block kBsBreakdownWide{32, 50};
inline constexpr int kBzDeductibleOffset = 90;  // from a category's net position

// The sum of the absolute values of the numeric fields of the block in the current record.
double block_abs_sum(const table::WorkArea& area, Block block);
// The block holds no amount (its sum below the zero threshold).
bool empty_block(const table::WorkArea& area, Block block);

// Field counts below which a structure is the old one.
inline constexpr int kBsFieldsNew = 176;
inline constexpr int kBzFieldsNew = 215;
inline constexpr int kKsefPFieldsNew = 23;

}  // namespace qrv::steps
