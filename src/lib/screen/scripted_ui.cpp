#include "lib/screen/scripted_ui.h"

#include "platform/text/literal.h"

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
    ScriptedProgress(int& open, Window area) : open_(open), area_(area) { ++open_; }
    ~ScriptedProgress() override { --open_; }
    Window area() const override { return area_; }

private:
    int& open_;
    Window area_;
};

}  // namespace

const ScriptedUi::Bar& ScriptedUi::bar() const {
    if (bars.empty()) throw std::logic_error("no progress bar was created");
    return bars.back();
}

ScriptedUi::Bar* ScriptedUi::live_bar() { return bars.empty() || !bars.back().live ? nullptr : &bars.back(); }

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

int ScriptedUi::show_alarm(AlarmCall& call) {
    const std::string code = alarm_kind_code(call.kind);
    Shown s;
    s.what = "ALARM";
    s.kind = call.kind;
    s.title = alarm_title(call.title);
    s.text = alarm_text(code, call.text).text;
    s.focus = 1;
    s.where = call.where;
    s.timeout = alarm_timeout(code, call.timeout ? &*call.timeout : nullptr);
    if (is_message(call.kind)) {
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

std::unique_ptr<WaitWindow> ScriptedUi::show_wait(const AlarmWhere& where, const std::string& title,
                                                  const std::string& text) {
    Shown s;
    s.what = "WAIT";
    s.kind = AlarmKind::Wait;
    s.title = alarm_title(title);
    s.text = alarm_text("1", text).text;
    s.where = where;
    shown.push_back(std::move(s));
    return std::make_unique<ScriptedWait>(open_wait_windows);
}

void ScriptedUi::bar_create(Window parent, double x, double y, double width, double total,
                            const std::string& caption) {
    // The original keeps one bar: a new one leaves the old frame behind, no longer counted on.
    if (Bar* old = live_bar()) old->live = false;
    bars.push_back({true, parent, x, y, width, {{total, 0, {caption}}}});
}

void ScriptedUi::bar_new(double total, const std::string& caption) {
    Bar* b = live_bar();
    if (!b) return;
    b->phases.push_back({total, 0, {caption.empty() ? b->caption() : caption}});
}

void ScriptedUi::bar_step(std::optional<double> n, const std::string& caption) {
    Bar* b = live_bar();
    if (!b) return;
    Phase& p = b->phases.back();
    if (n && !caption.empty()) p.captions.push_back(caption);
    p.count += n.value_or(1);
}

void ScriptedUi::bar_delete() {
    if (Bar* b = live_bar()) b->live = false;
}

std::unique_ptr<ProgressWindow> ScriptedUi::show_progress(Window owner, const std::string& first_text) {
    Shown s;
    s.what = "PREPARE_INS";
    s.text = first_text;
    s.owner = owner;
    shown.push_back(std::move(s));
    const Window area = make_window();
    bar_create(area, 0, 0, 0, 10, std::string("Czynności przygotowawcze..."_pl));
    return std::make_unique<ScriptedProgress>(open_progress_windows, area);
}

void ScriptedUi::fill_progress(ProgressWindow& w, const std::optional<std::string>& name,
                               const std::optional<std::string>& remaining,
                               const std::optional<std::string>& companies_left) {
    opisy.push_back({name, remaining, companies_left, w.area()});
}

std::string ScriptedUi::enter_text(const std::string& initial, int max_length, const std::string& title,
                                   const std::string& prompt, const Validator& valid, Window owner) {
    Shown s;
    s.what = "VQX_EDTSTR";
    s.title = title;
    s.text = prompt;
    s.buttons = {initial};
    s.owner = owner;
    s.max_length = max_length;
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

std::string ScriptedUi::choose_folder(const std::optional<std::string>& start, bool destroy, Window owner) {
    Shown s;
    s.what = "VQXDIRSELECT";
    s.title = "Wybierz katalog";
    s.text = start.value_or("");
    s.owner = owner;
    s.keep_open = !destroy;
    std::string result;
    if (start && *start == "CLOSE") {
        s.keep_open = false;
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
