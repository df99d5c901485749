#include "lib/files/table_swap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "lib/files/files.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::lib {
using namespace qrv::literals;
namespace {

constexpr std::string_view kNoteSuffix = ".~sw";
// What WRITE_FILE writes a note into before it renames it into place.
constexpr std::string_view kWorkSuffix = ".~qrv";
// What a note's fourth line says of a file that was not there.
constexpr std::string_view kNoFile = "-";

// The note: the staged table's name on the first line, "1" on the second when it has a memo file,
// the staged memo file's name on the third (an older note without it means memo_of the first), on
// the fourth what the table in place was when its copy was staged (table_state; an older note has
// none), and on the fifth what the staged memo file was ("-" for none; an older note has none). The
// names are those of files beside the note, without a folder: a workstation that reaches the books
// through another drive letter or share reads the same note.
std::string note_of(std::string_view target_dbf) { return std::string(target_dbf) + std::string(kNoteSuffix); }

// Where a staged file waits beside the file it is to replace.
std::string beside(std::string_view file) { return std::string(file) + "~"; }
// Where the old memo file waits while the table moves: the table's ".dbf" still points into it
// until the new ".dbf" is in place, so it goes back if that cannot happen.
std::string aside(std::string_view memo) { return std::string(memo) + "~old"; }

struct Note {
    std::string staged;
    bool memo = false;
    std::string staged_memo;
    std::string table_was;
    std::string new_memo_was;
};

// A look at one of a swap's files, or a read of it, that the host refused (anything but "not
// there"). It tells nothing of where the swap stands, so nothing more of it is done: the finish
// fails naming the file and the host's number, with every file as it was, and the next one goes on.
struct Refused {
    std::string file;
    int os_code;
};

}  // namespace

// File times are too coarse to tell a record rewritten within the same tick, so the bytes
// themselves are summed. Each 8-byte word goes through a step that is one to one for the running
// sum, so two files that differ in a single word never give the same sum.
std::optional<std::string> file_state(Session& s, const std::string& file, int* os_code) {
    auto& fs = *s.files;
    if (os_code) *os_code = 0;
    const int h = fs.open(file, fs::OpenMode::Read);
    if (h <= 0) {
        if (fs::is_absence(fs.last_error())) return std::string(kNoFile);
        if (os_code) *os_code = fs.last_error();
        return std::nullopt;
    }
    std::uint64_t sum = 0x243f6a8885a308d3ULL;
    long long size = 0;
    std::string buffer(std::size_t{64} << 10, '\0');  // a multiple of 8, so words fall alike
    const auto mix = [&sum](std::uint64_t word) {
        sum = (sum ^ word) * 0x9e3779b97f4a7c15ULL;
        sum ^= sum >> 29;
    };
    for (;;) {
        const long got = fs.read(h, buffer.data(), static_cast<long>(buffer.size()));
        if (got < 0) {
            // The close must not take the place of the host's answer to the read.
            if (os_code) *os_code = fs.last_error() ? fs.last_error() : EIO;
            fs.close(h);
            return std::nullopt;
        }
        if (got == 0) break;
        size += got;
        // Whole words are loaded as such; only the file's last few bytes make a short word.
        long at = 0;
        for (; at + 8 <= got; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, buffer.data() + at, 8);
            mix(word);
        }
        if (at < got) {
            std::uint64_t word = 0;
            std::memcpy(&word, buffer.data() + at, static_cast<std::size_t>(got - at));
            mix(word);
        }
    }
    fs.close(h);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
    return std::to_string(size) + ":" + hex;
}

namespace {

// Whether a file is there; a look the host refuses raises Refused. A name that is seldom there (a
// staged or aside file, a note) is looked up as such.
bool there(Session& s, const std::string& file, bool seldom = true) {
    auto& fs = *s.files;
    if (seldom ? fs.rare_file_exists(file) : fs.file_exists(file)) return true;
    if (const int error = fs.look_error()) throw Refused{file, error};
    return false;
}

// file_state of a file that must be read; "-" when it is not there.
std::string state_of(Session& s, const std::string& file) {
    int error = 0;
    auto state = file_state(s, file, &error);
    if (!state) throw Refused{file, error ? error : EIO};
    return *state;
}

// What the table is now: the states of its ".dbf" and of its memo file, one space between.
std::string table_state(Session& s, std::string_view dbf) {
    const std::string table = state_of(s, std::string(dbf));
    const std::string memo = memo_of(dbf);
    return table + " " + (there(s, memo) ? state_of(s, memo) : std::string(kNoFile));
}

// The file a note names, found beside the note. An older build wrote full paths, under the drive
// letter of the workstation that wrote them: their names are looked for beside the note, where
// every swap staged them but the first builds', which staged in the scratch folder and are found
// at the path written, when that still reaches them.
std::string named_in_note(Session& s, std::string_view target_dbf, const std::string& named) {
    const std::string here = std::string(folder_of(target_dbf)) + std::string(file_name_of(named));
    if (folder_of(named).empty() || there(s, here, false) || !there(s, named, false)) return here;
    return named;
}

// The note of a swap; nullopt when there is none (any more) or it does not name a staged table.
std::optional<Note> read_note(Session& s, std::string_view target_dbf) {
    const std::string note = note_of(target_dbf);
    std::optional<std::string> text;
    try {
        text = read_file_there(s, note);
    } catch (const rt::RuntimeError& e) {
        throw Refused{note, e.osCode};
    }
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text->size()) {
        const std::size_t eol = std::min(text->find('\n', at), text->size());
        lines.push_back(text->substr(at, eol - at));
        at = eol + 1;
    }
    if (lines.size() < 2 || lines[0].empty()) return std::nullopt;
    const std::string staged = named_in_note(s, target_dbf, lines[0]);
    Note n{staged, lines[1] == "1",
           lines.size() > 2 && !lines[2].empty() ? named_in_note(s, target_dbf, lines[2]) : memo_of(staged),
           lines.size() > 3 ? lines[3] : std::string(), lines.size() > 4 ? lines[4] : std::string()};
    return n;
}

// A failed step of a swap hands the host's error number on: lib's own host calls leave it in
// errno, the file system's calls in its last_error().
bool refused(int* os_code, int error) {
    if (os_code) *os_code = error;
    return false;
}
bool replaced(Session& s, std::string_view from, std::string_view to, int* os_code) {
    return replace_file(s, from, to) || refused(os_code, errno);
}
bool deleted(Session& s, std::string_view file, int* os_code) {
    return DEL_FILE(s, file) || refused(os_code, s.files->last_error());
}

// The swap's files beside the table (without a folder): its note, its staged pair and the old memo
// file aside, those that are there.
std::vector<std::string> files_of_swap(Session& s, std::string_view target_dbf, const Note& n) {
    std::vector<std::string> out;
    for (const std::string& f : {n.staged, n.staged_memo, aside(memo_of(target_dbf)), note_of(target_dbf)})
        if (there(s, f)) out.emplace_back(file_name_of(f));
    return out;
}

// A swap that cannot be finished, judged so from its files without touching any: the table is left
// as it was found, every file of the swap beside it, and `kept` names them for the office.
bool left_as_found(Session& s, std::string_view target_dbf, const Note& n, int error, int* os_code,
                   std::vector<std::string>* kept) {
    if (kept) *kept = files_of_swap(s, target_dbf, n);
    return refused(os_code, error);
}

// Whether the old memo file was there when the copy was staged; false for an older note that does
// not tell.
bool had_memo(const Note& n) {
    const auto space = n.table_was.find(' ');
    return space != std::string::npos && n.table_was.substr(space + 1) != kNoFile;
}

// Whether the swap's files are as it staged them: the staged pair beside the table, nothing aside.
bool untouched(Session& s, const Note& n, const std::string& target_memo) {
    return there(s, n.staged) && (!n.memo || there(s, n.staged_memo)) && !there(s, aside(target_memo));
}

// Whether the swap that note n records has begun to move files into the table's place, so that the
// table is a mix only the rest of the swap makes whole: the new memo file moved in (its old one
// kept aside while the ".dbf" moves), or, for a table without memo file, the old memo file gone
// (an older build deleted it; this one keeps it aside, and puts it back while the new ".dbf" has
// not moved). An old memo file still aside with the staged ".dbf" gone counts as begun.
bool begun(Session& s, const Note& n, const std::string& target_memo) {
    if (there(s, aside(target_memo))) return true;
    if (n.memo) return !there(s, n.staged_memo);
    return had_memo(n) && !there(s, target_memo);
}

// Where a swap whose staged ".dbf" still waits beside the table stands.
enum class Stage {
    waiting,    // nothing has moved into the table's place (the old memo file may be aside)
    memo_in,    // the new memo file is in the table's place, the old one (if any) aside
    memo_lost,  // the new memo file is neither beside the table nor in its place
    old_gone,   // an older build deleted the old memo file of a table whose copy has none
};

Stage stage_of(Session& s, const Note& n, const std::string& target_memo) {
    if (n.memo) {
        if (there(s, n.staged_memo)) return Stage::waiting;
        return there(s, target_memo) ? Stage::memo_in : Stage::memo_lost;
    }
    if (had_memo(n) && !there(s, target_memo) && !there(s, aside(target_memo))) return Stage::old_gone;
    return Stage::waiting;
}

// The table's ".dbf" could not move in: the new memo file goes back beside it and the old one back
// in its place, so that the table is whole as it was before the swap began, and the next finish
// judges the staged copy against it. A new memo file that replaced an old one without keeping it
// aside (an older build's swap) stays: only the rest of that swap makes the table whole. Whatever
// cannot go back, or cannot be looked at, is found by the next finish as it is left.
void put_back(Session& s, const Note& n, const std::string& target_memo) try {
    const std::string old_memo = aside(target_memo);
    const bool kept = there(s, old_memo);
    if (n.memo && !there(s, n.staged_memo)) {
        if (!kept && (n.table_was.empty() || had_memo(n))) return;
        if (!replace_file(s, target_memo, n.staged_memo)) return;
    }
    if (kept) replace_file(s, old_memo, target_memo);
} catch (const Refused&) {
}

// What becomes of a swap whose staged ".dbf" still waits.
enum class Verdict {
    go_on,  // the copy goes in
    drop,   // the copy goes, the table stays as it is
    undo,   // the new memo file goes back beside the table, the old one back in its place, and the
            // copy goes
    keep,   // nothing is touched
};

// A swap that had not begun goes on while the table is as it was when its copy was staged, and is
// dropped otherwise. Once the new memo file is in place the accounting program writes the old
// ".dbf" with it: a swap that went on would lose what it wrote, so a ".dbf" written since has the
// swap undone. That is whole only while the memo file in place is still the staged one as it
// moved in: then every record of the ".dbf" points into the old memo file as before. A memo text
// written meanwhile went into the new memo file, from records of the old ".dbf": neither memo file
// serves every record of the table, so neither the copy nor the old table may take its place and
// every file is kept for the office to repair. A note that does not tell what the staged memo file
// was (an older build's) cannot show that: its swap goes on while the ".dbf" is as it was, and is
// kept otherwise; one that does not tell what the table was cannot show any write, and goes on.
Verdict judge(Session& s, std::string_view target_dbf, const Note& n, Stage stage) {
    // A table gone altogether has nothing newer than its copy.
    if (n.table_was.empty() || !there(s, std::string(target_dbf), false)) return Verdict::go_on;
    if (stage == Stage::waiting) return table_state(s, target_dbf) == n.table_was ? Verdict::go_on : Verdict::drop;
    const bool dbf_as_staged_from = state_of(s, std::string(target_dbf)) == n.table_was.substr(0, n.table_was.find(' '));
    if (stage != Stage::memo_in || n.new_memo_was.empty()) return dbf_as_staged_from ? Verdict::go_on : Verdict::keep;
    if (state_of(s, memo_of(target_dbf)) != n.new_memo_was) return Verdict::keep;
    if (dbf_as_staged_from) return Verdict::go_on;
    // Undone, the table has its old memo file again, or had none.
    return had_memo(n) && !there(s, aside(memo_of(target_dbf))) ? Verdict::keep : Verdict::undo;
}

// Whether, for the table in place, the swap has not begun although its files are no longer as it
// staged them: the table is the very pair its copy was staged from, or the old memo file aside is a
// copy of the memo file in place (so the table's ".dbf", one the staged one never replaced, has its
// memo file of the same generation). A company put back from a backup over its folder (as a ZIP
// restore does) leaves so whatever a run stopped inside the swap left beside it, and the office may
// have written to the table since. The swap's files then go, the staged ones first, so that a stop
// in between leaves a swap judged so again, and the work is done anew from the table as it is: the
// copy was the stopped run's work, staged from the table before the restore. A swap whose files
// wait as staged goes on as any that has not begun. A note that does not tell what the table was
// shows nothing of this.
bool not_begun_for_table(Session& s, std::string_view target_dbf, const Note& n) {
    const std::string target_memo = memo_of(target_dbf), old_memo = aside(target_memo);
    if (n.table_was.empty() || untouched(s, n, target_memo) || !there(s, std::string(target_dbf), false)) return false;
    if (there(s, old_memo) && there(s, target_memo) && state_of(s, old_memo) == state_of(s, target_memo)) return true;
    return table_state(s, target_dbf) == n.table_was;
}

// Whether nothing of a swap whose staged ".dbf" is not beside the table ever moved into the
// table's place: no old memo file aside, and the memo file in place (one the staged memo file
// would have replaced, or none where the table had none) is not the staged memo file. Only a note
// that tells what the staged memo file was (this build's) can show it.
bool never_moved_in(Session& s, const Note& n, const std::string& target_memo) {
    if (!n.memo || n.new_memo_was.empty() || there(s, aside(target_memo))) return false;
    if (!had_memo(n)) return !there(s, target_memo);
    return state_of(s, target_memo) != n.new_memo_was;
}

// Gives the table's file the spelling asked for, when it lies under another (a move into its place
// whose respelling the host refused, or a stop between the two).
bool spelt_as_asked(Session& s, std::string_view file, int* os_code) {
    const auto host = s.files->host_path(file);
    if (!host || host->ends_with("/" + text::cp852_to_utf8(file_name_of(file)))) return true;
    if (!s.files->file_exists(file)) {
        if (const int error = s.files->look_error()) throw Refused{std::string(file), error};
        return true;
    }
    return replaced(s, file, file, os_code);
}

// An old memo file aside that is no copy of the memo file in place may hold texts that records of
// the table need: then every file is kept.
bool drop_swap_files(Session& s, std::string_view target_dbf, const Note& n, int* os_code,
                     std::vector<std::string>* kept) {
    const std::string target_memo = memo_of(target_dbf), old_memo = aside(target_memo);
    if (there(s, old_memo) && state_of(s, old_memo) != state_of(s, target_memo))
        return left_as_found(s, target_dbf, n, 0, os_code, kept);
    for (const std::string& f : {n.staged, n.staged_memo, old_memo})
        if (there(s, f) && !deleted(s, f, os_code)) return false;
    return deleted(s, note_of(target_dbf), os_code);
}

// Completes the swap that note n records: the old memo file goes aside, the new one moves in, and
// the ".dbf" moving in is what completes it; the old memo file goes last. While the staged ".dbf"
// is still there every step before it may be repeated, and a run stopped after the old memo file
// went aside but before the new one came has it put back first. A staged copy whose table has
// changed since it was staged goes instead, the staged ".dbf" first; so does one whose new memo
// file had moved in, once that is back beside the table and the old one in its place (judge). A
// note whose staged ".dbf" is gone is over, unless its files had begun to move and the table's
// ".dbf" is still the one the copy was staged from: then the staged table is missing, not in
// place, and failed names it; so is a new memo file found nowhere.
bool complete_swap(Session& s, std::string_view target_dbf, const Note& n, int* os_code, std::string* failed,
                   std::vector<std::string>* kept, bool own = false, bool* changed = nullptr) {
    const std::string target_memo = memo_of(target_dbf), old_memo = aside(target_memo);
    if (not_begun_for_table(s, target_dbf, n)) return drop_swap_files(s, target_dbf, n, os_code, kept);
    bool went_in = true;
    const bool waiting = there(s, n.staged, false);
    if (waiting) {
        const Stage stage = stage_of(s, n, target_memo);
        if (stage == Stage::memo_lost) {
            if (failed) *failed = n.staged_memo;
            return left_as_found(s, target_dbf, n, ENOENT, os_code, kept);
        }
        if (stage == Stage::waiting && there(s, old_memo)) {
            // A memo file someone put in the table's place meanwhile is not overwritten.
            if (there(s, target_memo)) return left_as_found(s, target_dbf, n, EEXIST, os_code, kept);
            if (!replaced(s, old_memo, target_memo, os_code)) return false;
        }
        const Verdict verdict = judge(s, target_dbf, n, stage);
        // No call of the host failed: there is no error number to tell.
        if (verdict == Verdict::keep) return left_as_found(s, target_dbf, n, 0, os_code, kept);
        if (verdict == Verdict::undo) {
            // A stop between the two leaves the old memo file aside and the new one beside the
            // table, which the next finish puts back as above, and then finds the table changed.
            if (!replaced(s, target_memo, n.staged_memo, os_code)) return false;
            if (there(s, old_memo) && !replaced(s, old_memo, target_memo, os_code)) return false;
        }
        went_in = verdict == Verdict::go_on;
        // The swap this run has just staged finds its table changed since the copy's state was
        // taken (another program wrote to it meanwhile, or a read of it came back short): the step
        // that staged it fails, unstamped, with every file of the swap kept. The finish of the next
        // run drops the copy then, and that run's chain does the work again from the table.
        if (!went_in && own) {
            if (failed) *failed = std::string(target_dbf);
            if (changed) *changed = true;
            return left_as_found(s, target_dbf, n, 0, os_code, kept);
        }
        if (!went_in) {
            if (!deleted(s, n.staged, os_code)) return false;
        } else {
            bool set_aside = false;
            try {
                if (stage == Stage::waiting && there(s, target_memo)) {
                    if (!replaced(s, target_memo, old_memo, os_code)) return false;
                    set_aside = true;
                }
                if (n.memo && there(s, n.staged_memo) && !replaced(s, n.staged_memo, target_memo, os_code)) {
                    put_back(s, n, target_memo);
                    return false;
                }
                if (bool moved = false; !replace_file(s, n.staged, target_dbf, true, &moved)) {
                    refused(os_code, errno);
                    // A ".dbf" that moved in under the table's other spelling, which the host would
                    // not let it leave, completes the table: nothing goes back, and the note stays
                    // for the next finish to spell it (below).
                    if (!moved) put_back(s, n, target_memo);
                    return false;
                }
            } catch (const Refused&) {
                // A look refused between the moves leaves the table whole, as a refused move does:
                // only the old memo file had moved.
                if (set_aside) replace_file(s, old_memo, target_memo);
                throw;
            }
        }
    } else if (!n.table_was.empty() && begun(s, n, target_memo) && there(s, std::string(target_dbf), false)) {
        // Files had begun to move, and the staged ".dbf" is not there: it moved in, unless the
        // table's ".dbf" is still the one the copy was staged from.
        if (state_of(s, std::string(target_dbf)) == n.table_was.substr(0, n.table_was.find(' '))) {
            // Unless nothing moved into the table's place at all: the note is written before the
            // staged pair moves beside the table, and a stop in between, followed by a memo text
            // the office rewrote, leaves the table's ".dbf" as it was, no old memo file aside and
            // the memo file in place no staged one. That swap never began, and it goes.
            if (never_moved_in(s, n, target_memo)) return drop_swap_files(s, target_dbf, n, os_code, kept);
            if (failed) *failed = n.staged;
            return left_as_found(s, target_dbf, n, ENOENT, os_code, kept);
        }
    }
    // A ".dbf" that moved in under another spelling of the table's name (the host refused it the
    // one asked for, or a stop came between) gets that one now.
    if (!waiting && !spelt_as_asked(s, target_dbf, os_code)) return false;
    // The old memo file goes only once the ".dbf" that pointed into it has been replaced.
    if (went_in && there(s, old_memo) && !deleted(s, old_memo, os_code)) return false;
    // Only a copy that did not go in place leaves its memo file beside the table.
    if (n.memo && there(s, n.staged_memo) && !deleted(s, n.staged_memo, os_code)) return false;
    return deleted(s, note_of(target_dbf), os_code);
}

// A finish or a swap that met a look or read the host refused: it names the file and the number.
bool refused_look(const Refused& r, int* os_code, std::string* failed_file) {
    if (failed_file) *failed_file = r.file;
    return refused(os_code, r.os_code);
}

}  // namespace

bool is_swap_note(std::string_view name) {
    return name.size() > kNoteSuffix.size() &&
           text::upper852(name.substr(name.size() - kNoteSuffix.size())) == text::upper852(kNoteSuffix);
}

std::string memo_of(std::string_view dbf) {
    auto dot = dbf.rfind('.');
    auto slash = dbf.rfind('\\');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(dbf) + ".fpt";
    return std::string(dbf.substr(0, dot + 1)) + "fpt";
}

bool swap_in_table(Session& s, std::string_view staged_dbf, std::string_view target_dbf, int* os_code,
                   std::string* failed_file, bool* changed) try {
    if (os_code) *os_code = 0;
    if (changed) *changed = false;
    // An earlier swap of the same table goes first, or its note would be lost under this one.
    if (!finish_table_swap(s, target_dbf, nullptr, os_code, failed_file)) return false;
    // The table the copy was staged from, taken before anything moves: a table that cannot be
    // read leaves the staged files where the caller put them.
    const std::string table_was = table_state(s, target_dbf);
    // Most tables have no memo file, and nothing waits beside a table between swaps.
    const bool memo = there(s, memo_of(staged_dbf));
    // What the new memo file is, so that a later finish can tell whether anybody wrote to it once it
    // had moved in.
    const std::string new_memo_was = memo ? state_of(s, memo_of(staged_dbf)) : std::string(kNoFile);
    const std::string near_dbf = beside(target_dbf), near_memo = beside(memo_of(target_dbf));
    // A file under either name beside the table belongs to no swap written down (an earlier build
    // moved the staged pair before it wrote the note): the note must name this swap's files only.
    for (const std::string& f : {near_dbf, near_memo})
        if (there(s, f) && !deleted(s, f, os_code)) return false;
    // The note comes before the staged pair moves beside the table, so that every stop leaves a swap
    // written down: the next finish finds the table as its copy was staged from and nothing moved
    // into its place, and the note goes with whatever had moved beside the table; the copy still
    // where the caller staged it goes with the caller's work files. A stop while the note is
    // written leaves only its work file, which the company's upgrade drops (drop_unwritten_notes).
    const Note note{near_dbf, memo, near_memo, table_was, new_memo_was};
    if (!WRITE_FILE(s, note_of(target_dbf),
                    std::string(file_name_of(note.staged)) + "\n" + (memo ? "1" : "0") + "\n" +
                        std::string(file_name_of(note.staged_memo)) + "\n" + note.table_was + "\n" +
                        note.new_memo_was))
        return refused(os_code, errno);
    // Not moved: what had moved goes back where the caller left it, as its work files, and the note
    // goes (a stop, or a note that will not go, leaves a swap that the next finish drops).
    const auto withdraw = [&](bool memo_moved) {
        if (memo_moved) replace_file(s, near_memo, memo_of(staged_dbf));
        DEL_FILE(s, note_of(target_dbf));
        return false;
    };
    if (memo && !replaced(s, memo_of(staged_dbf), near_memo, os_code)) return withdraw(false);
    if (!replaced(s, staged_dbf, near_dbf, os_code)) return withdraw(memo);
    // The note just written says what reading it back would: the swap goes on from it.
    return complete_swap(s, target_dbf, note, os_code, failed_file, nullptr, true, changed);
} catch (const Refused& r) {
    return refused_look(r, os_code, failed_file);
}

rt::RuntimeError table_changed(std::string_view table, std::string operation) {
    return rt::RuntimeError(std::string("Tabela zmieniła się w trakcie aktualizacji"_pl), rt::kGenWrite,
                            std::string(table), std::move(operation), 0);
}

bool finish_table_swap(Session& s, std::string_view target_dbf, bool* found, int* os_code, std::string* failed_file,
                       std::vector<std::string>* kept) try {
    if (os_code) *os_code = 0;
    if (failed_file) *failed_file = std::string(target_dbf);
    if (kept) kept->clear();
    if (found) *found = false;
    const bool noted = there(s, note_of(target_dbf));
    if (found) *found = noted;
    if (!noted) return true;
    auto n = read_note(s, target_dbf);
    // Gone since the look: finished meanwhile by another workstation's run.
    if (!n && !there(s, note_of(target_dbf))) return true;
    // A note that names no staged table tells nothing to go on with.
    if (!n) return refused(os_code, 0);
    return complete_swap(s, target_dbf, *n, os_code, failed_file, kept);
} catch (const Refused& r) {
    return refused_look(r, os_code, failed_file);
}

bool drop_unwritten_notes(Session& s, std::string_view folder, std::string* failed_file) {
    // The work file of a note is its name followed by the suffix WRITE_FILE gives; nothing but the
    // writing of a swap's note makes one, and nothing reads one: its writer renames it into place.
    const std::string mask = std::string(folder) + "*" + std::string(kNoteSuffix) + std::string(kWorkSuffix);
    for (const auto& e : listing(s, mask)) {
        const std::string file = std::string(folder) + e.name;
        if (DEL_FILE(s, file)) continue;
        if (failed_file) *failed_file = file;
        errno = s.files->last_error() ? s.files->last_error() : EIO;
        return false;
    }
    return true;
}

std::vector<std::string> finish_table_swaps_in(Session& s, std::string_view folder) {
    std::vector<std::string> spare;
    const auto notes = s.files->list(std::string(folder) + "*" + std::string(kNoteSuffix), "");
    // Notes that cannot be listed may be there: every file a swap could need is spared (each of
    // their names holds a "~").
    if (const int error = s.files->last_error(); error != 0 && !fs::is_absence(error)) return {"~"};
    for (const auto& e : notes) {
        const std::string target = std::string(folder) + e.name.substr(0, e.name.size() - kNoteSuffix.size());
        if (finish_table_swap(s, target)) continue;
        spare.push_back(text::upper852(e.name));
        spare.push_back(text::upper852(std::string(file_name_of(aside(memo_of(target))))));
        spare.push_back(text::upper852(std::string(file_name_of(beside(target)))));
        spare.push_back(text::upper852(std::string(file_name_of(beside(memo_of(target))))));
        try {
            if (auto n = read_note(s, target)) {
                spare.push_back(text::upper852(std::string(file_name_of(n->staged))));
                spare.push_back(text::upper852(std::string(file_name_of(n->staged_memo))));
            }
        } catch (const Refused&) {
            // The files it names lie beside the table under the names spared above.
        }
    }
    return spare;
}

}  // namespace qrv::lib
