/*
 * Compiles an index key expression into a typed tree and turns records into sort keys. A
 * recursive-descent Parser checks names and types against the table's structure, with `others`
 * resolving alias->field names, and gives each node a result type (C, N or D) and a width. compile
 * then marks whether the tree reads aliases and whether every field can be read from the record's
 * bytes, and flattens plain character keys into pieces. key() tries the pieces, then the
 * DirectEvaluator over raw bytes, then the Value-based Evaluator; numbers and dates become 8-byte
 * keys whose byte order is their numeric order.
 */
#include "platform/table/keyexpr.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/text/codepage.h"

namespace qrv::table {

namespace {

enum class Op { Field, Number, String, Concat, Add, Dtos, Str, Strzero, Upper, Left, Descend };

// Compile and evaluation errors are thrown from here, carrying the whole expression text as the
// operation and DBCMD as the subsystem.
[[noreturn]] void fail(const std::string& what, int code, std::string_view text) {
    rt::RuntimeError e(what, code);
    e.operation = std::string(text);
    e.subSystem = "DBCMD";
    throw e;
}

// Maps with std::toupper, not the code page's upper852 that UPPER keys use, so names match
// regardless of case only for letters toupper changes.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The 0-based index of the first field whose name equals `name` in any case, or -1. Both sides are
// upper-cased on every call, so this serves compiling and the fallback reads, not the fast paths.
int find_field(const Structure& s, std::string_view name) {
    const std::string up = ascii_upper(name);
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_upper(s[i].name) == up) return static_cast<int>(i);
    return -1;
}

// Only `a` is mapped: `upper` must already be upper case, as every Node::name is after ident.
bool same_name(std::string_view a, std::string_view upper) {
    if (a == upper) return true;  // names as a table stores them: no case to map
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(upper[i])) return false;
    return true;
}

// Field types that compile to an 'N' node; I, B and Y are left out of direct_node's list, so keys
// over them take the Evaluator.
bool is_numeric_type(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'B' || t == 'Y'; }

}  // namespace

// `type`, `len` and `dec` describe the node's result, while `ftype` and `flen` keep the field as
// it was at compile time, so that later reads can tell whether a record's structure still matches.
struct KeyExpr::Node {
    Op op = Op::Number;
    char type = 'C';   // C N D
    int len = 0;       // character width; for numbers the STR default width
    int dec = 0;       // for numbers the STR default decimals
    std::string name;  // field name (upper case)
    std::string alias; // upper case, empty for the own table
    int field = -1;    // position in the own structure
    char ftype = 0;    // the field's type and width as compiled
    int flen = 0;
    double number = 0;
    std::string str;
    std::vector<std::shared_ptr<const Node>> args;
};

namespace {

using NodeP = std::shared_ptr<const KeyExpr::Node>;
using Node = KeyExpr::Node;

// Recursive descent with p_ as the cursor: an expr is terms joined by '+', and a term is a
// parenthesised expr, a quoted string, a number, a function call or a field name, optionally with
// an alias. Whitespace is skipped before each token.
class Parser {
public:
    Parser(std::string_view text, const Structure& s, const StructureResolver& others)
        : t_(text), s_(s), others_(others) {}

    // Text left after a complete expression, such as a second operand without '+', is a syntax
    // error.
    NodeP parse() {
        NodeP n = expr();
        skip();
        if (p_ != t_.size()) syntax();
        return n;
    }

private:
    [[noreturn]] void syntax() { fail("Syntax error in key expression", rt::kGenSyntax, t_); }

    void skip() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    bool accept(char c) {
        skip();
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!accept(c)) syntax();
    }
    // Letters, digits and underscores, not starting with a digit, upper-cased so that later
    // compares against Node::name need to map only one side.
    std::string ident() {
        skip();
        const std::size_t b = p_;
        while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_')) ++p_;
        if (b == p_ || std::isdigit(static_cast<unsigned char>(t_[b]))) syntax();
        return ascii_upper(t_.substr(b, p_ - b));
    }

    // Left-associative, so A+B+C is (A+B)+C. The operand types pick the node: with NAME C10 and
    // CITY C15, NAME+CITY is a Concat 25 wide. N+N keeps the larger width and decimals, and a date
    // with a number in either order gives a date. Anything else, such as C+N, is rejected.
    NodeP expr() {
        NodeP left = term();
        while (accept('+')) {
            NodeP right = term();
            auto n = std::make_shared<Node>();
            if (left->type == 'C' && right->type == 'C') {
                n->op = Op::Concat;
                n->type = 'C';
                n->len = left->len + right->len;
            } else if (left->type == 'N' && right->type == 'N') {
                n->op = Op::Add;
                n->type = 'N';
                n->len = std::max(left->len, right->len);
                n->dec = std::max(left->dec, right->dec);
            } else if ((left->type == 'D' && right->type == 'N') || (left->type == 'N' && right->type == 'D')) {
                n->op = Op::Add;
                n->type = 'D';
            } else {
                fail("Argument error: +", rt::kGenSyntax, t_);
            }
            n->args = {left, right};
            left = n;
        }
        return left;
    }

    // Width and count arguments must be a plain numeric literal from 0 to 1000 (parentheses are
    // allowed, since they return the inner node). 5.7 is cut to 5.
    int int_literal() {
        NodeP n = term();
        if (n->op != Op::Number || n->number < 0 || n->number > 1000) syntax();
        return static_cast<int>(n->number);
    }

    NodeP term() {
        skip();
        if (p_ >= t_.size()) syntax();
        const char c = t_[p_];
        if (c == '(') {
            ++p_;
            NodeP n = expr();
            expect(')');
            return n;
        }
        // Either quote kind, ended by the next quote of the same kind. There is no escape, so a
        // string cannot contain its own delimiter.
        if (c == '"' || c == '\'') {
            const std::size_t end = t_.find(c, p_ + 1);
            if (end == std::string_view::npos) syntax();
            auto n = std::make_shared<Node>();
            n->op = Op::String;
            n->str = std::string(t_.substr(p_ + 1, end - p_ - 1));
            n->len = static_cast<int>(n->str.size());
            p_ = end + 1;
            return n;
        }
        // Digits with at most one '.'. dec counts the digits after the point, so 12.50 gives 12.5
        // with dec 2, and "5." gives dec 0. The len of 10 is the width a literal brings into N+N
        // and DESCEND.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            const std::size_t b = p_;
            int dec = -1;
            while (p_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.')) {
                if (t_[p_] == '.') {
                    if (dec >= 0) syntax();
                    dec = 0;
                } else if (dec >= 0) {
                    ++dec;
                }
                ++p_;
            }
            const std::string digits(t_.substr(b, p_ - b));
            if (digits == ".") syntax();
            auto n = std::make_shared<Node>();
            n->op = Op::Number;
            n->type = 'N';
            n->number = rt::parse_number(digits);
            n->len = 10;
            n->dec = dec < 0 ? 0 : dec;
            return n;
        }
        // A name followed by '(' is a function; otherwise it is a field, optionally written
        // alias->field. FIELD-> and _FIELD-> name the own table, so the alias stays empty.
        std::string name = ident();
        if (accept('(')) return call(name);
        std::string alias;
        skip();
        if (t_.substr(p_, 2) == "->") {
            p_ += 2;
            alias = name == "FIELD" || name == "_FIELD" ? std::string() : name;
            name = ident();
        }
        return field(alias, name);
    }

    // An alias the resolver does not know, or any alias when there is no resolver, falls back to
    // the own structure. n->field keeps an index only when the field was found in the own
    // structure; otherwise it is -1, and the field is found by name at evaluation.
    NodeP field(const std::string& alias, const std::string& name) {
        const Structure* s = &s_;
        if (!alias.empty() && others_) {
            if (const Structure* o = others_(alias)) s = o;
        }
        const int i = find_field(*s, name);
        if (i < 0) fail("Field not found: " + name, rt::kGenNoField, t_);
        const FieldDef& f = (*s)[static_cast<std::size_t>(i)];
        auto n = std::make_shared<Node>();
        n->op = Op::Field;
        n->name = name;
        n->alias = alias;
        n->field = s == &s_ ? i : -1;
        n->ftype = f.type;
        n->flen = f.len;
        // Only character, numeric and date fields can be keys; logical, memo and other types are
        // refused at compile time.
        if (f.type == 'C') {
            n->type = 'C';
            n->len = f.len;
        } else if (is_numeric_type(f.type)) {
            n->type = 'N';
            n->len = f.len;
            n->dec = f.dec;
        } else if (f.type == 'D') {
            n->type = 'D';
        } else {
            fail("Field type cannot be a key: " + name, rt::kGenArgument, t_);
        }
        return n;
    }

    // The first argument is parsed before the name is checked, so an unknown function may fail
    // inside its argument first.
    NodeP call(const std::string& fn) {
        auto n = std::make_shared<Node>();
        NodeP a = expr();
        n->args.push_back(a);
        if (fn == "DTOS") {
            if (a->type != 'D') fail("Argument error: DTOS", rt::kGenSyntax, t_);
            n->op = Op::Dtos;
            n->type = 'C';
            n->len = 8;
        } else if (fn == "STR" || fn == "STRZERO") {
            if (a->type != 'N') fail("Argument error: " + fn, rt::kGenSyntax, t_);
            n->op = fn == "STR" ? Op::Str : Op::Strzero;
            n->type = 'C';
            n->len = a->op == Op::Field ? a->len : 10;
            n->dec = a->op == Op::Field ? a->dec : 0;
            if (accept(',')) {
                n->len = int_literal();
                n->dec = 0;
                if (accept(',')) n->dec = int_literal();
            }
            if (n->len < 1) syntax();
        } else if (fn == "UPPER") {
            if (a->type != 'C') fail("Argument error: UPPER", rt::kGenSyntax, t_);
            n->op = Op::Upper;
            n->type = 'C';
            n->len = a->len;
        } else if (fn == "LEFT") {
            if (a->type != 'C') fail("Argument error: LEFT", rt::kGenSyntax, t_);
            expect(',');
            n->op = Op::Left;
            n->type = 'C';
            n->len = std::min(int_literal(), a->len);
        } else if (fn == "DESCEND") {
            n->op = Op::Descend;
            n->type = a->type == 'C' ? 'C' : 'N';
            n->len = a->len;
            n->dec = a->dec;
        } else {
            fail("Unknown function in key expression: " + fn, rt::kGenSyntax, t_);
        }
        expect(')');
        return n;
    }

    std::string_view t_;
    const Structure& s_;
    const StructureResolver& others_;
    std::size_t p_ = 0;
};

// The byte whose collation weight mirrors that of b, so DESCEND reverses the collation order.
std::array<unsigned char, 256> mirror_table(const text::CollationTable& w) {
    // inv maps each weight back to its byte; when weights repeat, the last byte wins. Each byte
    // then maps to the byte whose weight is 255 minus its own: with the identity table, byte 10
    // maps to byte 245.
    std::array<int, 256> inv;
    inv.fill(-1);
    for (int b = 0; b < 256; ++b) inv[w[b]] = b;
    std::array<unsigned char, 256> m{};
    for (int b = 0; b < 256; ++b) {
        const int target = inv[255 - w[b]];
        // A table that is not a permutation falls back to the plain complement.
        m[b] = static_cast<unsigned char>(target < 0 ? 255 - b : target);
    }
    return m;
}

// Walks the tree and gives a Value per node, for keys the byte paths cannot build and for
// evaluate(). `text` is only the expression used in error messages.
struct Evaluator {
    const RecordSource& rec;
    const AliasResolver* aliases;
    const std::array<unsigned char, 256>& mirror;
    std::string_view text;

    // An aliased field is read from that alias's current record and looked up by name each time;
    // without a resolver, or for an alias it does not know, the own record is read. In the own
    // record the compiled index is used while the name there still matches; otherwise the name is
    // looked up again.
    rt::Value field(const Node& n) const {
        if (!n.alias.empty() && aliases && *aliases) {
            if (const RecordSource* other = (*aliases)(n.alias)) {
                const int i = find_field(other->structure(), n.name);
                if (i < 0) fail("Field not found: " + n.name, rt::kGenNoField, text);
                return other->field_value(i);
            }
        }
        int i = n.field;
        if (i < 0 || i >= static_cast<int>(rec.structure().size()) ||
            !same_name(rec.structure()[static_cast<std::size_t>(i)].name, n.name))
            i = find_field(rec.structure(), n.name);
        if (i < 0) fail("Field not found: " + n.name, rt::kGenNoField, text);
        return rec.field_value(i);
    }

    // A date counts as its day number and anything not numeric as 0, so Add, Str and Descend
    // return a number whatever value they are given.
    static double number_of(const rt::Value& v) {
        if (v.is_date()) return static_cast<double>(v.date().day_number());
        return v.is_num() ? v.num() : 0.0;
    }
    static std::string string_of(const rt::Value& v) { return v.is_char() ? v.str() : std::string(); }

    rt::Value eval(const Node& n) const {
        switch (n.op) {
            case Op::Field: {
                rt::Value v = field(n);
                // A foreign or half-filled record may give another type; keep the key's type.
                if (n.type == 'C' && !v.is_char()) return std::string(static_cast<std::size_t>(n.len), ' ');
                if (n.type == 'N' && !v.is_num()) return 0.0;
                if (n.type == 'D' && !v.is_date()) return rt::Date();
                return v;
            }
            case Op::Number:
                return n.number;
            case Op::String:
                return n.str;
            case Op::Concat:
                return string_of(eval(*n.args[0])) + string_of(eval(*n.args[1]));
            // For a date result the number of days is cut toward zero, so a date plus 1.9 moves
            // one day. An empty date stays empty whatever is added.
            case Op::Add: {
                const rt::Value a = eval(*n.args[0]);
                const rt::Value b = eval(*n.args[1]);
                if (n.type == 'N') return number_of(a) + number_of(b);
                const rt::Date d = a.is_date() ? a.date() : b.date();
                if (d.empty()) return d;
                return d + static_cast<std::int64_t>(a.is_date() ? number_of(b) : number_of(a));
            }
            // A value that is not a date gives eight spaces, the width DTOS was compiled with.
            case Op::Dtos: {
                const rt::Value a = eval(*n.args[0]);
                return a.is_date() ? a.date().dtos() : std::string(8, ' ');
            }
            case Op::Str:
                return rt::STR(number_of(eval(*n.args[0])), n.len, n.dec);
            case Op::Strzero:
                return rt::STRZERO(number_of(eval(*n.args[0])), n.len, n.dec);
            case Op::Upper:
                return text::upper852(string_of(eval(*n.args[0])));
            case Op::Left: {
                std::string s = string_of(eval(*n.args[0]));
                if (s.size() > static_cast<std::size_t>(n.len)) s.resize(static_cast<std::size_t>(n.len));
                return s;
            }
            // Numbers, and dates as day numbers, are negated. For characters, each byte is
            // replaced by its mirror, which reverses the collation order.
            case Op::Descend: {
                const rt::Value a = eval(*n.args[0]);
                if (n.type == 'N') return -number_of(a);
                std::string s = string_of(a);
                for (char& c : s) c = static_cast<char>(mirror[static_cast<unsigned char>(c)]);
                return s;
            }
        }
        return {};
    }
};

// Whether a field is named with an alias, and so read from that alias's current record.
bool aliased_node(const Node& n) {
    // True when any field leaf carries an alias. Such keys depend on other tables' current
    // records, and compile never lets them take the byte paths.
    if (n.op == Op::Field) return !n.alias.empty();
    return std::any_of(n.args.begin(), n.args.end(), [](const auto& a) { return aliased_node(*a); });
}

// Whether every field is of the compiled structure and of a type whose bytes give its value without
// the table (no memo, no binary forms).
bool direct_node(const Node& n) {
    // n.field >= 0 marks a field of the compiled structure. Only C, N, F and D fields are read
    // from raw bytes; any other type sends the key to the Evaluator.
    if (n.op == Op::Field) return n.field >= 0 && (n.ftype == 'C' || n.ftype == 'N' || n.ftype == 'F' || n.ftype == 'D');
    return std::all_of(n.args.begin(), n.args.end(), [](const auto& a) { return direct_node(*a); });
}

// Whether the field a node names is where it was compiled in the record's structure.
bool field_in_place(const Node& n, const Structure& s) {
    // A field of -1 converts to the largest size_t and fails the size test. Type, width and name
    // must all match what was compiled, so a different field at that index is never read by its
    // offset.
    const auto i = static_cast<std::size_t>(n.field);
    return i < s.size() && s[i].type == n.ftype && s[i].len == n.flen && same_name(s[i].name, n.name);
}

// DTOS of a stored date field's eight bytes: a valid date is its own DTOS; anything else is the
// empty date's.
void append_stored_dtos(std::string_view stored, std::string& out) {
    // A stored value that from_dtos reads as the empty date gives eight spaces; any other value is
    // copied as stored, since it is already DTOS digits.
    if (rt::Date::from_dtos(stored).empty())
        out.append(8, ' ');
    else
        out.append(stored);
}

// Where the fields of n lie in rec's records, by field index; false when one is not where it was
// compiled.
bool check_places(const Node& n, const RecordSource& rec, std::vector<int>& places) {
    // places is indexed by field number and sized to the record's structure by the caller. Each
    // own field's byte offset is filled in; a field out of place or with a negative offset makes
    // all_of stop with false.
    if (n.op == Op::Field) {
        if (!field_in_place(n, rec.structure())) return false;
        places[static_cast<std::size_t>(n.field)] = rec.field_offset(n.field);
        return places[static_cast<std::size_t>(n.field)] >= 0;
    }
    return std::all_of(n.args.begin(), n.args.end(), [&](const auto& a) { return check_places(*a, rec, places); });
}

// The tree evaluator's results, taken from the record's bytes as DbfFile::decode reads them,
// without a value per node. Character results are appended to one buffer. A field whose place
// in the record is not the one compiled (another structure) stops it: `ok` false, and the caller
// evaluates the tree instead.
struct DirectEvaluator {
    // ok only goes from true to false. After a failure the methods still return placeholders, and
    // the caller discards what they built.
    const RecordSource& rec;
    std::string_view bytes;
    const std::array<unsigned char, 256>& mirror;
    // The fields' places, checked once for every record of one structure (nullptr: checked here).
    const int* places = nullptr;
    bool ok = true;

    // With places given, each field's name and type are taken as already checked; only the bounds
    // are tested against this record's bytes, so a short record fails instead of being read past
    // its end.
    std::string_view raw(const Node& n) {
        int at;
        if (places) {
            at = places[n.field];
        } else {
            if (!field_in_place(n, rec.structure())) {
                ok = false;
                return {};
            }
            at = rec.field_offset(n.field);
        }
        if (at < 0 || static_cast<std::size_t>(at) + static_cast<std::size_t>(n.flen) > bytes.size()) {
            ok = false;
            return {};
        }
        return bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n.flen));
    }

    // Numeric fields are stored as text and parsed here. Any node kind not handled here sets ok
    // false.
    double number(const Node& n) {
        switch (n.op) {
            case Op::Field:
                return rt::parse_number(raw(n));
            case Op::Number:
                return n.number;
            case Op::Add:
                return number(*n.args[0]) + number(*n.args[1]);
            case Op::Descend: {
                const Node& a = *n.args[0];
                return -(a.type == 'D' ? static_cast<double>(date(a).day_number()) : number(a));
            }
            default:
                ok = false;
                return 0;
        }
    }

    // Date fields are stored as eight DTOS digits. Add works as in the Evaluator: the days are cut
    // toward zero, and an empty date is left empty.
    rt::Date date(const Node& n) {
        switch (n.op) {
            case Op::Field:
                return rt::Date::from_dtos(raw(n));
            case Op::Add: {
                const Node& a = *n.args[0];
                const Node& b = *n.args[1];
                const rt::Date d = a.type == 'D' ? date(a) : date(b);
                const double days = a.type == 'D' ? number(b) : number(a);
                if (d.empty()) return d;
                return d + static_cast<std::int64_t>(days);
            }
            default:
                ok = false;
                return {};
        }
    }

    // Appends to out instead of building strings, so Upper, Left and Descend change in place only
    // the tail their argument appended, from `from` on.
    void chars(const Node& n, std::string& out) {
        switch (n.op) {
            case Op::Field: {
                out.append(raw(n));
                return;
            }
            case Op::String:
                out.append(n.str);
                return;
            case Op::Concat:
                chars(*n.args[0], out);
                chars(*n.args[1], out);
                return;
            // A field's stored bytes are already in DTOS form and are copied after the validity
            // check; a date computed by Add is formatted.
            case Op::Dtos: {
                const Node& a = *n.args[0];
                if (a.op == Op::Field) {
                    const std::string_view r = raw(a);
                    if (!ok) return;
                    append_stored_dtos(r, out);
                    return;
                }
                out.append(date(a).dtos());
                return;
            }
            case Op::Str:
                out.append(rt::STR(number(*n.args[0]), n.len, n.dec));
                return;
            case Op::Strzero:
                out.append(rt::STRZERO(number(*n.args[0]), n.len, n.dec));
                return;
            case Op::Upper: {
                const std::size_t from = out.size();
                chars(*n.args[0], out);
                text::upper852_in_place(out.data() + from, out.size() - from);
                return;
            }
            case Op::Left: {
                const std::size_t from = out.size();
                chars(*n.args[0], out);
                if (out.size() - from > static_cast<std::size_t>(n.len)) out.resize(from + static_cast<std::size_t>(n.len));
                return;
            }
            case Op::Descend: {
                const std::size_t from = out.size();
                chars(*n.args[0], out);
                for (std::size_t i = from; i < out.size(); ++i)
                    out[i] = static_cast<char>(mirror[static_cast<unsigned char>(out[i])]);
                return;
            }
            default:
                ok = false;
                return;
        }
    }
};

}  // namespace

// One part of a key made of pieces: a field's bytes (upper-cased, or a date's DTOS) or a constant.
struct KeyExpr::Piece {
    // `field` is the field's index (-1 for a constant), and `len` is the number of bytes taken
    // from the record, or the constant's length.
    enum class Kind { bytes, upper, date, constant } kind;
    int field = -1;
    std::size_t len = 0;
    std::string text = {};
};

namespace {

// The pieces of a character key, in the order DirectEvaluator::chars appends them; false for a
// key with any other part.
bool flatten(const Node& n, std::vector<KeyExpr::Piece>& out) {
    using Kind = KeyExpr::Piece::Kind;
    // Only own character fields, string constants, '+', DTOS of an own 8-byte date field and UPPER
    // of an own character field qualify. UPPER(NAME)+DTOS(BORN) gives an upper piece of NAME's
    // width and a date piece of 8 bytes. LEFT, STR, DESCEND or UPPER of an expression give false,
    // and the key then takes the DirectEvaluator.
    auto field = [](const Node& f, char type) { return f.op == Op::Field && f.field >= 0 && f.ftype == type; };
    switch (n.op) {
        case Op::Field:
            if (!field(n, 'C')) return false;
            out.push_back({Kind::bytes, n.field, static_cast<std::size_t>(n.flen)});
            return true;
        case Op::String:
            out.push_back({Kind::constant, -1, n.str.size(), n.str});
            return true;
        case Op::Concat:
            return flatten(*n.args[0], out) && flatten(*n.args[1], out);
        case Op::Dtos:
            if (!field(*n.args[0], 'D') || n.args[0]->flen != 8) return false;
            out.push_back({Kind::date, n.args[0]->field, 8});
            return true;
        case Op::Upper:
            if (!field(*n.args[0], 'C')) return false;
            out.push_back({Kind::upper, n.args[0]->field, static_cast<std::size_t>(n.args[0]->flen)});
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string encode_number_key(double d) {
    if (d == 0) d = 0;  // -0 and +0 give one key
    std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    if (bits >> 63)
        bits = ~bits;
    else
        bits |= std::uint64_t{1} << 63;
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    return out;
}

// Reverses encode_number_key: a set top bit marks a value that was non-negative, and that bit is
// cleared; otherwise every bit is inverted back. A key shorter than 8 bytes is read as if zero
// bytes followed.
double decode_number_key(std::string_view key8) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bits = (bits << 8) | (i < key8.size() ? static_cast<unsigned char>(key8[i]) : 0u);
    if (bits >> 63)
        bits &= ~(std::uint64_t{1} << 63);
    else
        bits = ~bits;
    return std::bit_cast<double>(bits);
}

KeyExpr::KeyExpr() = default;
KeyExpr::KeyExpr(const KeyExpr&) = default;
KeyExpr::KeyExpr(KeyExpr&&) noexcept = default;
KeyExpr& KeyExpr::operator=(const KeyExpr&) = default;
KeyExpr& KeyExpr::operator=(KeyExpr&&) noexcept = default;
KeyExpr::~KeyExpr() = default;

// Keys that are not character are 8 bytes wide, the width of encode_number_key. The mirror table
// is built once per compile, and copies of the KeyExpr share it. The length check comes last, so a
// tree that parses but is 0 wide, or wider than kMaxKeyLength, still throws kGenArgument.
KeyExpr KeyExpr::compile(std::string_view text, const Structure& s, const StructureResolver& others,
                         const text::CollationTable& collation) {
    KeyExpr k;
    k.root_ = Parser(text, s, others).parse();
    k.text_ = std::string(text);
    k.type_ = k.root_->type;
    k.length_ = k.type_ == 'C' ? k.root_->len : 8;
    k.mirror_ = std::make_shared<const std::array<unsigned char, 256>>(mirror_table(collation));
    k.aliased_ = aliased_node(*k.root_);
    // A key is direct only when it reads no aliases and all its fields can be read from bytes.
    // Pieces are added on top of that only for character keys that flatten.
    k.direct_ = !k.aliased_ && direct_node(*k.root_);
    if (k.direct_ && k.type_ == 'C') {
        std::vector<Piece> pieces;
        if (flatten(*k.root_, pieces)) k.pieces_ = std::make_shared<const std::vector<Piece>>(std::move(pieces));
    }
    if (k.length_ < 1 || k.length_ > kMaxKeyLength)
        fail("Key length out of range: " + std::to_string(k.length_), rt::kGenArgument, text);
    return k;
}

const std::string& KeyExpr::text() const { return text_; }
char KeyExpr::type() const { return type_; }
int KeyExpr::length() const { return length_; }
bool KeyExpr::reads_aliases() const { return aliased_; }

rt::Value KeyExpr::evaluate(const RecordSource& rec, const AliasResolver* aliases) const {
    // A default-constructed KeyExpr has no tree, so it throws here rather than dereference a null
    // root.
    if (!root_) fail("Key expression not compiled", rt::kGenArgument, text_);
    return Evaluator{rec, aliases, *mirror_, text_}.eval(*root_);
}

std::string KeyExpr::key(const RecordSource& rec, const AliasResolver* aliases) const {
    std::string k;
    key(rec, k, aliases);
    return k;
}

// Finds, once per structure, where a direct key's fields lie; fields the key does not use stay -1.
// When a field is out of place the result is empty with ok false, and key() then checks the fields
// on each record.
KeyExpr::Places KeyExpr::places(const RecordSource& rec) const {
    Places p;
    if (!direct_ || !root_) return p;
    p.at.assign(rec.structure().size(), -1);
    p.ok = check_places(*root_, rec, p.at);
    if (!p.ok) p.at.clear();
    return p;
}

void KeyExpr::key(const RecordSource& rec, std::string& out, const AliasResolver* aliases) const {
    key(rec, out, aliases, nullptr);
}

void KeyExpr::key(const RecordSource& rec, std::string& out, const AliasResolver* aliases, const Places& places) const {
    // A Places that failed its check passes nullptr, so the DirectEvaluator checks each field
    // itself.
    key(rec, out, aliases, places.ok ? places.at.data() : nullptr);
}

void KeyExpr::key(const RecordSource& rec, std::string& out, const AliasResolver* aliases, const int* places) const {
    // A tag build makes a key of every record with the fields' places checked once: a key of
    // pieces is copied together without walking the tree for each record.
    if (pieces_ && places) {
        // An empty bytes() means the record offers no raw bytes; the key then comes from the
        // Evaluator.
        if (const std::string_view bytes = rec.bytes(); !bytes.empty()) {
            out.clear();
            bool ok = true;
            for (const Piece& p : *pieces_) {
                if (p.kind == Piece::Kind::constant) {
                    out.append(p.text);
                    continue;
                }
                const int at = places[p.field];
                // A place beyond this record's bytes abandons the pieces; the same record then
                // goes to the DirectEvaluator and, if that fails too, to the Evaluator.
                if (at < 0 || static_cast<std::size_t>(at) + p.len > bytes.size()) {
                    ok = false;
                    break;
                }
                const std::string_view raw = bytes.substr(static_cast<std::size_t>(at), p.len);
                if (p.kind == Piece::Kind::date) {
                    append_stored_dtos(raw, out);
                } else {
                    out.append(raw);
                    if (p.kind == Piece::Kind::upper) text::upper852_in_place(out.data() + out.size() - p.len, p.len);
                }
            }
            if (ok) {
                // Resizing to length_ pads a short result with spaces and cuts a long one, so
                // every character key has the compiled width.
                out.resize(static_cast<std::size_t>(length_), ' ');
                return;
            }
        }
    }
    if (direct_) {
        if (const std::string_view bytes = rec.bytes(); !bytes.empty()) {
            DirectEvaluator d{rec, bytes, *mirror_, places};
            out.clear();
            if (type_ == 'C') {
                d.chars(*root_, out);
                if (d.ok) {
                    out.resize(static_cast<std::size_t>(length_), ' ');
                    return;
                }
            } else {
                // A date key is encoded by its day number, as encode does for D values.
                const double v = type_ == 'N' ? d.number(*root_) : static_cast<double>(d.date(*root_).day_number());
                if (d.ok) {
                    out = encode_number_key(v);
                    return;
                }
            }
        }
    }
    // The fallback for aliased keys, other field types, records without bytes and fields out of
    // place. Only character keys need padding; numeric and date keys are already 8 bytes.
    out = encode(evaluate(rec, aliases));
    if (type_ == 'C') out.resize(static_cast<std::size_t>(length_), ' ');
}

std::string KeyExpr::encode(const rt::Value& v) const {
    // Also used for values given from outside, such as seek values. A character value is cut to
    // length_ but not padded here; numbers and dates become 8-byte keys. A value whose type
    // differs from the key's throws kGenArgument.
    if (type_ == 'C' && v.is_char()) {
        std::string s = v.str();
        if (s.size() > static_cast<std::size_t>(length_)) s.resize(static_cast<std::size_t>(length_));
        return s;
    }
    if (type_ == 'N' && v.is_num()) return encode_number_key(v.num());
    if (type_ == 'D' && v.is_date()) return encode_number_key(static_cast<double>(v.date().day_number()));
    fail("Seek value of the wrong type", rt::kGenArgument, text_);
}

}  // namespace qrv::table
