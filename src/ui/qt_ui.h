#pragma once
// The Ui of a real run: Qt windows. It holds what the kit keeps for the whole run: the one
// progress bar and the folder chooser's kept dialog and last folder.
#include "lib/screen/ui.h"
#include "ui/dirselect.h"
#include "ui/env.h"
#include "ui/licznik.h"
#include "ui/window_handle.h"

namespace qrv::ui {

class QtUi : public Ui {
public:
    explicit QtUi(Session& session, QWidget* app_window = nullptr);
    ~QtUi() override;

    // The main menu window, owner of every dialog given none.
    void set_app_window(QWidget* w) { env_.app_window = w; }
    const UiEnv& env() const { return env_; }
    Licznik& licznik() { return licznik_; }
    DirSelect& chooser() { return chooser_; }

protected:
    int show_alarm(AlarmCall& call) override;
    std::unique_ptr<WaitWindow> show_wait(const AlarmWhere& where, const std::string& title,
                                          const std::string& text) override;
    void bar_create(Window parent, double x, double y, double width, double total,
                    const std::string& caption) override;
    void bar_new(double total, const std::string& caption) override;
    void bar_step(std::optional<double> n, const std::string& caption) override;
    void bar_delete() override;
    std::unique_ptr<ProgressWindow> show_progress(Window owner, const std::string& first_text) override;
    void fill_progress(ProgressWindow& w, const std::optional<std::string>& name,
                       const std::optional<std::string>& remaining,
                       const std::optional<std::string>& companies_left) override;
    std::string enter_text(const std::string& initial, int max_length, const std::string& title,
                           const std::string& prompt, const Validator& valid, Window owner) override;
    std::string choose_folder(const std::optional<std::string>& start, bool destroy, Window owner) override;

private:
    UiEnv env_;
    Licznik licznik_;
    DirSelect chooser_;
};

}  // namespace qrv::ui
