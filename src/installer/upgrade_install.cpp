#include "installer/upgrade_install.h"

#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

void INSTALUJ(Session&, ui::Ui& ui, InstallForm& screen, bool& koniec) {
    koniec = false;
    ui.ALARM(ui::AlarmWhere::over(screen.window()), ui::AlarmKind::Message, "Aktualizacja programu",
             std::string("Aktualizacja programu nie jest jeszcze dostępna;w tej wersji programu instalacyjnego."_pl));
    screen.focus(FormField::Program);
}

}  // namespace qrv::installer
