#include "ui/qt_ui.h"

#include "platform/gui/look.h"
#include "ui/alarm.h"
#include "ui/edtstr.h"
#include "ui/progress_window.h"

namespace qrv::ui {

QtUi::QtUi(Session& session, QWidget* app_window) : env_{session, app_window}, chooser_(env_) {
    gui::install_font_substitutions();
}

QtUi::~QtUi() = default;

int QtUi::show_alarm(AlarmCall& call) { return ui::ALARM(env_, call); }

std::unique_ptr<WaitWindow> QtUi::show_wait(const AlarmWhere& where, const std::string& title,
                                            const std::string& text) {
    return ui::ALARM_WAIT(env_, where, title, text);
}

void QtUi::bar_create(Window parent, double x, double y, double width, double total, const std::string& caption) {
    licznik_.create(widget(parent), {x, y}, width, total, caption, env_.fh8());
}

void QtUi::bar_new(double total, const std::string& caption) { licznik_.nowy(total, caption); }

void QtUi::bar_step(std::optional<double> n, const std::string& caption) { licznik_.step(n, caption); }

void QtUi::bar_delete() { licznik_.del(); }

std::unique_ptr<ProgressWindow> QtUi::show_progress(Window owner, const std::string& first_text) {
    return ui::PREPARE_INS(env_, licznik_, widget(owner), first_text);
}

void QtUi::fill_progress(ProgressWindow& w, const std::optional<std::string>& name,
                         const std::optional<std::string>& remaining,
                         const std::optional<std::string>& companies_left) {
    if (auto* q = dynamic_cast<ProgressWindowQt*>(&w)) ui::OPISY(env_, *q, name, remaining, companies_left);
}

std::string QtUi::enter_text(const std::string& initial, int max_length, const std::string& title,
                             const std::string& prompt, const Validator& valid, Window owner) {
    return ui::VQX_EDTSTR(env_, initial, max_length, title, prompt, valid, widget(owner));
}

std::string QtUi::choose_folder(const std::optional<std::string>& start, bool destroy, Window owner) {
    return chooser_.VQXDIRSELECT(start, destroy, widget(owner));
}

}  // namespace qrv::ui
