#include "steps/breakdown.h"

namespace qrv::steps {

double num(const table::WorkArea& a, std::string_view field) { return a.value(field).num(); }

void add(table::WorkArea& a, std::string_view field, double amount) {
    a.put(field, rt::Value(num(a, field) + amount));
}

void set_zero(table::WorkArea& a, std::initializer_list<std::string_view> fields) {
    for (std::string_view f : fields) a.put(f, rt::Value(0));
}

void set_zero(table::WorkArea& a, Block block) {
    for (int pos = block.first; pos <= block.last; ++pos) a.field_put(pos, rt::Value(0));
}

bool add_to_rate_bucket(table::WorkArea& header, const table::WorkArea& line) {
    const RateBucket* b = rate_bucket(line.value("ptu").str());
    if (b == nullptr) return false;
    add(header, b->net, num(line, "netto"));
    if (b->vat != nullptr) add(header, b->vat, num(line, "vat"));
    return true;
}

bool add_to_cost_category(table::WorkArea& header, const table::WorkArea& line) {
    const CostCategory* c = cost_category(line.value("dekret").str());
    if (c == nullptr) return false;
    add(header, c->net, num(line, "netto"));
    add(header, c->vat, num(line, "vat"));
    return true;
}

std::string_view foreign_sale_field(bool eu, bool goods) {
    if (eu) return goods ? "wdt" : "eks_usl_ue";
    return goods ? "eks_tow" : "eks_usl";
}

void put_foreign_sale(table::WorkArea& bs, bool eu, bool goods, double amount) {
    const std::string_view target = foreign_sale_field(eu, goods);
    for (std::string_view f : kForeignSaleFields) bs.put(f, rt::Value(f == target ? amount : 0.0));
}

}  // namespace qrv::steps
