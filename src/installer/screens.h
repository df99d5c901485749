#pragma once
// The two screens the main menu lays over itself. Each runs its own event loop and returns when
// its screen is closed.
#include "lib/engine/session.h"
#include "lib/screen/ui.h"
#include "ui/window_handle.h"

class QWidget;

namespace qrv::installer {

// The upgrade of an installed program and its database.
void UPGRADE(Session& s, ui::Ui& ui, QWidget* owner);
// The first installation of a program onto a new or an existing database.
void PIERWSZA_INSTALACJA(Session& s, ui::Ui& ui, QWidget* owner);

}  // namespace qrv::installer
