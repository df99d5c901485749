#include "platform/registry/regfile.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace qrv::reg {

namespace {

constexpr std::array<HKEY, 7> kRootOrder = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,   HKEY_LOCAL_MACHINE, HKEY_USERS,
                                            HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};
constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kHexWrap = 76;

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ whose data is one zero-terminated line of printable text can be written as a string;
// anything else goes out as hex(1) so that it reads back byte for byte.
bool plain_string(const RegValue& v) {
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
    for (std::size_t i = 0; i + 1 < v.data.size(); ++i)
        if (static_cast<unsigned char>(v.data[i]) < 0x20) return false;
    return true;
}

void append_hex_list(std::string& out, std::size_t line_start, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        if (i + 1 == bytes.size()) break;
        out += ',';
        if (out.size() - line_start > kHexWrap) {
            out += '\\';
            out += kEol;
            line_start = out.size();
            out += "  ";
        }
    }
}

void append_value(std::string& out, const RegValue& v) {
    const std::size_t line_start = out.size();
    if (v.name.empty())
        out += '@';
    else
        append_quoted(out, v.name);
    out += '=';
    if (plain_string(v)) {
        append_quoted(out, std::string_view(v.data).substr(0, v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += buf;
    } else {
        if (v.type == REG_BINARY) {
            out += "hex:";
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out += buf;
        }
        append_hex_list(out, line_start, v.data);
    }
    out += kEol;
}

void append_key(std::string& out, const std::string& path, const Key& key, bool root) {
    if (!root || !key.values.empty()) {
        out += '[';
        out += path;
        out += ']';
        out += kEol;
        for (const auto& v : key.values) append_value(out, v);
        out += kEol;
    }
    for (const auto& [folded, sub] : key.sub_keys) append_key(out, path + "\\" + sub->name, *sub, false);
}

// ---- reading ----

std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (continuing) {
            std::size_t first = line.find_first_not_of(" \t");
            line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
        }
        current += line;
        continuing = !current.empty() && current.back() == '\\' && current.front() != '[';
        if (continuing) {
            current.pop_back();
            continue;
        }
        lines.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// A quoted string at s[i] ('"' expected); advances i past the closing quote.
std::optional<std::string> read_quoted(std::string_view s, std::size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c == '\\') {
            if (++i >= s.size()) return std::nullopt;
            c = s[i];
        }
        out += c;
    }
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> read_hex_number(std::string_view s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    return n;
}

std::optional<std::string> read_hex_list(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skip_blanks();
    if (i == s.size()) return out;
    for (;;) {
        skip_blanks();
        if (i + 2 > s.size()) return std::nullopt;
        int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        skip_blanks();
        if (i == s.size()) return out;
        if (s[i] != ',') return std::nullopt;
        ++i;
    }
}

std::optional<RegValue> read_value(std::string_view line) {
    RegValue v;
    std::size_t i = 0;
    if (line[0] == '@') {
        i = 1;
    } else {
        auto name = read_quoted(line, i);
        if (!name) return std::nullopt;
        v.name = std::move(*name);
    }
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    std::string_view rest = line.substr(i + 1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (!rest.empty() && rest[0] == '"') {
        std::size_t j = 0;
        auto s = read_quoted(rest, j);
        if (!s || j != rest.size()) return std::nullopt;
        v.type = REG_SZ;
        v.data = std::move(*s) + '\0';
        return v;
    }
    if (rest.starts_with("dword:")) {
        auto n = read_hex_number(rest.substr(6), 8);
        if (!n) return std::nullopt;
        v.type = REG_DWORD;
        for (int k = 0; k < 4; ++k) v.data += static_cast<char>((*n >> (8 * k)) & 0xFF);
        return v;
    }
    std::string_view list;
    if (rest.starts_with("hex:")) {
        v.type = REG_BINARY;
        list = rest.substr(4);
    } else if (rest.starts_with("hex(")) {
        std::size_t close = rest.find("):");
        if (close == std::string_view::npos) return std::nullopt;
        auto t = read_hex_number(rest.substr(4, close - 4), 8);
        if (!t) return std::nullopt;
        v.type = *t;
        list = rest.substr(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = read_hex_list(list);
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
    return v;
}

Key* read_key_line(std::string_view line, Tree& tree, FILETIME when) {
    std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || line.size() < 2 || line[1] == '-') return nullptr;
    std::string_view path = line.substr(1, close - 1);
    std::size_t slash = path.find('\\');
    HKEY root = root_handle(path.substr(0, slash));
    if (root == 0) return nullptr;
    Key* key = &tree[root];
    key->name = std::string(root_name(root));
    if (key->last_write == 0) key->last_write = when;
    while (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
        slash = path.find('\\');
        std::string_view part = path.substr(0, slash);
        if (part.empty()) return nullptr;
        key = &key->add(part, when);
    }
    return key;
}

}  // namespace

std::string write_regedit4(const Tree& tree) {
    std::string out(kHeader);
    out += kEol;
    out += kEol;
    for (HKEY root : kRootOrder) {
        auto it = tree.find(root);
        if (it != tree.end()) append_key(out, std::string(root_name(root)), it->second, true);
    }
    return out;
}

bool read_regedit4(std::string_view text, Tree& tree, FILETIME when, std::size_t* unread) {
    // Editors on Windows like to put a byte-order mark in front of a file saved as UTF-8.
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    if (text.starts_with(kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());
    std::size_t skipped = 0;
    auto lines = logical_lines(text);
    std::size_t n = 0;
    while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string::npos) ++n;
    if (n == lines.size()) return false;
    std::string_view header = lines[n];
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
    if (header != kHeader) return false;
    Key* current = nullptr;
    for (++n; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == ';') continue;
        line.remove_prefix(first);
        if (line[0] == '[') {
            current = read_key_line(line, tree, when);
            if (!current) ++skipped;
            continue;
        }
        auto v = current ? read_value(line) : std::nullopt;
        if (!v) {
            ++skipped;
            continue;
        }
        if (RegValue* old = current->find_value(v->name)) {
            old->type = v->type;
            old->data = std::move(v->data);
        } else {
            current->values.push_back(std::move(*v));
        }
    }
    if (unread) *unread = skipped;
    return true;
}

}  // namespace qrv::reg
