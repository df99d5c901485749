#pragma once
// INSTALUJ_PIERWSZA: the first installation of the program, onto a new database made from the kit
// or an existing one, run from the first-installation screen's "Zainstaluj Program" button. The
// caller disables the screen before the call and enables it after; the procedure leaves the focus
// on the field concerned, and sets `koniec` only when the installation finished.
#include "installer/install_form.h"
#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

void INSTALUJ_PIERWSZA(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec);

}  // namespace qrv::installer
