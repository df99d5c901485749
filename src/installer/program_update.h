#pragma once
// Bringing an installed program folder up to the installation kit at the end of an upgrade
// (WIN2WIN), with its helpers. The kit is ".\"; folders are Windows-form strings ending with "\".
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "platform/fs/fs.h"

namespace qrv::installer {

// One thing an installation could not do, as its messages list it.
struct Failure {
    // What could not be done, in the message's words ("Nie można odczytać katalogu"); "" for a
    // copy, which the list's heading tells.
    std::string cause;
    std::string name;  // the file or folder (a folder ending with "\"), as the message names it
    int os_code = 0;   // the host's refusal; 0 when it refused nothing
    bool copy() const { return cause.empty(); }
    bool operator==(const Failure&) const = default;
};
using Failures = std::vector<Failure>;

// A copy that failed: the kit's file (and, where it was to be named otherwise, that name).
inline Failure failed_copy(std::string name, int os_code) { return {{}, std::move(name), os_code}; }
// Anything else that failed, with its cause.
inline Failure failed_because(std::string cause, std::string name, int os_code) {
    return {std::move(cause), std::move(name), os_code};
}

struct ProgramUpdate {
    // What could not be put in place or done, in the order met (the targets of failed copies stay
    // as they were); the caller reports them instead of a success.
    Failures failed;
    bool ok() const { return failed.empty(); }
};

// Refreshes the program folder from the kit, stamps "public\pub_dat.dbf", runs the program-folder
// steps newer than old_prog_version (the database's program version read before the upgrade) and,
// only when all of that succeeded, raises the program version the database records. An update that
// did not finish, or whose program version the database does not record (its record held by
// another workstation through every attempt), leaves its note (kUpdateNote) with the version it
// began from and the steps it finished; the next attempt on the folder takes its steps from the
// note, not from old_prog_version, and runs only those not finished. A note the host will not let
// be read fails the update before anything is changed. Every listing, look, read or lock the host
// refuses otherwise is a failure naming what could not be done, the file or folder and the host's
// code, and keeps the update unfinished. The kit's folders whose files take the place of the
// program's (its screens, forms, help files, libraries and executables) are listed before the
// program's are deleted: one the host will not let be listed leaves the program's as they are.
// `window` is the progress window of the database run, or empty, and then it is built over
// `owner`; the caller destroys it and the bar.
ProgramUpdate WIN2WIN(Session& s, ui::Ui& ui, ui::Window owner, std::string_view prog_dir, std::string_view db_dir,
                      std::unique_ptr<ui::ProgressWindow>& window, std::string_view old_prog_version);

// The note an update leaves in the program folder from before its first change until the folder
// is wholly at the kit: a folder that holds it is a program folder whose update a stopped or
// failed run began (its libraries may be gone), which the next upgrade finishes. Its lines: the
// kit's program version, the database's program version the update began from, and each
// program-folder step finished; a note of the first line alone (as older runs wrote it) is read as
// an update begun from the version the database records when it is read, with no step finished.
inline constexpr const char* kUpdateNote = "aktualizacja_w_toku.txt";
// Whether the folder holds the note; raises (lib::refused_read) when the host will not tell.
bool update_begun(Session& s, std::string_view prog_dir);

// Raises the program version recorded in the database's version record to the one of the kit's
// "wb.dbf", never lowers it; for a program folder that has just been brought wholly to the kit.
// True when the record holds it (or a higher one); false when another workstation holds the record
// (its open refused as in use, or its lock through every attempt), which then keeps its value. Any
// other refusal of the kit's record or of the database's (its open, its read, its lock, its write)
// raises, naming the file and the host's code.
bool record_program_at_kit(Session& s, std::string_view db_dir);

// The note of an update that has brought a program folder wholly to the kit, every step finished,
// for a folder whose program version the database does not record yet (record_program_at_kit
// false): the next upgrade of that folder runs no step and records the version.
std::string update_note_at_kit(const Session& s);

// A file that could not be put in place as a message lists it: its name, followed by the host's
// error number when the host refused it, so that the office can tell a full disk from a denied write.
std::string failed_entry(std::string name, int os_code);
// A failure as a message lists it: its cause (for all but a copy), its name and the host's code
// ("Nie można odczytać katalogu .\mask\ (osCode: 13)", ".\qrv.exe (osCode: 28)").
std::string failed_entry(const Failure& f);
// The failures as a list that tells no cause lists them: each name with the host's code.
std::vector<std::string> failed_names(const Failures& failed);

// Makes a folder of the installation, or finds it made; one the host will not let be made is a
// failure "Nie można utworzyć katalogu" naming it with "\" after its name, and gives false.
bool make_kit_folder(Session& s, const std::string& folder, Failures& failed);

// Copies a kit file; one the host refuses is a failed copy naming the kit's file and, where it was
// to be named otherwise, that name (".\\wk.dbf -> wersja.dbf").
void copy_kit_file(Session& s, const std::string& from, const std::string& to, Failures& failed);

// The fifteen sub-folders of a program folder, in the order they are made.
std::span<const char* const> program_subfolders();

// The entries of a folder (a folder string) matching the mask, of the kinds list() takes; a folder
// that is not there has none. One the host will not let be listed is no empty one: it gives
// nothing, and is a failure "Nie można odczytać katalogu" naming the folder (ending with "\").
std::optional<std::vector<fs::DirEntry>> folder_entries(Session& s, const std::string& folder, std::string_view mask,
                                                        std::string_view kinds, Failures& failed);
// folder_entries, a folder that cannot be listed giving no entry.
std::vector<fs::DirEntry> listed_entries(Session& s, const std::string& folder, std::string_view mask,
                                         std::string_view kinds, Failures& failed);

// Deletes the plain files of a folder that match the mask, as DEL_KAT does (a file that resists
// deletion stays); a folder the host will not let be listed is added to failed as listed_entries adds it.
void delete_listed(Session& s, const std::string& folder, std::string_view mask, Failures& failed);

// The plain files of a kit folder matching the mask, copied into a folder under their lower-case
// names; each copy that fails, and a kit folder that cannot be listed, is added to failed.
void copy_kit_files(Session& s, const std::string& from, const std::string& to, std::string_view mask,
                    Failures& failed);
// The same for the entries of the kit folder `from` as folder_entries listed them.
void copy_listed_files(Session& s, const std::string& from, const std::vector<fs::DirEntry>& entries,
                       const std::string& to, Failures& failed);
// A kit tree into a folder, sub-folders and all, names kept; each copy that fails, and each kit
// folder that cannot be listed, is added to failed.
void copy_kit_tree(Session& s, const std::string& from, const std::string& to, Failures& failed);

// Removes a folder's fonts. Fonts are files like any other here: nothing holds them loaded, so
// the folder is simply emptied when it has any. Always true.
bool USUN_FONTY(Session& s, std::string_view dir);

// Stamps the first record of the database's "public\pub_dat.dbf" with the date, the time and the
// installed program version, and clears its download fields. False when the table could not be
// opened or its record locked (nothing is written then); refused, when given, then receives what
// failed (the table's open or its record's lock) with the host's error number, unless the table is
// not there or another workstation holds it.
bool DATA_AKTUALIZACJI(Session& s, std::string_view db_dir, std::string_view prog_version,
                       std::optional<Failure>* refused = nullptr);

// Nothing to remove on this system.
inline bool USUN_STARE_FONTY() { return true; }

}  // namespace qrv::installer
