#pragma once
// Moving a table's records into a table of another structure: a new release of the table (an
// empty template of the new structure), numeric key fields turned into ten-digit character keys,
// fields given new lengths; and the record routines that turn the current record into a list of
// values and back.
//
// Each conversion builds the new table completely (staged beside the table, in the company's
// "bak\" folder or in a given work folder) and only then puts it in the old one's place, .dbf and
// .fpt together (lib/files/table_swap.h): until then the old table is untouched, so after a failure
// the old data are where the next run looks for them, and tables with memo fields keep their memos.
// None of these routines touches the table's index file; the caller rebuilds it with INDEXON.
// The caller leaves the tables closed; every alias a routine opens is closed again on every path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "lib/tables/fields.h"
#include "platform/runtime/value.h"

namespace qrv::lib {

// Marks every record of the target deleted and appends the source's records behind them, field by
// field by position (the target has at least the source's fields in the same positions). The
// target is held exclusively throughout and changed in place; its old records stay in it, marked.
// False when either table cannot be opened (the target is then unchanged).
bool APPENDFROM(Session& s, std::string_view target_folder, std::string_view target_file,
                std::string_view source_folder, std::string_view source_file);

// Converts the company's "klient\klient.dbf" to the template's structure: the template's
// "klient.dbf" and "klient.fpt" are staged in the company's "bak\" (where they stay), filled with
// APPENDFROM and written back over "klient\klient.dbf". False when staging, filling or opening
// failed, or when the write-back failed (the staged files are then put in its place instead).
bool PRZEPISZ_KLI(Session& s, std::string_view template_folder, std::string_view company);

// Converts data folder + file to the structure of the template of the same name, the records
// imported by field name; a table without records is replaced by the empty template.
void PRZEPISZ(Session& s, std::string_view template_folder, std::string_view data_folder, std::string_view file);

// Converts old folder + table + ".dbf" to the structure of the template of the same name, staged in
// the work folder (which must not be the old folder), field by field by position: a numeric id
// field above 0.0000001 becomes its ten-digit text, any other value of it leaves the field blank.
void ID_PRZEPISZ(Session& s, std::string_view template_folder, std::string_view old_folder,
                 std::string_view work_folder, std::string_view table, const std::vector<std::string>& id_fields);

// Turns the id fields of folder + file into character fields of length 10 holding the ten-digit
// text of a numeric value above 0.000001 (blank otherwise; a value that is not numeric stays as
// it is). Work files "part_a.dbf", "part_b.dbf" and "nowy.dbf" in a fresh folder of its own inside
// the table's folder, removed when the table is in place.
void ZMIEN_ID(Session& s, std::string_view folder, std::string_view file, const std::vector<std::string>& id_fields);

// Gives the fields at the listed positions their new lengths through the staged table "a" + file.
// Records marked deleted come along, with their mark, only when keep_deleted. The deleted-records
// setting is on when it returns, whatever it was before.
void ZMIEN_DL_POLA(Session& s, std::string_view folder, std::string_view file, const LengthChanges& changes,
                   bool keep_deleted = false);

// Imports the records of the source table into the current work area, fields matched by name, the
// source held open shared and read-only as "apendix" meanwhile; only records meeting the condition
// when one is given. Up to ten attempts each for the open and the import, no pause. False when no
// table is current, the source is missing or no attempt succeeded.
bool APPENDALL(Session& s, std::string_view source, const table::RecordFilter& condition = {});

// The current record's values, fields 1 to the field count.
std::vector<rt::Value> WEZ_REK(Session& s);
// Puts element i into field i for every element.
void PUT_REK(Session& s, const std::vector<rt::Value>& values);
// Without blank: the current record's values. With it: the values of the blank record after the
// last one, the record pointer staying where it was.
std::vector<rt::Value> WEZ_REKORD(Session& s, bool blank = false);
// Puts element i into field i up to the smallest of the list's length, the field count and max.
void PUT_REKORD(Session& s, const std::vector<rt::Value>& values, std::optional<int> max = std::nullopt);

}  // namespace qrv::lib
