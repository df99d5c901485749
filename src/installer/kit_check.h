#pragma once
// The installation kit, ".\", checked before an installation changes anything: a run started in a
// folder that is not a whole kit would convert the books with nothing to finish them with.
#include <string>
#include <vector>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

// What the kit lacks of the files and folders the installations read from it by name, each as
// ".\wb.dbf" or ".\str\"; none for a whole kit. One the host will not let be looked at raises
// lib::refused_read naming it.
std::vector<std::string> kit_missing(Session& s);

// The refusal that names what the kit lacks.
std::string kit_incomplete_text(const std::vector<std::string>& missing);

// True when the kit is whole; otherwise shows the refusal (over the application window) and false.
bool kit_complete(Session& s, ui::Ui& ui);

}  // namespace qrv::installer
