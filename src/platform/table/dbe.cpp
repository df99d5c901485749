#include "platform/table/dbe.h"

#include "platform/text/codepage.h"

namespace qrv::table {
namespace {

std::string upper(std::string_view s) { return text::upper852(s); }

bool is_component(const std::string& n) {
    return n == "DBFDBE" || n == "NTXDBE" || n == "FOXDBE" || n == "CDXDBE";
}

}  // namespace

bool DbeRegistry::load(std::string_view name, bool) {
    touched_ = true;
    const std::string n = upper(name);
    if (failing_.count(n) || !is_component(n)) return false;
    loaded_.insert(n);
    return true;
}

bool DbeRegistry::build(std::string_view name, std::string_view data_engine, std::string_view order_engine) {
    touched_ = true;
    const std::string n = upper(name), d = upper(data_engine), o = upper(order_engine);
    if (failing_.count(n)) return false;
    const bool known = (n == "DBFNTX" && d == "DBFDBE" && o == "NTXDBE") ||
                       (n == "FOXCDX" && d == "FOXDBE" && o == "CDXDBE");
    if (!known || !loaded_.count(d) || !loaded_.count(o)) return false;
    loaded_.insert(n);
    return true;
}

bool DbeRegistry::set_default(std::string_view name) {
    const std::string n = upper(name);
    if ((n != "DBFNTX" && n != "FOXCDX") || !loaded_.count(n)) return false;
    default_ = n;
    return true;
}

bool DbeRegistry::loaded(std::string_view name) const { return loaded_.count(upper(name)) != 0; }

rt::Value DbeRegistry::info(int component, int setting, const rt::Value& value) {
    rt::Value& slot = info_[{component, setting}];
    rt::Value previous = slot;
    if (!value.is_nil()) slot = value;
    return previous;
}

void DbeRegistry::inject_failure(std::string_view name) { failing_.insert(upper(name)); }

}  // namespace qrv::table
