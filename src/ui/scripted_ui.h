#pragma once
// A Ui for flow tests: no window is shown; dialogs take their answers from a script, in order, and
// everything shown is recorded (titles after their codes are replaced, texts without their
// alignment prefix, button labels without their default marks, the focused default button).
// A dialog that finds no answer left behaves as if the user did nothing: ALARM answers 0 (its
// time-out), VQX_EDTSTR and VQXDIRSELECT give "".
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ui/ui.h"

namespace qrv::ui {

class ScriptedUi : public Ui {
public:
    struct Shown {
        std::string what;  // "ALARM", "WAIT", "VQX_EDTSTR", "VQXDIRSELECT", "PREPARE_INS"
        std::string kind, title, text;
        std::vector<std::string> buttons;
        int focus = 0;                      // the default button, which has the focus
        std::vector<std::string> answers;  // the answers taken, as text ("" for none)
    };
    struct Opisy {
        std::optional<std::string> name, remaining, companies_left;
    };
    struct Bar {
        bool live = false;
        double total = 0, count = 0;
        std::string caption;
        int phases = 0;  // "NEW" calls
    };

    std::vector<Shown> shown;
    std::vector<Opisy> opisy;
    Bar bar;
    int open_wait_windows = 0;
    int open_progress_windows = 0;

    // Queues answers: a button number for ALARM, a text for VQX_EDTSTR (every attempt) and
    // VQXDIRSELECT.
    ScriptedUi& answer(int button);
    ScriptedUi& answer(std::string text);
    bool all_answers_taken() const { return answers_.empty(); }
    // The texts of every ALARM shown, in order.
    std::vector<std::string> alarm_texts() const;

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
    std::optional<std::variant<int, std::string>> take();
    std::deque<std::variant<int, std::string>> answers_;
};

}  // namespace qrv::ui
