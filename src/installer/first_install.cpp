#include "installer/first_install.h"

#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

void INSTALUJ_PIERWSZA(Session&, ui::Ui& ui, InstallForm& screen, bool& koniec) {
    koniec = false;
    ui.ALARM(ui::AlarmWhere::over(screen.window()), ui::AlarmKind::Message, "Pierwsza instalacja programu",
             std::string("Pierwsza instalacja programu nie jest jeszcze dostępna;w tej wersji programu "
                         "instalacyjnego."_pl));
    screen.focus(FormField::Program);
}

}  // namespace qrv::installer
