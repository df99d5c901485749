#pragma once
// INSTALUJ: the upgrade of an installed program and its database, run from the upgrade screen's
// "Zainstaluj Program" button. The caller disables the screen before the call; the procedure
// enables it again on every road, leaves the focus where the user should go on, and sets `koniec`
// only when the program folder was brought up to the kit, so that the screen closes.
#include "installer/install_form.h"
#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "upgrade/company_chain.h"

namespace qrv::installer {

void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec);

// The same with the chain of company steps that the database run calls.
void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec, const upgrade::CompanySteps& steps);

}  // namespace qrv::installer
