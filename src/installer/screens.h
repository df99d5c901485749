#pragma once
// The two screens the main menu lays over itself. Each runs its own event loop and returns when
// its screen is closed.
#include <functional>

#include "installer/install_form.h"
#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "ui/window_handle.h"

class QWidget;

namespace qrv::installer {

// What a screen's "Zainstaluj Program" runs; sets `koniec` when the installation finished.
using InstallProcedure = std::function<void(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec)>;

// The upgrade of an installed program and its database (INSTALUJ).
void UPGRADE(Session& s, ui::Ui& ui, QWidget* owner);
// The first installation of a program onto a new or an existing database (INSTALUJ_PIERWSZA).
void PIERWSZA_INSTALACJA(Session& s, ui::Ui& ui, QWidget* owner);

// The same screens running another procedure, so that the screen can be tried on its own.
void UPGRADE(Session& s, ui::Ui& ui, QWidget* owner, const InstallProcedure& install);
void PIERWSZA_INSTALACJA(Session& s, ui::Ui& ui, QWidget* owner, const InstallProcedure& install);

}  // namespace qrv::installer
