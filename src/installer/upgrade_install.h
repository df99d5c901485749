#pragma once
// INSTALUJ: the upgrade of an installed program and its database, run from the upgrade screen's
// "Zainstaluj Program" button. The caller disables the screen before the call; the procedure
// enables it again on every road, leaves the focus where the user should go on, and sets `koniec`
// only when the program folder was brought up to the kit, so that the screen closes.
#include <string>

#include "installer/install_form.h"
#include "installer/program_update.h"
#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "upgrade/company_chain.h"

namespace qrv::installer {

void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec);

// The same with the chain of company steps that the database run calls.
void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec, const upgrade::CompanySteps& steps);

// The message of an upgrade whose program folder or ZIP copy (zip_name, failed with the host's
// code zip_code, 0 for none) did not reach its place; "" when both did. The update's failures in
// the order met, the first five of them, then how many more: a copy under the heading "Nie udało
// się skopiować do katalogu programu:" (given again where copies follow another failure), any
// other failure in its own words, each with its file or folder and the host's code.
std::string failure_text(const ProgramUpdate& update, bool zip_ok, const std::string& zip_name, int zip_code);

}  // namespace qrv::installer
