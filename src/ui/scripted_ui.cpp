#include "ui/scripted_ui.h"

#include "platform/text/literal.h"
#include "ui/alarm_layout.h"

namespace qrv::ui {

using namespace qrv::literals;

namespace {

class ScriptedWait : public WaitWindow {
public:
    explicit ScriptedWait(int& open) : open_(open) { ++open_; }
    ~ScriptedWait() override { --open_; }

private:
    int& open_;
};

class ScriptedProgress : public ProgressWindow {
public:
    explicit ScriptedProgress(int& open) : open_(open) { ++open_; }
    ~ScriptedProgress() override { --open_; }
    QWidget* area() override { return nullptr; }

private:
    int& open_;
};

}  // namespace

ScriptedUi& ScriptedUi::answer(int button) {
    answers_.emplace_back(button);
    return *this;
}

ScriptedUi& ScriptedUi::answer(std::string text) {
    answers_.emplace_back(std::move(text));
    return *this;
}

std::optional<std::variant<int, std::string>> ScriptedUi::take() {
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
}

std::vector<std::string> ScriptedUi::alarm_texts() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
        if (s.what == "ALARM") out.push_back(s.text);
    return out;
}

int ScriptedUi::alarm(AlarmCall& call) {
    if (call.kind == "1") throw std::logic_error("ALARM kind \"1\" is the wait window: alarm_wait");
    Shown s{"ALARM", call.kind, alarm_title(call.title), alarm_text(call.kind, call.text).text, {}, 1, {}};
    const bool message = call.kind == "2" || call.kind == "3";
    if (message) {
        s.buttons = {"Zamknij to okno"};
    } else {
        call.labels = alarm_labels(std::move(call.labels));
        s.focus = take_default_button(call.labels);
        s.buttons = call.labels;
    }
    int result = 0;
    if (auto a = take()) {
        if (!std::holds_alternative<int>(*a))
            throw std::logic_error("scripted answer for ALARM is a text: " + std::get<std::string>(*a));
        result = std::get<int>(*a);
        if (result < 0 || result > static_cast<int>(s.buttons.size()))
            throw std::logic_error("scripted answer names no button of ALARM: " + std::to_string(result));
        s.answers.push_back(std::to_string(result));
    }
    shown.push_back(std::move(s));
    return result;
}

std::unique_ptr<WaitWindow> ScriptedUi::alarm_wait(const AlarmWhere&, const std::string& title,
                                                   const std::string& text) {
    shown.push_back({"WAIT", "1", alarm_title(title), alarm_text("1", text).text, {}, 0, {}});
    return std::make_unique<ScriptedWait>(open_wait_windows);
}

void ScriptedUi::LICZNIK_CREATE(QWidget*, double, double, double, double total, const std::string& caption) {
    bar = {true, total, 0, caption, 0};
}

void ScriptedUi::LICZNIK_NEW(double total, const std::string& caption) {
    bar.total = total;
    bar.count = 0;
    ++bar.phases;
    if (!caption.empty()) bar.caption = caption;
}

void ScriptedUi::LICZNIK(std::optional<double> n, const std::string& caption) {
    if (!bar.live) return;
    if (n && !caption.empty()) bar.caption = caption;
    bar.count += n.value_or(1);
}

void ScriptedUi::LICZNIK_DEL() { bar.live = false; }

std::unique_ptr<ProgressWindow> ScriptedUi::PREPARE_INS(QWidget*, const std::string& first_text) {
    shown.push_back({"PREPARE_INS", "", "", first_text, {}, 0, {}});
    bar = {true, 10, 0, std::string("Czynności przygotowawcze..."_pl), 0};
    return std::make_unique<ScriptedProgress>(open_progress_windows);
}

void ScriptedUi::OPISY(ProgressWindow&, std::optional<std::string> name, std::optional<std::string> remaining,
                       std::optional<std::string> companies_left) {
    opisy.push_back({std::move(name), std::move(remaining), std::move(companies_left)});
}

std::string ScriptedUi::VQX_EDTSTR(const std::string& initial, int, const std::string& title,
                                   const std::string& prompt, const Validator& valid, QWidget*) {
    Shown s{"VQX_EDTSTR", "", title, prompt, {}, 0, {}};
    s.buttons = {initial};
    std::string result;
    while (auto a = take()) {
        if (!std::holds_alternative<std::string>(*a))
            throw std::logic_error("scripted answer for VQX_EDTSTR is a number");
        const std::string& t = std::get<std::string>(*a);
        s.answers.push_back(t);
        if (is_blank(t) || !valid || valid(t)) {
            result = t;
            break;
        }
    }
    shown.push_back(std::move(s));
    return result;
}

std::string ScriptedUi::VQXDIRSELECT(std::optional<std::string> start, bool, QWidget*) {
    Shown s{"VQXDIRSELECT", "", "Wybierz katalog", start.value_or(""), {}, 0, {}};
    std::string result;
    if (start && *start == "CLOSE") {
        shown.push_back(std::move(s));
        return "";
    }
    if (auto a = take()) {
        if (!std::holds_alternative<std::string>(*a))
            throw std::logic_error("scripted answer for VQXDIRSELECT is a number");
        result = std::get<std::string>(*a);
        if (!result.empty() && result.back() != '\\') result += '\\';
        s.answers.push_back(result);
    }
    shown.push_back(std::move(s));
    return result;
}

}  // namespace qrv::ui
