#pragma once
// Company tables for the step tests in the declared structures of the sample kit: rows are given
// by field name, and a table is read back as one text line per record over chosen fields.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/value.h"
#include "platform/table/structure.h"
#include "testkit/company/sandbox.h"

namespace qrv::steps::test {

using Named = std::vector<std::pair<std::string, rt::Value>>;

// The declared structure of a company table as a company at that version holds it ("" : newest).
table::Structure declared(std::string_view table, std::string_view version = "");

// Writes dir/table.dbf with the structure and the rows (fields not named stay blank); deleted lists
// 1-based record numbers to mark deleted.
void write_table(const std::filesystem::path& dir, std::string_view table, const table::Structure& structure,
                 const std::vector<Named>& rows, const std::vector<std::uint32_t>& deleted = {});

// One line per record in natural order: the fields' values joined by "|", texts without trailing
// blanks, numbers in their shortest form, dates as yyyymmdd; a deleted record starts with "*".
std::vector<std::string> dump(const std::filesystem::path& dbf, const std::vector<std::string>& fields);

// Runs fn in a child process that dies at the n-th mutating file operation. True when it died
// there; false when fn finished first. A run-time error out of fn fails the test.
bool killed_at(long n, const std::function<void()>& fn);
// The same, dying at the first mutating file operation on a host path for which `at` is true.
bool killed_at(const std::function<bool(const std::string& host)>& at, const std::function<void()>& fn);

// How the host refuses a file.
enum class Refusal { look, open, read };
// Arms the fault seam (the caller's fs::FaultScope disarms it) so that the first look at the file
// at host path `file`, its first open, or the first read through its first open, is refused with
// `code`, once; the next attempt is let through.
void refuse_first(Refusal how, const std::filesystem::path& file, int code);

// The step between two kill points a step's sweep tries: every point, except under the sanitizers,
// where each costs several times as much and an even spread of every fourth is taken unless
// QRV_FULL_SWEEP asks for all of them.
long kill_point_stride();

// Every table of a folder (not its sub-folders), by file name.
std::map<std::string, testkit::company::Snapshot> tables_in(const std::filesystem::path& folder);

}  // namespace qrv::steps::test
