#include "platform/runtime/value.h"

#include <charconv>
#include <cmath>

#include "platform/runtime/error.h"

namespace qrv::rt {

namespace {
[[noreturn]] void wrong_type(const char* wanted) {
    throw RuntimeError(std::string("Argument error: ") + wanted + " expected", kGenArgument);
}
}  // namespace

char Value::type_letter() const {
    switch (type()) {
        case Type::Nil: return 'U';
        case Type::Character: return 'C';
        case Type::Numeric: return 'N';
        case Type::Date: return 'D';
        case Type::Logical: return 'L';
        case Type::Array: return 'A';
        case Type::Block: return 'B';
        case Type::Object: return 'O';
    }
    return 'U';
}

const std::string& Value::str() const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    wrong_type("character");
}
double Value::num() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    wrong_type("numeric");
}
Date Value::date() const {
    if (auto p = std::get_if<Date>(&v_)) return *p;
    wrong_type("date");
}
bool Value::logical() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    wrong_type("logical");
}
const Array& Value::array() const {
    if (auto p = std::get_if<std::shared_ptr<Array>>(&v_)) return **p;
    wrong_type("array");
}
Array& Value::array() {
    if (auto p = std::get_if<std::shared_ptr<Array>>(&v_)) return **p;
    wrong_type("array");
}
const std::string& Value::class_name() const {
    if (auto p = std::get_if<Object>(&v_)) return p->class_name;
    wrong_type("object");
}

std::string Value::to_text() const {
    switch (type()) {
        case Type::Nil: return "NIL";
        case Type::Character: return str();
        case Type::Numeric: {
            char buf[64];
            // Plain decimals, never an exponent: the shortest digits that read back as the same
            // number. Beyond 1e40 (no amount of this system comes near) the exponent form is used.
            double n = num() == 0 ? 0.0 : num();  // no "-0"
            auto r = std::abs(n) < 1e40 ? std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed)
                                        : std::to_chars(buf, buf + sizeof buf, n);
            return std::string(buf, r.ptr);
        }
        case Type::Date: return DateFormat{"yyyy.mm.dd"}.format(date());
        case Type::Logical: return logical() ? ".T." : ".F.";
        case Type::Array: return "{...}";
        case Type::Block: return "{||...}";
        case Type::Object: return class_name();
    }
    return {};
}

bool operator==(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    if (a.is_array()) return a.array() == b.array();
    if (a.type() == Value::Type::Block) return std::get<Block>(a.v_).text == std::get<Block>(b.v_).text;
    if (a.type() == Value::Type::Object) return a.class_name() == b.class_name();
    return a.v_ == b.v_;
}

}  // namespace qrv::rt
