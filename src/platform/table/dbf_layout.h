#pragma once
// Where things lie in the headers of DBF tables and FPT (and DBT) memo files. DBF headers are
// little-endian, FPT headers and block headers big-endian.
#include <cstddef>
#include <cstdint>

namespace qrv::table::dbf {

// The table's header: 32 bytes, then a 32-byte descriptor per field, a terminator byte and (in some
// dialects) padding or a backlink; the records follow at header_length.
namespace header_at {
constexpr std::size_t version = 0;        // 8 bits: 0x03, 0xF5 with a memo file, …
constexpr std::size_t updated = 1;        // 3 bytes: year since 1900, month, day of the last update
constexpr std::size_t count = 4;          // 32 bits: records
constexpr std::size_t header_length = 8;  // 16 bits: where the first record starts
constexpr std::size_t record_length = 10; // 16 bits: the deleted mark included
constexpr std::size_t flags = 28;         // 8 bits: bit 0 set while a structural CDX exists
constexpr std::size_t code_page = 29;     // 8 bits: the code page mark
constexpr std::size_t descriptors = 32;
}  // namespace header_at

// One field descriptor.
namespace field_at {
constexpr std::size_t name = 0;       // 11 bytes, NUL padded
constexpr std::size_t type = 11;      // 8 bits: C N F D L M …
constexpr std::size_t offset = 12;    // 32 bits: where the field starts in the record
constexpr std::size_t length = 16;    // 8 bits (a character field keeps the high byte in decimals)
constexpr std::size_t decimals = 17;  // 8 bits
constexpr std::size_t size = 32;
constexpr std::size_t name_size = 11;
}  // namespace field_at

constexpr unsigned char kDescriptorsEnd = 0x0D;  // after the last field descriptor
constexpr unsigned char kEndOfFile = 0x1A;       // after the last record
constexpr unsigned char kCodePage852 = 0x64;

}  // namespace qrv::table::dbf

namespace qrv::table::fpt {

// The memo file's header: 512 bytes, the first block starting after it.
namespace header_at {
constexpr std::size_t next_free = 0;     // 32 bits: the block an append takes
constexpr std::size_t block_size = 6;    // 16 bits (0: 512)
constexpr std::size_t dbt_block_size = 20;  // 16 bits, little-endian: dBase IV's (dBase III writes none)
constexpr std::size_t size = 512;
}  // namespace header_at

// Each memo starts a block with its type and the length of its text.
namespace block_at {
constexpr std::size_t type = 0;    // 32 bits: 1 text
constexpr std::size_t length = 4;  // 32 bits
constexpr std::size_t text = 8;
}  // namespace block_at

// A dBase IV memo block: FF FF 08 00, then its length, this header included (little-endian).
namespace dbt_block_at {
constexpr std::size_t mark = 0;    // 4 bytes
constexpr std::size_t length = 4;  // 32 bits
constexpr std::size_t text = 8;
}  // namespace dbt_block_at

}  // namespace qrv::table::fpt
