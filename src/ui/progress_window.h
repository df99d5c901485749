#pragma once
// The installation progress window: a title with the program version, the progress bar and five
// label/value rows (PREPARE_INS, OPISY), and its clock arithmetic (G1_P_G2).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/geometry.h"
#include "ui/env.h"
#include "ui/licznik.h"
#include "ui/window_handle.h"
#include "lib/screen/ui.h"

class QLabel;

namespace qrv::ui {

// A clock time advanced by a duration, both hh:mm:ss (a piece that is no number counts 0), wrapped
// at midnight.
std::string G1_P_G2(const std::string& time, const std::string& duration);

// Items of OBLICZ: a selected flag and a size in bytes; the result: count and sum of the selected.
std::pair<double, double> OBLICZ(const std::vector<std::pair<bool, double>>& list);
// The caption WYPIS gives a static, from OBLICZ's sums and an extra size.
std::string WYPIS(std::pair<double, double> sums, double extra);

// Where the window's parts lie in an owner drawing area of W × H.
struct ProgressLayout {
    gui::Box title_frame, title_text;
    gui::Vec bar_pos;
    double bar_width = 0;
    gui::Box labels[5];  // name, current time, remaining, end, companies left
    gui::Box values[5];
};
ProgressLayout progress_layout(double W, double H);

class ProgressWindowQt : public ProgressWindow {
public:
    explicit ProgressWindowQt(QWidget* w) : w_(w) {}
    ~ProgressWindowQt() override;
    Window area() const override { return handle(w_.data()); }
    QWidget* area_widget() const { return w_.data(); }
    // The value field at this place (8 … 12) among the drawing area's children, as OPISY finds it.
    QLabel* field(int place) const;

private:
    QPointer<QWidget> w_;
};

std::unique_ptr<ProgressWindowQt> PREPARE_INS(const UiEnv& env, Licznik& bar, QWidget* owner,
                                              const std::string& first_text);
void OPISY(const UiEnv& env, ProgressWindowQt& w, const std::optional<std::string>& name,
           const std::optional<std::string>& remaining, const std::optional<std::string>& companies_left);

}  // namespace qrv::ui
