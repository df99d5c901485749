#pragma once
// The ZIP copy of the installation kit that every installation touching a database keeps in the
// database folder's "install\", and the archive helpers beside it, on libzip.
//
// An archive is written under a temporary name beside its final one and renamed over it only when
// complete, so a failed or interrupted copy never stands under the archive's name, and the copy of
// the previous kit stays until the new one is whole.
//
// Paths are Windows-form strings in code page 852; folders end with "\".
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

// The kit's files that go into the copy, relative to the kit folder, in the order they are added.
const std::vector<std::string>& kit_patterns();

// Keeps a copy of the kit in cDbDir + "install\" + wersja_p + ".zip" unless that file is there
// already; the folder's other plain files are deleted once the new copy is complete. True when the
// copy is there afterwards (the caller reports a false, with os_code, when given, set to the host's
// error number of what failed it, 0 when the host refused nothing). The progress bar must exist.
bool PAKUJ_DO_ZIPA(Session& s, ui::Ui& ui, const std::string& cDbDir, int* os_code = nullptr);

// What PAKUJ_DO_ZIPA may leave in a database folder that had no copy, relative to the folder: the
// copy and the work file it is written under, whose last six characters nobody knows before.
std::vector<std::string> kit_copy_entries(Session& s);

// Builds the archive cZip of the plain files the patterns match ("folder\mask"), each stored under
// the folder part of its pattern and its name, with the comment "QRV" + cComment. The bar is
// restarted with the number of files and advanced once per file. False when no pattern matched, a
// folder of a pattern could not be listed, the archive could not be written or a file could not be
// added; nothing is then left under cZip's name (an archive already there stays as it was).
bool MAKEZIP(Session& s, ui::Ui& ui, const std::string& cZip, const std::vector<std::string>& aPatterns,
             const std::string& cComment = "Varnisko-QX");

// The comment of an existing archive; "" when the file is missing or cannot be read as an archive.
std::string ZIPMETRYKA(Session& s, const std::string& cZip);

// The answer to a damaged archive: whether it was repaired. libzip repairs nothing, so false; the
// damaged archive is then not read.
bool ZIPBLEDY(const std::string& host_path);

// The answers of the add- and extract-cancel call-backs: never cancel.
inline int ZIPADDBREAK() { return 0; }
inline bool ZIPEXTBREAK() { return false; }

}  // namespace qrv::installer
