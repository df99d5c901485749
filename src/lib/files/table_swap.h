#pragma once
// Putting a rebuilt table in the place of the old one. A table is two files, the ".dbf" and its
// ".fpt" memo file, and no file system renames two files in one step; so the swap is first
// written down (a small note beside the table, itself written whole and renamed into place),
// naming the names the staged files then move beside the table under (the table's names followed
// by "~"), and then carried out one rename at a time, the old memo file kept aside (its name
// followed by "~old") until the new ".dbf" is in place. A process killed after the note leaves it,
// and the next routine that opens, rebuilds or swaps that table, or empties its folder, finishes
// the swap before it looks at the table, which then is the old pair or the complete new pair; a
// swap stopped before anything moved into the table's place goes with its files beside the table.
// Nothing the note names lies in a scratch folder, so emptying one (as a company's upgrade does
// with "bak\" first) cannot take the new pair away.
//
// A swap the host refuses (another program holds the table, or nobody may change it) leaves its
// note too, and the accounting program may go on writing to the old table before the next run; so
// may it after a kill once the new memo file is in place, writing the old ".dbf" with it. So the
// note also records the size and a checksum of the table's files as they were when the copy was
// staged, and of the staged memo file; a copy whose table has changed since is never put in its
// place, and a write made into the half-done swap either has it undone or keeps every file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"

namespace qrv::lib {

// The memo file of a table file: the name up to its last "." followed by "fpt".
std::string memo_of(std::string_view dbf);

// Puts the table staged at staged_dbf (complete and closed, with its memo file when it has memo
// fields) in the place of target_dbf and its memo file, under target_dbf's spelling. Any folder
// on the same host file system may hold the staged table. False when the swap could not be
// recorded or carried out; the note then stays and the next finish_table_swap carries it on, as
// long as the table in place is still the one the copy was staged from. A table whose ".dbf"
// cannot move in gets its old memo file back: it is left whole, as it was before the swap began.
// The note is written before the staged pair moves beside the table: a pair that could not move
// goes back where the caller staged it, and a stop before it moved leaves a note that the next
// finish drops, the copy with the caller's work files.
// A table that changed between its state taken here and the judgement before the first move
// (another program's write) fails the swap too, with no error number, failed_file target_dbf and
// changed (when given) true: the copy and the note stay for the next run's finish, which drops
// the copy.
// os_code, when given, receives the host's error number of the call that failed (0 when none was
// told), and failed_file the file whose look the host refused, when that was what failed.
bool swap_in_table(Session& s, std::string_view staged_dbf, std::string_view target_dbf, int* os_code = nullptr,
                   std::string* failed_file = nullptr, bool* changed = nullptr);

// The error of a swap whose table another program changed while the swap's own run put its copy
// in place (swap_in_table's changed): no call of the host failed, so it tells no host's number.
rt::RuntimeError table_changed(std::string_view table, std::string operation);

// Carries out a swap of target_dbf that was recorded and not finished. True when none is pending
// (any more). found, when given, tells whether a recorded swap was there. A staged copy that is no
// longer a copy of the table in place (written to since, by this program or another) is not put in
// its place: its files and its note go, and the table stays as it is, for the work to be done
// again from it. So it is once the new memo file had moved in, when only the ".dbf" was written
// since: the old memo file goes back in its place first. A table in place that is again the very
// pair the copy was staged from (put back from a backup over a swap begun) has its swap's files
// removed in the same way, an old memo file aside only as a copy of the one in place. A memo text
// written into the new memo file meanwhile leaves no memo file that serves every record: the swap
// fails with no error number (0) and every file stays. A swap of a note that does not tell what the
// table was (an older note) goes on; one whose staged table is missing while the table's ".dbf"
// never moved, or whose new memo file is found nowhere, is not over and fails (ENOENT), unless
// nothing of it moved into the table's place (its note written before the staged pair moved beside
// the table): that swap goes as one not begun. A ".dbf" that moved in under another spelling of the
// table's name gets the spelling asked for before the note goes. A look at
// the note or at a file it concerns, or a read of one, that the host refuses (anything but "not
// there") fails the finish with the host's number and every file as it was. os_code as for
// swap_in_table; failed_file, when given, receives the file a failure concerns: the file the host
// would not let be looked at or read, else the missing staged file, else target_dbf. kept, when
// given, receives the names (without the folder) of the swap's files left beside the table when the
// finish fails with the table and every file as it found them, judging them; else nothing.
bool finish_table_swap(Session& s, std::string_view target_dbf, bool* found = nullptr, int* os_code = nullptr,
                       std::string* failed_file = nullptr, std::vector<std::string>* kept = nullptr);

// The size of a file and a checksum of every byte of it ("size:sum"), "-" when there is no such
// file; nullopt when it cannot be read, os_code, when given, then receiving the host's error
// number. Two states are equal only for files of the same bytes, as far as a 64-bit sum tells.
std::optional<std::string> file_state(Session& s, const std::string& file, int* os_code = nullptr);

// Removes from a folder (a folder string ending with "\") the work files of swap notes that a stop
// left before they were renamed into place: nothing but a note's writing makes them, and no note
// was written from them. False when one cannot be removed, failed_file (when given) naming it and
// errno the host's number; a folder the host will not let be listed raises refused_read.
bool drop_unwritten_notes(Session& s, std::string_view folder, std::string* failed_file = nullptr);

// Whether a file name (without its folder) is that of a swap's note.
bool is_swap_note(std::string_view name);

// Carries out every swap recorded in a folder (a folder string ending with "\"). Gives the names
// (without the folder) of the files that swaps which could not be finished still need, which whoever
// empties the folder must spare (any name holding one of them; "~" when the host would not let the
// notes be listed).
std::vector<std::string> finish_table_swaps_in(Session& s, std::string_view folder);

}  // namespace qrv::lib
