#include "platform/table/keyexpr.h"

#include "platform/runtime/error.h"

namespace qrv::table {

struct KeyExpr::Node {};

KeyExpr::KeyExpr() = default;
KeyExpr::KeyExpr(const KeyExpr&) = default;
KeyExpr::KeyExpr(KeyExpr&&) noexcept = default;
KeyExpr& KeyExpr::operator=(const KeyExpr&) = default;
KeyExpr& KeyExpr::operator=(KeyExpr&&) noexcept = default;
KeyExpr::~KeyExpr() = default;

KeyExpr KeyExpr::compile(std::string_view, const Structure&, const StructureResolver&, const text::CollationTable&) {
    throw rt::RuntimeError("not ready", rt::kGenUnsupported);
}
const std::string& KeyExpr::text() const { return text_; }
char KeyExpr::type() const { return type_; }
int KeyExpr::length() const { return length_; }
rt::Value KeyExpr::evaluate(const RecordSource&, const AliasResolver*) const { return {}; }
std::string KeyExpr::key(const RecordSource&, const AliasResolver*) const { return {}; }
std::string KeyExpr::encode(const rt::Value&) const { return {}; }
std::string encode_number_key(double) { return std::string(8, '\0'); }
double decode_number_key(std::string_view) { return 0; }

}  // namespace qrv::table
