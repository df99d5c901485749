#pragma once
// Program files that running processes execute. Windows refuses to delete, rename or overwrite
// the file of a running program or of a library it has loaded, and the system relies on that: it
// tells whether a program is at work by whether its file can be deleted. This host lets all of it
// happen (the program runs on from a file that is gone), so the file layer refuses it itself.
// (Namespace io, as file_handle.h.)
#include <sys/stat.h>

#include <string>

namespace qrv::io {

// Whether the plain file at host, whose lstat is st, is the program of a running process or is
// mapped as code into one (a Windows program under Wine, a library). Only a file that can be a
// program (any execute bit, or a name of a Windows program or library) has its first bytes read,
// and only one that starts as a program does (ELF or MZ) is looked for among the processes; so a
// data file costs nothing beyond the lstat its caller made. Processes of other users that this
// one may not inspect are not seen.
bool executed_by_running_process(const std::string& host, const struct stat& st);

// The same for a path not yet looked at; false when there is no plain file.
bool executed_by_running_process(const std::string& host);

}  // namespace qrv::io
