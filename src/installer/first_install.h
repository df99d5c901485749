#pragma once
// INSTALUJ_PIERWSZA: the first installation of the program, onto a new database made from the kit
// or an existing one, run from the first-installation screen's "Zainstaluj Program" button. The
// caller disables the screen before the call and enables it after; the procedure leaves the focus
// on the field concerned, and sets `koniec` only when the installation finished.
#include "installer/install_form.h"
#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "upgrade/company_chain.h"

namespace qrv::installer {

void INSTALUJ_PIERWSZA(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec);
// The same with the company steps an adopted database's run goes through.
void INSTALUJ_PIERWSZA(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec, const upgrade::CompanySteps& steps);

}  // namespace qrv::installer
