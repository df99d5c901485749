/*
 * Shows the upgrade screen, where the user picks the folder of the installed program for the year
 * and starts an install procedure from its buttons; the short form runs INSTALUJ as that
 * procedure.
 */
#include "installer/screen_frame.h"
#include "installer/screens.h"
#include "installer/upgrade_install.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

void UPGRADE(Session& s, ui::Ui& ui, QWidget* owner) {
    // The lambda picks the INSTALUJ overload without company steps, so it fits the four-argument
    // procedure shape.
    UPGRADE(s, ui, owner, [](Session& ss, ui::Ui& u, InstallForm& form, bool& koniec) { INSTALUJ(ss, u, form, koniec); });
}

void UPGRADE(Session& s, ui::Ui& ui, QWidget* owner, const InstallProcedure& install) {
    ScreenFrame screen(s, ui, owner, "upgrade_screen", false);
    screen.add_push_buttons(install);
    // The folder box edits cQRV, so it starts from the session's program folder.
    s.cQRV = s.cProgram;
    const std::string caption = std::string("Wybierz katalog, w którym masz zainstalowany PROGRAM QRV na rok "_pl);
    screen.add_folder_box(0, caption + s.roczek, s.cQRV, FormField::Program);
    screen.focus(FormField::Program);
    screen.run();
}

}  // namespace qrv::installer
