#pragma once
// Checks the companies of a database against their folders: a company whose folder holds fewer
// than 100 tables is broken, its folder tree goes and its entries in "install.dbf" and
// "public\firmy.dbf" are marked deleted; a complete company has such marks taken back. Both lists
// are renumbered on the way so that each company's number is its record number. Nothing is shown
// but the progress bar, which must exist.
#include <string_view>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

// cDbDir: the database folder, ending in "\". Leaves the deleted-records setting on.
void SPRAWDZ_KATALOGI(Session& s, ui::Ui& ui, std::string_view cDbDir);

// Removes a folder tree, read-only, hidden and system entries included; what cannot be removed
// stays, unreported. Symbolic links are removed as links: their targets are never touched, also
// when cDir itself is one. cDir with or without its final "\"; an empty one removes nothing.
void DEL_ALL_DIR(Session& s, std::string_view cDir);

}  // namespace qrv::installer
