#pragma once
// INSTALUJ: the upgrade of an installed program and its database, run from the upgrade screen's
// "Zainstaluj Program" button. The caller disables the screen before the call and enables it
// after; the procedure leaves the focus where the user should go on, and sets `koniec` only when
// the upgrade finished, so that the screen closes.
#include "installer/install_form.h"
#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec);

}  // namespace qrv::installer
