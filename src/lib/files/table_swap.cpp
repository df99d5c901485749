#include "lib/files/table_swap.h"

#include <optional>

#include "lib/files/files.h"

namespace qrv::lib {
namespace {

// The note: the staged table's name on the first line, "1" on the second when it has a memo file.
std::string note_of(std::string_view target_dbf) { return std::string(target_dbf) + ".~sw"; }

struct Note {
    std::string staged;
    bool memo = false;
};

std::optional<Note> read_note(Session& s, std::string_view target_dbf) {
    auto text = READ_FILE(s, note_of(target_dbf));
    if (!text) return std::nullopt;
    auto eol = text->find('\n');
    if (eol == std::string::npos || eol == 0) return std::nullopt;
    return Note{text->substr(0, eol), text->substr(eol + 1) == "1"};
}

}  // namespace

std::string memo_of(std::string_view dbf) {
    auto dot = dbf.rfind('.');
    auto slash = dbf.rfind('\\');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(dbf) + ".fpt";
    return std::string(dbf.substr(0, dot + 1)) + "fpt";
}

bool swap_in_table(Session& s, std::string_view staged_dbf, std::string_view target_dbf) {
    // An earlier swap of the same table goes first, or its note would be lost under this one.
    if (!finish_table_swap(s, target_dbf)) return false;
    const bool memo = s.files->file_exists(memo_of(staged_dbf));
    if (!WRITE_FILE(s, note_of(target_dbf), std::string(staged_dbf) + "\n" + (memo ? "1" : "0"))) return false;
    return finish_table_swap(s, target_dbf);
}

bool finish_table_swap(Session& s, std::string_view target_dbf) {
    auto& fs = *s.files;
    const std::string note = note_of(target_dbf);
    if (!fs.file_exists(note)) return true;
    auto n = read_note(s, target_dbf);
    if (!n) return false;
    const std::string staged_memo = memo_of(n->staged);
    const std::string target_memo = memo_of(target_dbf);
    // The memo file moves first; the ".dbf" moving last is what completes the swap, so while the
    // staged ".dbf" is still there every step before it may be repeated.
    if (fs.file_exists(n->staged)) {
        if (n->memo) {
            if (fs.file_exists(staged_memo) && !replace_file(s, staged_memo, target_memo)) return false;
        } else if (fs.file_exists(target_memo) && !DEL_FILE(s, target_memo)) {
            return false;
        }
        if (!replace_file(s, n->staged, target_dbf)) return false;
    }
    return DEL_FILE(s, note);
}

}  // namespace qrv::lib
