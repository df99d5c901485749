#include "lib/registry/var2bin.h"

#include <bit>
#include <cstdint>

namespace qrv {

namespace {

// One tag byte per value: U nil, C text, N number, D date, L logical, A array, O object (its class);
// texts and arrays carry a 32-bit little-endian length, numbers the 8 bytes of the double.
constexpr int kMaxDepth = 64;

void put_u32(std::string& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

bool put_text(std::string& out, char tag, std::string_view s) {
    if (s.size() > UINT32_MAX) return false;
    out += tag;
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
    return true;
}

bool put(std::string& out, const rt::Value& v, int depth) {
    if (depth > kMaxDepth) return false;
    switch (v.type()) {
        case rt::Value::Type::Nil: out += 'U'; return true;
        case rt::Value::Type::Character: return put_text(out, 'C', v.str());
        case rt::Value::Type::Numeric: {
            out += 'N';
            auto bits = std::bit_cast<std::uint64_t>(v.num());
            for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
            return true;
        }
        case rt::Value::Type::Date: out += 'D'; out += v.date().dtos(); return true;
        case rt::Value::Type::Logical: out += 'L'; out += v.logical() ? '\1' : '\0'; return true;
        case rt::Value::Type::Array: {
            const auto& a = v.array();
            if (a.size() > UINT32_MAX) return false;
            out += 'A';
            put_u32(out, static_cast<std::uint32_t>(a.size()));
            for (const auto& e : a)
                if (!put(out, e, depth + 1)) return false;
            return true;
        }
        case rt::Value::Type::Block: return false;  // a block's code cannot be carried
        case rt::Value::Type::Object: return put_text(out, 'O', v.class_name());
    }
    return false;
}

class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    bool at_end() const { return pos_ == b_.size(); }

    std::optional<rt::Value> value(int depth) {
        if (depth > kMaxDepth || pos_ >= b_.size()) return std::nullopt;
        switch (b_[pos_++]) {
            case 'U': return rt::Value();
            case 'C': {
                auto s = text();
                if (!s) return std::nullopt;
                return rt::Value(std::string(*s));
            }
            case 'N': {
                auto raw = take(8);
                if (!raw) return std::nullopt;
                std::uint64_t bits = 0;
                for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>((*raw)[static_cast<std::size_t>(i)]);
                return rt::Value(std::bit_cast<double>(bits));
            }
            case 'D': {
                auto raw = take(8);
                if (!raw) return std::nullopt;
                return rt::Value(rt::Date::from_dtos(*raw));
            }
            case 'L': {
                auto raw = take(1);
                if (!raw || static_cast<unsigned char>((*raw)[0]) > 1) return std::nullopt;
                return rt::Value((*raw)[0] == '\1');
            }
            case 'A': {
                auto n = u32();
                // Every element takes at least one byte: a count beyond the bytes left is damage.
                if (!n || *n > b_.size() - pos_) return std::nullopt;
                rt::Array a;
                a.reserve(*n);
                for (std::uint32_t i = 0; i < *n; ++i) {
                    auto e = value(depth + 1);
                    if (!e) return std::nullopt;
                    a.push_back(std::move(*e));
                }
                return rt::Value(std::move(a));
            }
            case 'O': {
                auto s = text();
                if (!s) return std::nullopt;
                return rt::Value(rt::Object{std::string(*s)});
            }
            default: return std::nullopt;
        }
    }

private:
    std::optional<std::string_view> take(std::size_t n) {
        if (n > b_.size() - pos_) return std::nullopt;
        auto s = b_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    std::optional<std::uint32_t> u32() {
        auto raw = take(4);
        if (!raw) return std::nullopt;
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>((*raw)[static_cast<std::size_t>(i)]);
        return n;
    }
    std::optional<std::string_view> text() {
        auto n = u32();
        if (!n) return std::nullopt;
        return take(*n);
    }

    std::string_view b_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> VAR2BIN(const rt::Value& value) {
    std::string out;
    if (!put(out, value, 0)) return std::nullopt;
    return out;
}

rt::Value BIN2VAR(std::string_view bytes) {
    Reader r(bytes);
    auto v = r.value(0);
    if (!v || !r.at_end()) return {};
    return *v;
}

}  // namespace qrv
