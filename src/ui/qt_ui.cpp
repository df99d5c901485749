#include "ui/qt_ui.h"

#include <stdexcept>

#include "platform/gui/look.h"
#include "ui/alarm.h"
#include "ui/edtstr.h"
#include "ui/progress_window.h"

namespace qrv::ui {

QtUi::QtUi(Session& session, QWidget* app_window) : env_{session, app_window}, chooser_(env_) {
    gui::install_font_substitutions();
}

QtUi::~QtUi() = default;

int QtUi::alarm(AlarmCall& call) {
    if (call.kind == "1") throw std::logic_error("ALARM kind \"1\" is the wait window: alarm_wait");
    return ui::ALARM(env_, call);
}

std::unique_ptr<WaitWindow> QtUi::alarm_wait(const AlarmWhere& where, const std::string& title,
                                             const std::string& text) {
    return ALARM_WAIT(env_, where, title, text);
}

void QtUi::LICZNIK_CREATE(QWidget* parent, double x, double y, double width, double total,
                          const std::string& caption) {
    licznik_.create(parent, {x, y}, width, total, caption, env_.fh8());
}

void QtUi::LICZNIK_NEW(double total, const std::string& caption) { licznik_.nowy(total, caption); }

void QtUi::LICZNIK(std::optional<double> n, const std::string& caption) { licznik_.step(n, caption); }

void QtUi::LICZNIK_DEL() { licznik_.del(); }

std::unique_ptr<ProgressWindow> QtUi::PREPARE_INS(QWidget* owner, const std::string& first_text) {
    return ui::PREPARE_INS(env_, licznik_, owner, first_text);
}

void QtUi::OPISY(ProgressWindow& w, std::optional<std::string> name, std::optional<std::string> remaining,
                 std::optional<std::string> companies_left) {
    if (auto* q = dynamic_cast<ProgressWindowQt*>(&w)) ui::OPISY(env_, *q, name, remaining, companies_left);
}

std::string QtUi::VQX_EDTSTR(const std::string& initial, int max_length, const std::string& title,
                             const std::string& prompt, const Validator& valid, QWidget* owner) {
    return ui::VQX_EDTSTR(env_, initial, max_length, title, prompt, valid, owner);
}

std::string QtUi::VQXDIRSELECT(std::optional<std::string> start, bool destroy, QWidget* owner) {
    return chooser_.VQXDIRSELECT(std::move(start), destroy, owner);
}

}  // namespace qrv::ui
