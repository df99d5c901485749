#pragma once
// Builders of small tables for tests: a temporary folder, a structure from a short text, and a
// table written from rows of values (through the table engine itself).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/value.h"
#include "platform/table/structure.h"

namespace qrv::testkit::tables {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    std::filesystem::path path_;
};

// "NAME C 10; KWOTA N 12 2; DATA D; OK L; OPIS M": name, type, length, decimals; D, L and M take
// their fixed lengths when none is given.
table::Structure schema(std::string_view text);

// One row: the values of the fields in field order (fewer values leave the rest blank).
using Row = std::vector<rt::Value>;

// Creates dir/file_name with the structure and appends the rows; deleted lists the 1-based record
// numbers to mark deleted. Returns the table's path.
std::filesystem::path make_table(const std::filesystem::path& dir, std::string_view file_name,
                                 const table::Structure& fields, const std::vector<Row>& rows = {},
                                 const std::vector<std::uint32_t>& deleted = {});

// Every record of a table as rows of values in natural order, deleted ones included.
std::vector<Row> read_rows(const std::filesystem::path& dbf);

// Damages a table's header as a failed write or a bad disk sector would: its record length becomes
// 0, which the engine refuses with "Corruption detected: wrong record length".
void damage_header(const std::filesystem::path& dbf);

}  // namespace qrv::testkit::tables
