#pragma once
// Arithmetic of the KSeF breakdowns shared by the steps: adding a line's amounts to its rate bucket
// and cost category, clearing and filling groups of amount fields, and the classification of a
// foreign sale.
#include <initializer_list>
#include <string_view>

#include "platform/table/workspace.h"
#include "steps/ksef.h"
#include "upgrade/company_chain.h"

namespace qrv::steps {

double num(const table::WorkArea& a, std::string_view field);
void add(table::WorkArea& a, std::string_view field, double amount);
void set_zero(table::WorkArea& a, std::initializer_list<std::string_view> fields);
void set_zero(table::WorkArea& a, Block block);

// The line's net (and VAT, where the bucket has one) added to the header's bucket of its rate code;
// false when the code has no bucket.
bool add_to_rate_bucket(table::WorkArea& header, const table::WorkArea& line);
// The line's net and VAT added to the category fields of a purchase header; false for no category.
bool add_to_cost_category(table::WorkArea& header, const table::WorkArea& line);

// The fourteen rate-bucket fields of a header, VAT in złoty included.
inline constexpr std::string_view kRateBucketFields[] = {"zw",  "n23", "n8",  "n5",     "n4",    "n0",    "v23",
                                                         "v8",  "v5",  "v4",  "v23pln", "v8pln", "v5pln", "v4pln"};

// The four fields of a sale abroad: goods or services, to a buyer in the EU or elsewhere.
inline constexpr std::string_view kForeignSaleFields[] = {"wdt", "eks_usl_ue", "eks_tow", "eks_usl"};
std::string_view foreign_sale_field(bool eu, bool goods);
// The sale's whole gross in its field; the other three emptied, so one sale is never counted twice.
void put_foreign_sale(table::WorkArea& bs, bool eu, bool goods, double amount);

}  // namespace qrv::steps
