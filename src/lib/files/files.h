#pragma once
// File and folder helpers: copy, delete and create files and folders while other programs (the
// accounting program, virus scanners, the e-invoice sender) may still hold them for a moment, with
// fixed retries and short pauses through the session's pauser; and whole-file read and write.
// Nothing here shows a message: every routine reports by its result only, the folder routines not
// even that.
//
// Paths are Windows-form strings in code page 852 (see platform/fs); a folder string ends with "\".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"

namespace qrv::lib {

// " (osCode: N)" to follow what failed when the host refused it with error number N, so that the
// office can tell a full disk from a denied write; nothing for 0.
std::string host_code(int os_code);

// Deletes a file: one erase, then up to ten more, 0.02 s apart, with the read-only, system and
// hidden attributes cleared once before the second. True when the file is not there (any more);
// otherwise the file system's last_error() gives the host's refusal of the last erase.
bool DEL_FILE(Session& s, std::string_view name);

// Copies a file; a destination ending with "\" receives the source's own file name. Up to ten
// attempts, 0.05 s after each failed one. The copy is written beside the destination and renamed
// over it, so a source that is missing or cannot be read leaves the destination as it was. Nothing
// lists the destination folder: a copy into a full folder costs what it costs into an empty one
// (COPY_KAT and COPY_ALES_KAT list each destination folder once for all their copies). On failure
// errno holds the host's error number of the last attempt, and failed_file, when given, receives
// the file that attempt failed on: the source when it was not there or the host would not let it
// be read, else the destination (as the destination ending with "\" names it, with the file name).
bool FCOPY(Session& s, std::string_view source, std::string_view destination, std::string* failed_file = nullptr);

// Deletes the plain files of a folder that match the mask, sparing those whose upper-case name
// occurs anywhere inside the exclusion text (written in upper case by the caller) or contains one
// of the skip texts. Each file gets up to four DEL_FILE calls. An empty folder string or the root
// of a drive deletes nothing.
void DEL_KAT(Session& s, std::string_view folder, std::string_view mask = "*.*",
             std::string_view exclusion = "\\", const std::vector<std::string>& skip = {});

// Copies the plain files of a folder that match the mask into another folder under their
// lower-case names, leaving out whole names listed in the comma-delimited exclusion text and names
// that contain one of the skip texts. No destination: nothing is copied. Failed copies are not
// reported.
void COPY_KAT(Session& s, std::string_view source, std::optional<std::string_view> destination,
              std::string_view mask = "*.*", std::string_view exclusion = "\\",
              const std::vector<std::string>& skip = {});

// Copies a folder tree, creating the destination's missing levels first. Symbolic links are never
// followed, and a destination inside the source copies nothing. Always true.
bool COPY_ALES_KAT(Session& s, std::string_view source, std::string_view destination, std::string_view mask);

// Creates one folder, given with or without its final "\".
bool MKDIR(Session& s, std::string_view folder);

// Creates (empties) the file and writes the text; true when every byte was written.
bool WRITEFILE(Session& s, std::string_view name, std::string_view text);

// Writes the text, with every occurrence of each text to remove taken out in list order, into a
// new file beside the old one and renames it over the old one: a failure leaves the old file as it
// was. True when the file was written whole; on failure errno holds the host's error number.
bool WRITE_FILE(Session& s, std::string_view name, std::string_view text,
                const std::vector<std::string>* remove = nullptr);

// The whole file as one text, with every end-of-file character (26) taken out unless keep_eof;
// "" for an empty file, nullopt when it is missing or cannot be read (read_file_there tells which).
std::optional<std::string> READ_FILE(Session& s, std::string_view name, bool keep_eof = false);

// ---- "not there" told from "could not tell" ----
// Only the host's ENOENT or ENOTDIR says that a file or folder is not there (fs::is_absence). Any
// other refusal of a look, an open, a read or a listing says nothing of it: where a decision rests
// on the answer, these raise instead, so that the work depending on it is not done, not recorded
// as done, and the retry does it.

// The error to raise for a look, open, read or listing of name (a file, or a folder string when
// folder) that the host refused with os_code: the name and the host's number, never taken for a
// missing file, damage or another user.
rt::RuntimeError refused_read(std::string_view name, int os_code, bool folder = false);
// Whether a plain file (a folder) is there; raises refused_read when the host would not tell.
bool file_there(Session& s, std::string_view name);
bool folder_there(Session& s, std::string_view name);
// The listing of "folder\mask" as the file system gives it; a folder that is not there lists
// nothing, one the host will not let be listed raises refused_read.
std::vector<fs::DirEntry> listing(Session& s, std::string_view folder_and_mask, std::string_view kinds = "");
// READ_FILE with its two nils told apart: nullopt only for a file that is not there; a file that
// is there and cannot be read raises refused_read.
std::optional<std::string> read_file_there(Session& s, std::string_view name, bool keep_eof = false);

// True when two folder strings name one folder: the same host folder through the drive map,
// whatever "." and ".." they hold, the case they are typed in, the drive letter they are reached by
// and the links on the way. A folder that does not exist yet is compared by the place it would be
// made at, without regard to case, as a name is found later. A folder whose path the host would
// not let be looked at (a refusal other than absence) is not known to lead anywhere: raises
// refused_read naming it.
bool same_folder(Session& s, std::string_view a, std::string_view b);
// True when the folder `inner` is `outer` or lies anywhere below it, told as same_folder tells one
// folder.
bool folder_within(Session& s, std::string_view inner, std::string_view outer);

// ---- helpers of the library's own ----

// The text after the last "\" (the whole text when it has none).
std::string_view file_name_of(std::string_view path);
// The text up to and including the last "\" ("" when it has none).
std::string_view folder_of(std::string_view path);

// A fresh folder of the caller's own inside folder (a folder string; the result ends with "\"),
// for work files that must never meet a file of that folder; it lies on the folder's file system,
// so its files can be renamed into place. "" when none could be made. It bears its owner's mark
// (see platform/fs/folder_owner.h) until it is dropped or the process ends; the work folders of
// the folder whose owners are gone are removed first. When none could be made, errno holds the
// host's error number of the refusal (0 when none was told).
std::string make_work_folder(Session& s, std::string_view folder);

// make_work_folder for files set aside from folder, which stay folder's own: whoever clears the
// work folder once its owner is gone first puts each of them back where folder has no file of its
// name, and leaves the work folder while one cannot go back. "" when none could be made, errno then
// holding the host's error number of the last refusal (0 when none was told).
std::string make_aside_folder(Session& s, std::string_view folder);

// Removes a work folder with everything in it.
void drop_work_folder(Session& s, std::string_view work);

// Removes the work folders of folder (a folder string) that runs stopped without removing: those
// whose owner no longer runs, on this host or another. What such a run set aside goes back first.
// One whose owner, or whose content, the host would not let be told (its mark, its listing, the
// folder's own listing refused) stays as it is: the first such refusal is given (refused_read),
// nothing when every folder was told.
std::optional<rt::RuntimeError> drop_dead_work_folders(Session& s, std::string_view folder);
// drop_dead_work_folders for the folders of folder whose names match mask and are of the
// program's own making (own_name), dropped as drop_own_named_if_dead drops them.
std::optional<rt::RuntimeError> drop_dead_own_named(Session& s, std::string_view folder, std::string_view mask,
                                                    const std::function<bool(std::string_view)>& own_name);

// Marks a folder the caller has just made, empty, as a work folder of this process, as
// make_work_folder marks its own; false when it could not be marked.
bool mark_work_folder(Session& s, std::string_view folder);
// Gives up the mark of a work folder that stays where it is, for the next run to clear.
void let_go_of_work_folder(Session& s, std::string_view folder);
// Takes the mark off a work folder of this process that stays as a plain folder of the program.
void unmark_work_folder(Session& s, std::string_view folder);

// Removes one folder marked as a work folder, with everything in it, when its owner no longer
// runs, after putting back what it holds set aside (make_aside_folder); a folder without the mark
// is left as it is. True when it was removed. Only a mark that is not there is none, and only a
// lock another process holds keeps its owner alive: a mark, an aside note or a listing the host
// will not let be read raises refused_read naming it, with the folder left as it is (or, once its
// mark is told, still marked).
bool drop_if_dead(Session& s, std::string_view work);
// drop_if_dead for a folder whose name is of the program's own making (a work folder, a disk
// test's scratch folder), which also goes when it holds nothing at all, not even a mark.
bool drop_own_named_if_dead(Session& s, std::string_view work);

// A folder that a run fills with entries of its own (a new database from the kit, a new program
// folder) bears the run's mark until the filling is complete, with the list of what the run puts
// there: names relative to the folder, a folder's ending with "\", "?" and "*" standing for
// characters nobody knows before the entry is made (an archive's work file); the work file of a
// copy to a listed file counts as that file. For a copy the list also records what the copy will
// hold (file_state of its source), so that a file written to after the run made it is told from
// one the run left; a file the run writes again later is given what it will then hold before it
// is put in place (will_hold), and holds either as the run's own. What a filling that stopped left
// is cleared by the run itself or, once it is gone, by the next one, and only while the folder
// holds nothing but listed entries as the run made them: whatever else lies there (a file of the
// user's, tables another program made, a listed file written to since) keeps the whole folder as
// it is. A run that fills two folders names both fillings alike, so that whoever clears one of
// them knows the other for the same run's.
//
// A filling is sealed once others may rely on it (a program records the database, the
// installation stands whole): a sealed filling whose run is gone is never cleared but together
// with an unsealed filling of the same run, which shows that the run did not get to its end; it
// is finished instead, which takes only its mark off.
struct FilledEntry {
    std::string name;
    std::string copy_of;  // the file the entry is a copy of; "" when its bytes are nobody's to know
};

class Filling {
public:
    explicit Filling(Session& s) : s_(s) {}
    ~Filling() { undo(); }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    // Marks an empty folder (a folder string) as this process's before anything is put into it,
    // for the run named run (letters and digits; "" for none). False, with nothing left, when it
    // cannot be marked or is not empty (another run got there); a folder the host will not let be
    // listed raises refused_read, with nothing left.
    bool begin(std::string_view folder, const std::vector<FilledEntry>& entries, std::string_view run = {});
    // The entry name (listed or not) will hold what file holds now: said in the mark before the
    // file is put there, so that either content is the run's. False when it could not be said
    // (errno holds the host's error number); true for a folder that is not marked.
    bool will_hold(std::string_view name, std::string_view file);
    // Others may rely on the filling from now on (see above). False when the mark could not say so
    // (errno holds the host's error number); true for a folder that is not marked.
    bool seal();
    // The filling is complete: the mark goes, the entries stay. False when the mark could not be
    // removed (errno holds the host's error number): the filling then stays this run's, for undo
    // or leave.
    bool complete();
    // Clears what the filling put into the folder, and the mark; when something else lies there,
    // only gives the mark up, for a later run to clear. Nothing once complete.
    void undo();
    // Gives the mark up and leaves everything, for a later run to take up as its mark says.
    void leave();

private:
    Session& s_;
    std::string folder_;
    std::vector<std::pair<std::string, std::string>> entries_;  // name, what it holds when made
    bool marked_ = false;
};

// Clears what a filling whose run is gone left in folder (a folder string), mark and all, when the
// folder holds nothing but what the mark lists, each file as the run made it, and the filling is
// not sealed or cleared_run names its run (whose other filling the caller has just cleared). A
// filling whose every listed entry is there, one of them written to since, is in use: only its
// mark goes. Nothing when the folder bears no mark, its run may still work, or anything else lies
// there. The name of the cleared filling's run ("" for none) when the folder was cleared. What the
// host will not let be read (the mark, a listing, a listed file, a look) raises refused_read naming
// it: the folder is then left as it is, or, once its mark is told, still marked.
std::optional<std::string> drop_dead_filling(Session& s, std::string_view folder, std::string_view cleared_run = {});

// A filling whose run is gone, as its mark and its folder tell.
struct DeadFilling {
    std::string run;       // the name of its run; "" for none
    bool sealed = false;
    bool as_made = false;  // the folder holds nothing but what the mark lists, each file as the run made it
};
// The filling in folder whose run is gone; nothing when the folder bears no mark or its run may
// still work. Raises refused_read as drop_dead_filling does.
std::optional<DeadFilling> dead_filling(Session& s, std::string_view folder);
// Takes the mark off a sealed filling of run (any run when "") in folder whose run is gone,
// leaving everything else. True when the folder bears no such mark any more. A mark the host will
// not let be read raises refused_read naming it.
bool finish_dead_filling(Session& s, std::string_view folder, std::string_view run = {});

// Removes a work folder when the scope ends, unless told to keep it.
class WorkFolder {
public:
    WorkFolder(Session& s, std::string path) : s_(s), path_(std::move(path)) {}
    ~WorkFolder() {
        if (!kept_) drop_work_folder(s_, path_);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    void keep() { kept_ = true; }

private:
    Session& s_;
    std::string path_;
    bool kept_ = false;
};

// Renames a file over another that may exist, in one step: nothing between holds neither. The
// destination takes the written spelling: an entry of the same name in another case is the one
// replaced, and is then renamed to that spelling, so that the two never stand side by side.
// other_spelling_possible false: the caller has seen that no entry of the destination's name
// exists in any spelling, and nobody could have made one since, so the folder is not looked at.
// On failure errno holds the host's error number (EBUSY for a file an open of a table holds); a
// folder that would not be listed for another spelling, or another spelling whose look the host
// refuses, fails before anything moved. moved, when given, tells whether the file took the
// destination's place, which it keeps when only the new spelling was refused.
bool replace_file(Session& s, std::string_view from, std::string_view to, bool other_spelling_possible = true,
                  bool* moved = nullptr);
// replace_file for a file the caller staged in a work folder of its own and has closed, given by
// its host path: no other open looks in that folder, so only the destination is asked whether an
// open holds it.
bool replace_staged_file(Session& s, const std::string& host_from, std::string_view to,
                         bool other_spelling_possible = true, bool* moved = nullptr);

}  // namespace qrv::lib
