#pragma once
// Index key expressions: field names (any case, also `alias->field`) joined with "+", and the
// functions DTOS, STR, STRZERO, UPPER, LEFT and DESCEND, typed as xBase types them.
//
// Key bytes, as stored in a CDX tag:
//   C  the 852 bytes, padded with blanks or cut to the expression's length; ordered by the
//      collation weights (CdxFile compares them, not memcmp).
//   N  8 bytes: the IEEE double big-endian, sign bit set for values >= 0, every bit inverted for
//      negative values, so memcmp order is numeric order.
//   D  as N, of the Julian day number (the empty date is day 0).
// DESCEND of a character value maps each byte to the byte of the mirrored collation weight, so
// the order reverses under the same collation; DESCEND of a number or a date gives the negated
// number (of the day number for a date).
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/value.h"
#include "platform/table/structure.h"
#include "platform/text/collation.h"

namespace qrv::table {

// One record as a key expression sees it.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual const Structure& structure() const = 0;
    // 0-based field index. C: 852 string padded to the width; N/F: double; D: rt::Date; L: bool.
    virtual rt::Value field_value(int index) const = 0;
    // The record as stored (the deleted mark first) and where a field begins in it. A key is then
    // taken from the bytes without a value per field; a source without that form keeps the
    // defaults and is read through field_value.
    virtual std::string_view bytes() const { return {}; }
    virtual int field_offset(int index) const {
        (void)index;
        return -1;
    }
};

// Gives the current record of another work area for `alias->field` (nullptr when unknown).
using AliasResolver = std::function<const RecordSource*(std::string_view alias)>;
// Gives the structure of another work area when compiling `alias->field` (nullptr when unknown;
// then, as for a missing resolver, the field is looked up in the expression's own structure).
using StructureResolver = std::function<const Structure*(std::string_view alias)>;

// Longest key a compact index holds.
inline constexpr int kMaxKeyLength = 240;

class KeyExpr {
public:
    // Throws rt::RuntimeError: kGenSyntax for a malformed expression or a wrong argument type,
    // kGenNoField for a field the structure lacks, kGenArgument for a key longer than
    // kMaxKeyLength or of a type that cannot be a key (logical, memo).
    static KeyExpr compile(std::string_view text, const Structure& s, const StructureResolver& others = {},
                           const text::CollationTable& collation = text::polish_collation());

    KeyExpr();
    KeyExpr(const KeyExpr&);
    KeyExpr(KeyExpr&&) noexcept;
    KeyExpr& operator=(const KeyExpr&);
    KeyExpr& operator=(KeyExpr&&) noexcept;
    ~KeyExpr();

    const std::string& text() const;
    char type() const;    // 'C', 'N' or 'D'
    int length() const;   // key bytes: the character length, 8 for N and D
    // A field is named with an alias (the table's own too): the resolver gives its value, which
    // may be another record's than the one handed to key().
    bool reads_aliases() const;

    // The expression's value for a record (`alias->field` with an alias the resolver knows is taken
    // from that alias's record; otherwise from `rec`).
    rt::Value evaluate(const RecordSource& rec, const AliasResolver* aliases = nullptr) const;
    // The record's key bytes (length() bytes).
    std::string key(const RecordSource& rec, const AliasResolver* aliases = nullptr) const;
    // The same into `out`, whose buffer a loop over many records keeps.
    void key(const RecordSource& rec, std::string& out, const AliasResolver* aliases = nullptr) const;
    // Where the expression's fields lie in the records of one structure, checked once for a loop
    // over a table's records: key() given them skips that check for every record, so they may
    // only be given with records of the structure they were taken from.
    struct Places {
        std::vector<int> at;  // by field index
        bool ok = false;      // the key is taken from the record's bytes
    };
    Places places(const RecordSource& rec) const;
    void key(const RecordSource& rec, std::string& out, const AliasResolver* aliases, const Places& places) const;
    // A seek value as key bytes: a character value is cut to length() but NOT padded, so that a
    // shorter value seeks the keys it begins (CdxFile::Cursor::seek compares a prefix); a number or
    // a date gives the 8 encoded bytes. A value of another type than the key's is an rt::RuntimeError
    // (kGenArgument).
    std::string encode(const rt::Value& v) const;

    struct Node;
    struct Piece;

private:
    void key(const RecordSource& rec, std::string& out, const AliasResolver* aliases, const int* places) const;

    std::shared_ptr<const Node> root_;
    std::string text_;
    char type_ = 'C';
    int length_ = 0;
    std::shared_ptr<const std::array<unsigned char, 256>> mirror_;  // DESCEND's byte map
    // Every field is the record's own and of a type whose value its bytes give at once: the key
    // may be made from RecordSource::bytes.
    bool direct_ = false;
    bool aliased_ = false;
    // A character key that is the record's own bytes and constants joined (fields, DTOS of a date
    // field, UPPER of a field), as a list to copy in turn; empty for any other key.
    std::shared_ptr<const std::vector<Piece>> pieces_;
};

// FoxPro's order-preserving 8-byte form of a double, and back.
std::string encode_number_key(double d);
double decode_number_key(std::string_view key8);

}  // namespace qrv::table
