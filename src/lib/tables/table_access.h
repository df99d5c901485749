#pragma once
// How every part of the system reaches a DBF table: open it exclusively or shared under an alias,
// close one alias or all but the two the database upgrade holds, lock the current record, append a
// record against other users; and the event pump that keeps long loops responsive.
//
// Folders are Windows-form strings ending with "\" joined to the table name as they stand; the
// table named N in folder D is D + N + ".dbf" with its compound index D + N + ".cdx". Nothing here
// shows a message: each routine reports by its result and the caller decides what to show.
//
// Before a table is opened in a new work area, a swap of its ".dbf" and ".fpt" that a stopped run
// left unfinished is carried out (see lib/files/table_swap.h); when that fails the open fails.
#include <optional>
#include <string>
#include <string_view>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"

namespace qrv::lib {

// Opens the table exclusively under the alias (up to 6 attempts, no pause), with the CDX and the
// tag as controlling order when a tag is named, and goes to its first record. An alias already in
// use that holds this same table is selected and taken to its first record; one that holds another
// table gives false and is left as it is. Errors after the open itself (adding the CDX, setting the
// tag) reach the caller. When it fails and why is given, *why is the error to raise for it: the
// engine's own (its description, code and OS code) when the engine refused the table, named by the
// table's Windows name (or its memo file's, when that was the file refused).
bool OTWORZ(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
            std::string_view tag = {}, rt::RuntimeError* why = nullptr);

// The same, shared, with one attempt; every run-time error gives false (kept in *why when given,
// as OTWORZ keeps it). An alias already in use that holds this same table is selected (not moved).
bool S_OTWORZ(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
              std::string_view tag = {}, rt::RuntimeError* why = nullptr);

// The same, read only: for a table that is only read, on media that may refuse every write (a kit
// on a disc or a read-only share), where an open for writing fails.
bool open_read_only(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
                    rt::RuntimeError* why = nullptr);

// Opens the DBF (its full Windows-form name) exclusively in a new work area under the alias and
// selects it; false on any run-time error, which *why then holds as OTWORZ gives it.
bool USEEX(Session& s, std::string_view dbf, std::string_view alias, rt::RuntimeError* why = nullptr);

// True when an open failed only because another open holds the table.
bool held_elsewhere(const rt::RuntimeError& e);
// True when an open failed only because the table is not there (its ".dbf" missing, or too short
// to hold a field, which the system takes for missing). Any other failure (the host refused a
// look, an open or a read; the table is damaged) says nothing of whether it is there.
bool table_not_there(const rt::RuntimeError& e);
// True when an open failed on the table's own bytes: the engine found it damaged (without a host
// code: a read the host refused is no damage), or it is too short to be a table.
bool found_damaged(const rt::RuntimeError& e);

// Closes the alias with its filter and order list; no table is current afterwards. An empty alias
// or one not in use does nothing.
void ZAMKNIJ(Session& s, std::string_view alias);

// Closes every work area except those under the aliases "INS" and "SEM" (in any case).
void CLOSEALL(Session& s);

// Locks the current record: attempts (default 10, held to 1..20), 0.05 s after every failure. When
// every attempt failed, errno holds the host's refusal of the last one (EAGAIN or EACCES while
// another opener holds the record).
bool REK_LOCK(Session& s, std::optional<int> attempts = std::nullopt);

// Appends a blank record to the current work area: attempts (default 500); a tone after the first
// failure, then the event pump and 0.01 s after every failure; Esc gives up.
bool REK_ADD(Session& s, std::optional<int> attempts = std::nullopt);

// Empties the window system's event queue without waiting; true when an Esc key press was among
// the events just processed.
bool NIC(Session& s);

}  // namespace qrv::lib
