#pragma once
// Bringing an installed program folder up to the installation kit at the end of an upgrade
// (WIN2WIN), with its helpers. The kit is ".\"; folders are Windows-form strings ending with "\".
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

struct ProgramUpdate {
    // Files of the kit that could not be put in place (their targets stay as they were); the
    // caller reports them instead of a success.
    std::vector<std::string> failed;
    bool ok() const { return failed.empty(); }
};

// Refreshes the program folder from the kit, raises the program version the database records,
// stamps "public\pub_dat.dbf" and runs the program-folder steps newer than old_prog_version (the
// database's program version read before the upgrade). `window` is the progress window of the
// database run, or empty, and then it is built over `owner`; the caller destroys it and the bar.
ProgramUpdate WIN2WIN(Session& s, ui::Ui& ui, ui::Window owner, std::string_view prog_dir, std::string_view db_dir,
                      std::unique_ptr<ui::ProgressWindow>& window, std::string_view old_prog_version);

// The fifteen sub-folders of a program folder, in the order they are made.
std::span<const char* const> program_subfolders();

// The plain files of a kit folder matching the mask, copied into a folder under their lower-case
// names; each copy that fails is added to failed.
void copy_kit_files(Session& s, const std::string& from, const std::string& to, std::string_view mask,
                    std::vector<std::string>& failed);
// A kit tree into a folder, sub-folders and all, names kept; each copy that fails is added to failed.
void copy_kit_tree(Session& s, const std::string& from, const std::string& to, std::vector<std::string>& failed);

// Removes a folder's fonts. Fonts are files like any other here: nothing holds them loaded, so
// the folder is simply emptied when it has any. Always true.
bool USUN_FONTY(Session& s, std::string_view dir);

// Stamps the first record of the database's "public\pub_dat.dbf" with the date, the time and the
// installed program version, and clears its download fields. False when the table could not be
// opened or its record locked (nothing is written then).
bool DATA_AKTUALIZACJI(Session& s, std::string_view db_dir, std::string_view prog_version);

// Nothing to remove on this system.
inline bool USUN_STARE_FONTY() { return true; }

}  // namespace qrv::installer
