#pragma once
// A Ui for flow tests: no window is shown; dialogs take their answers from a script, in order, and
// everything shown is recorded (titles after their codes are replaced, texts without their
// alignment prefix, button labels without their default marks, the focused default button, owners
// and placements, time-outs, every phase of every progress bar).
// A dialog that finds no answer left behaves as if the user did nothing: ALARM answers 0 (its
// time-out), VQX_EDTSTR and VQXDIRSELECT give "".
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "lib/screen/ui.h"

namespace qrv::ui {

class ScriptedUi : public Ui {
public:
    struct Shown {
        std::string what;  // "ALARM", "WAIT", "VQX_EDTSTR", "VQXDIRSELECT", "PREPARE_INS"
        AlarmKind kind = AlarmKind::Question;  // ALARM, WAIT
        std::string title, text;
        std::vector<std::string> buttons;  // VQX_EDTSTR: the initial text
        int focus = 0;                     // the default button, which has the focus
        std::vector<std::string> answers;  // the answers taken, as text ("" for none)
        AlarmWhere where;                  // ALARM, WAIT: the owner or the placement
        Window owner;                      // VQX_EDTSTR, VQXDIRSELECT, PREPARE_INS
        double timeout = 0;                // ALARM: seconds after which it answers 0 by itself
        int max_length = 0;                // VQX_EDTSTR
        bool keep_open = false;            // VQXDIRSELECT: the dialog is kept for the next call
    };
    struct Opisy {
        std::optional<std::string> name, remaining, companies_left;
        Window area;  // the drawing area of the progress window written to
    };
    // One phase of a bar: from its creation or a "NEW" to the next.
    struct Phase {
        double total = 0;
        double count = 0;                   // the steps counted, past the total too
        std::vector<std::string> captions;  // every caption shown, the first when the phase began
    };
    struct Bar {
        bool live = false;
        Window parent;
        double x = 0, y = 0, width = 0;  // the progress window's own bar: its layout's, not recorded
        std::vector<Phase> phases;

        double total() const { return phases.back().total; }
        double count() const { return phases.back().count; }
        const std::string& caption() const { return phases.back().captions.back(); }
    };

    std::vector<Shown> shown;
    std::vector<Opisy> opisy;
    std::vector<Bar> bars;  // every bar created, in order
    int open_wait_windows = 0;
    int open_progress_windows = 0;

    // The last bar created (std::logic_error when none was).
    const Bar& bar() const;
    // A window of the flow's own (a screen, the application window) to pass as an owner.
    Window make_window() { return Window(++last_window_); }

    // Queues answers: a button number for ALARM, a text for VQX_EDTSTR (every attempt) and
    // VQXDIRSELECT.
    ScriptedUi& answer(int button);
    ScriptedUi& answer(std::string text);
    bool all_answers_taken() const { return answers_.empty(); }
    // The texts of every ALARM shown, in order.
    std::vector<std::string> alarm_texts() const;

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
    Bar* live_bar();
    std::optional<std::variant<int, std::string>> take();
    std::deque<std::variant<int, std::string>> answers_;
    std::uintptr_t last_window_ = 0;
};

}  // namespace qrv::ui
