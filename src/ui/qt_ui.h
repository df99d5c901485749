#pragma once
// The Ui of a real run: Qt windows. It holds what the kit keeps for the whole run: the one
// progress bar, the count of items of the remaining-time estimate and the folder chooser's kept
// dialog and last folder.
#include "ui/dirselect.h"
#include "ui/env.h"
#include "ui/licznik.h"
#include "ui/ui.h"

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

    int alarm(AlarmCall& call) override;
    std::unique_ptr<WaitWindow> alarm_wait(const AlarmWhere& where, const std::string& title,
                                           const std::string& text) override;
    void LICZNIK_CREATE(QWidget* parent, double x, double y, double width, double total,
                        const std::string& caption = "") override;
    void LICZNIK_NEW(double total, const std::string& caption = "") override;
    void LICZNIK(std::optional<double> n = std::nullopt, const std::string& caption = "") override;
    void LICZNIK_DEL() override;
    std::unique_ptr<ProgressWindow> PREPARE_INS(QWidget* owner, const std::string& first_text) override;
    void OPISY(ProgressWindow& w, std::optional<std::string> name, std::optional<std::string> remaining,
               std::optional<std::string> companies_left) override;
    std::string VQX_EDTSTR(const std::string& initial, int max_length, const std::string& title,
                           const std::string& prompt, const Validator& valid = {},
                           QWidget* owner = nullptr) override;
    std::string VQXDIRSELECT(std::optional<std::string> start = std::nullopt, bool destroy = true,
                             QWidget* owner = nullptr) override;

private:
    UiEnv env_;
    Licznik licznik_;
    DirSelect chooser_;
};

}  // namespace qrv::ui
