#pragma once
// The runtime's dynamic value: NIL, character (code page 852 bytes), numeric, date, logical,
// array, code block and object (known here by its class name only).
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/runtime/date.h"

namespace qrv::rt {

class Value;
using Array = std::vector<Value>;

struct Block {
    std::string text;  // source form, for display
};

struct Object {
    std::string class_name;
};

class Value {
public:
    enum class Type { Nil, Character, Numeric, Date, Logical, Array, Block, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(double n) : v_(n) {}
    Value(int n) : v_(static_cast<double>(n)) {}
    Value(long n) : v_(static_cast<double>(n)) {}
    Value(long long n) : v_(static_cast<double>(n)) {}
    Value(bool b) : v_(b) {}
    Value(rt::Date d) : v_(d) {}
    Value(rt::Array a) : v_(std::make_shared<rt::Array>(std::move(a))) {}
    Value(rt::Block b) : v_(std::move(b)) {}
    Value(rt::Object o) : v_(std::move(o)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    // The runtime's type letter: "U" "C" "N" "D" "L" "A" "B" "O".
    char type_letter() const;

    bool is_nil() const { return type() == Type::Nil; }
    bool is_char() const { return type() == Type::Character; }
    bool is_num() const { return type() == Type::Numeric; }
    bool is_date() const { return type() == Type::Date; }
    bool is_logical() const { return type() == Type::Logical; }
    bool is_array() const { return type() == Type::Array; }

    // Accessors throw RuntimeError (argument error) on a value of another type.
    const std::string& str() const;
    double num() const;
    rt::Date date() const;
    bool logical() const;
    const rt::Array& array() const;
    rt::Array& array();
    const std::string& class_name() const;

    // The runtime's general value-to-text conversion: characters as they are, numbers in their
    // shortest plain decimal form ("12", "0.1", "-2.5", no exponent), dates as "yyyy.mm.dd"
    // (blanks when empty), ".T." / ".F.", "NIL", "{...}" for arrays, "{||...}" for blocks, the class
    // name for objects.
    std::string to_text() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, std::string, double, rt::Date, bool, std::shared_ptr<rt::Array>, rt::Block,
                 rt::Object>
        v_;
};

}  // namespace qrv::rt
