/*
 * Builds and runs the first-installation screen, with push buttons bound to an installation
 * procedure and folder boxes for the program and database folders. The shorter overload binds the
 * plain INSTALUJ_PIERWSZA.
 */
#include "installer/first_install.h"
#include "installer/screen_frame.h"
#include "installer/screens.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

void PIERWSZA_INSTALACJA(Session& s, ui::Ui& ui, QWidget* owner) {
    PIERWSZA_INSTALACJA(s, ui, owner, [](Session& ss, ui::Ui& u, InstallForm& form, bool& koniec) {
        INSTALUJ_PIERWSZA(ss, u, form, koniec);
    });
}

void PIERWSZA_INSTALACJA(Session& s, ui::Ui& ui, QWidget* owner, const InstallProcedure& install) {
    ScreenFrame screen(s, ui, owner, "first_install_screen", true);
    screen.add_push_buttons(install);
    // With no program folder in the session, the default is a fixed folder with s.roczek as its
    // last part.
    const std::string program = s.cProgram.empty() ? "c:\\Varnisko\\Qrv\\" + s.roczek + "\\" : s.cProgram;
    screen.add_folder_box(0, std::string("Wybierz katalog w którym zostanie zainstalowany PROGRAM"_pl), program,
                          FormField::Program);
    screen.add_folder_box(1,
                          std::string("Wybierz katalog w którym zostanie (lub już jest) zainstalowana BAZA DANYCH"_pl),
                          s.cBaza, FormField::Database);
    screen.add_line();
    // Focus starts on the program field, set before run() shows the screen.
    screen.focus(FormField::Program);
    screen.run();
}

}  // namespace qrv::installer
