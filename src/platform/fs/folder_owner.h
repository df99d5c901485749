#pragma once
// Folders that tell whether the process that made them still runs. A process that stops without
// cleaning up (killed, a power cut) leaves its work folders behind; whoever finds one must remove
// it only when its maker is gone, never while that process, on this host or on another one that
// shares the folder, still works in it. The maker holds a lock on a file inside the folder for as
// long as it owns the folder; the host lets go of the lock when the process ends, however it ends,
// and a file server does so for a client that is gone. A folder whose owner cannot be told (its
// mark cannot be read, or the lock cannot be tried) is never taken for a dead one's. A folder without the file is not this program's to remove,
// whatever its name or age: a user may keep files in a folder named like a work folder, and a
// process stopped between making a folder and marking it leaves it empty, which costs nothing.
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/file_handle.h"

namespace qrv::io {

// The lock file's name inside an owned folder; its leading "." keeps it out of every listing of
// plain files.
inline constexpr const char* kOwnerFile = ".qrv-owner";

// Marks an existing, empty folder (a host path) as this process's own. False, with nothing left in
// the folder, when the mark could not be made or another process took the folder meanwhile.
bool own_folder(const std::string& host);

// own_folder for a folder the owner fills with files of its own: the mark also holds note, for
// whoever takes the folder over once the owner is gone (what the owner put into the folder). The
// note is written after the lock is taken, so a mark found dead may hold only part of it.
bool own_folder(const std::string& host, std::string_view note);

// Adds text at the end of the note of a mark this process owns, in one write: what the owner did
// with the folder since it marked it. False, with errno set, when the folder is not this process's
// or the text could not be written whole.
bool add_to_mark(const std::string& host, std::string_view text);

// Gives up the mark of a folder this process owns (after removing the folder, or when leaving it
// for the next run to clear); nothing for a folder it does not own.
void let_go_of_folder(const std::string& host);

// Makes a folder this process owns a plain one that stays: its mark goes, then the lock; nothing for
// a folder it does not own. False when the mark could not be removed: the folder then stays this
// process's, marked, and the host's error number is in errno.
bool unmark_folder(const std::string& host);

// A folder whose owner is gone, taken over: its mark's lock, now held for the caller while it
// removes the folder (the folder counts as alive again as long as the handle lives), and the
// mark's note ("" when it holds none).
struct TakenOver {
    FileHandle hold;
    std::string note;
};

// The folder taken over from an owner that is gone; nothing when the owner may still run or the
// folder bears no owner's mark. Only a mark that is not there (ENOENT, ENOTDIR) is none, and only
// a lock another process holds (EAGAIN, EACCES) says that its owner may still run: when the host
// refuses anything else (the look at the mark, its open, its lock, the read of its note), nothing
// either, and refused (when given) receives the host's error number: whether the owner is gone
// cannot be told, and the folder must be left as it is. refused is 0 otherwise. The look, the open
// and the reads and lock through it pass the fault seam (Op::Look, Op::Open, Op::Read, Op::Lock).
std::optional<TakenOver> take_over_folder(const std::string& host, int* refused = nullptr);

}  // namespace qrv::io
