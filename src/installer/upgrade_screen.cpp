#include "installer/screens.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

void UPGRADE(Session&, ui::Ui& ui, QWidget* owner) {
    ui.ALARM(ui::AlarmWhere::over(ui::handle(owner)), ui::AlarmKind::Message, "Aktualizacja programu",
             std::string("Aktualizacja programu nie jest jeszcze dostępna;w tej wersji programu instalacyjnego."_pl));
}

}  // namespace qrv::installer
