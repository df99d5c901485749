#pragma once
// Adding fields to a table and creating tables. A table's structure is never changed in place: its
// records are copied into a table of the wanted structure, built completely beside the old one,
// which then takes the old one's place (.dbf and .fpt together, see lib/files/table_swap.h). Until
// that moment the old table is untouched, so a failure, or a process killed at any point, leaves
// the old data where the next run looks for them. None of these routines touches the table's index
// file: a caller that needs the indexes rebuilt calls INDEXON itself.
//
// The caller closes the table before the call. Every alias a routine opens is closed again before
// it returns, on every path.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"
#include "platform/runtime/value.h"
#include "platform/table/structure.h"
#include "platform/table/workspace.h"

namespace qrv::lib {

// Pairs {field position (1-based, counting the fields before the change), new length}.
using LengthChanges = std::vector<std::pair<int, int>>;

// Gives the table folder + file (turned to lower case) the new fields that it lacks, compared by
// name exactly as given (case included), appended behind the old fields in list order; entry i of
// initial (when present and not NIL) is put into new field i of every record. With a non-empty
// length list the fields at those positions take the new lengths, but only when a field is added.
// Work files "z" + file (the copy of the old records) and "x" + file (the new structure), with their
// memo files, in the table's folder; aliases robo, robo0 and robo1. Records hidden by the deleted
// setting are not carried; the others keep their deletion mark. True when the table had every field
// or was rebuilt with them; on false errno holds the host's error number of the call that failed (0
// when none was told).
// A look the host refuses at the table or a work file raises lib::refused_read: it may be there.
// table_changed, when given, tells a failure of a table that another program changed while its new
// structure was put in its place (swap_in_table's changed).
bool DODAJ_POLE(Session& s, const table::Structure& new_fields, const std::vector<rt::Value>& initial,
                std::string_view folder, std::string_view file, const LengthChanges& lengths = {},
                bool* table_changed = nullptr);

// Writes the records of the current work area into a new table file at target (a full name with
// extension), after deleting the file and its memo file (each must be gone within ten tests
// 0.10 s apart); all fields or the named ones, only the records meeting the condition when one is
// given. Up to ten export attempts, 0.20 s apart. True when one succeeded and the file exists; on
// false errno as for DODAJ_POLE.
bool EXPORTUJ(Session& s, std::string_view target, const std::vector<std::string>& fields = {},
              const table::RecordFilter& condition = {});

// Deletes any file of that name and creates an empty table of the structure there (up to ten
// attempts, 0.10 s apart). True when the file exists afterwards; on false errno as for DODAJ_POLE.
bool LBCREATE(Session& s, std::string_view file, const table::Structure& structure);

// Gives the table folder + file the new fields that it lacks, compared by name in upper case,
// through the copy "stary.dbf" of the folder (left there in every case) and the table engine's
// import by field name; records marked deleted come along with their mark. The new table is built
// in a fresh folder of its own; so is the copy of a table itself named "stary.dbf". True when the table does
// not exist, already had every field or was rebuilt with them.
bool DODAJ_POLA(Session& s, std::string_view folder, std::string_view file, const table::Structure& new_fields);

// True when the table folder + file does not exist or has every named field (names upper-cased).
bool SA_POLA(Session& s, std::string_view folder, std::string_view file, const std::vector<std::string>& names);

// Creates an empty table from a structure written as text: entries "name|type|length|decimals",
// each followed by the character of code 4 (text after the last one is ignored), blanks around the
// parts ignored. The file and its memo file are deleted first. A bad structure raises the table
// engine's run-time error.
void DBF_CREATE(Session& s, std::string_view file, std::string_view structure_text);

// ---- helpers of the library's table routines ----

// The host path of a Windows-form name, for the table engine (the name is kept for
// named_for_user); a name that cannot be mapped raises a run-time error.
std::filesystem::path host_file(Session& s, std::string_view name, const char* operation);

// Keeps the Windows-form name under which a host file goes to the table engine, for named_for_user
// (host_file does so itself).
void handed_to_engine(Session& s, const std::string& host, std::string_view name);

// The error with its file named as the user knows it. The table engine names a file it fails on by
// its host path: that becomes the Windows-form name the file was handed to the engine under, or for
// its memo or index file that name with their extension; a host file the engine was not handed by
// name is named through the drive map. Any other name stays as it is.
rt::RuntimeError named_for_user(const Session& s, rt::RuntimeError e);

// Reports a change of a table to the file layer's mutation seam before it is made, where the table
// engine's own reports (one per write to its files) do not mark the step: an append to a table held
// exclusively stays in memory until the engine writes a batch of them. A test can stop the process
// there or make the change fail; an injected failure raises a run-time error.
void note_table_write(const std::filesystem::path& file, const char* operation);

// The work area open under the alias; a run-time error when there is none.
table::WorkArea& area_of(Session& s, std::string_view alias);

// Closes the listed aliases when the scope ends, whichever way it ends, and passes over a close
// that fails there: the scope is left on an error of its own, which is the one to report. A close
// writes what its table still holds (a gathered rewrite, appends, the header) and keeps a failed
// write to itself, so a scope that wrote a table and goes on to success ends with close(), or
// writes the table out (commit) before.
class AliasCloser {
public:
    AliasCloser(Session& s, std::vector<std::string> aliases) : s_(s), aliases_(std::move(aliases)) {}
    ~AliasCloser();
    // Closes the listed aliases now, in their order; the first close that fails raises its error
    // once the others are closed too.
    void close();
    AliasCloser(const AliasCloser&) = delete;
    AliasCloser& operator=(const AliasCloser&) = delete;

private:
    Session& s_;
    std::vector<std::string> aliases_;
};

// Sets the deleted-records setting for a scope and puts back the given value (by default the one
// it had) when the scope ends, whichever way it ends.
class DeletedSetting {
public:
    DeletedSetting(Session& s, bool value) : s_(s), restore_(s.settings.deleted) { s.settings.deleted = value; }
    DeletedSetting(Session& s, bool value, bool restore) : s_(s), restore_(restore) { s.settings.deleted = value; }
    ~DeletedSetting() { s_.settings.deleted = restore_; }
    DeletedSetting(const DeletedSetting&) = delete;
    DeletedSetting& operator=(const DeletedSetting&) = delete;

private:
    Session& s_;
    bool restore_;
};

}  // namespace qrv::lib
