#include "installer/screens.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

void PIERWSZA_INSTALACJA(Session&, ui::Ui& ui, QWidget* owner) {
    ui.ALARM(ui::AlarmWhere::over(ui::handle(owner)), ui::AlarmKind::Message, "Pierwsza instalacja programu",
             std::string("Pierwsza instalacja programu nie jest jeszcze dostępna;w tej wersji programu "
                         "instalacyjnego."_pl));
}

}  // namespace qrv::installer
