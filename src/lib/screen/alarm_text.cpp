#include "lib/screen/alarm_text.h"

#include "platform/text/literal.h"

namespace qrv::ui {

using namespace qrv::literals;

std::string alarm_kind_code(AlarmKind kind) { return std::string(1, static_cast<char>(kind)); }

AlarmKind alarm_kind(std::string_view code) {
    if (code.size() == 1 && code[0] >= '1' && code[0] <= '6') return static_cast<AlarmKind>(code[0]);
    return AlarmKind::QuestionNoIcon;
}

bool is_message(AlarmKind kind) { return kind == AlarmKind::Message || kind == AlarmKind::MessageAlert; }

std::string alarm_title(std::string_view title) {
    static const struct {
        std::string_view code, title;
    } codes[] = {
        {"U", "Uwaga!"_pl},      {"Z", "Potwierdź!"_pl}, {"ZD", "Zdecyduj co robić!"_pl}, {"P", "Podsumowanie"_pl},
        {"I", "Informacja"_pl}, {"B", "Błąd!"_pl},      {"O", "Ostrzeżenie!"_pl},
    };
    for (const auto& c : codes)
        if (c.code == title) return std::string(c.title);
    return std::string(title);
}

bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

AlarmText alarm_text(std::string_view kind, std::string_view text) {
    AlarmText t;
    if (text.substr(0, 2) == "\\L") {
        t.align = Align::Left;
        text.remove_prefix(2);
    } else if (text.substr(0, 2) == "\\R") {
        t.align = Align::Right;
        text.remove_prefix(2);
    }
    t.text = std::string(text);
    if ((kind == "1" || kind == "2" || kind == "3") && is_blank(t.text)) t.text = std::string("Proszę czekać..."_pl);
    return t;
}

std::vector<std::string> message_lines(std::string_view text) {
    std::vector<std::string> lines;
    const auto b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return lines;
    const auto e = text.find_last_not_of(' ');
    std::string t(text.substr(b, e - b + 1));
    if (t.back() != ';') t += ';';
    std::size_t from = 0;
    for (std::size_t p = t.find(';'); p != std::string::npos; p = t.find(';', from)) {
        lines.push_back(t.substr(from, p - from));
        from = p + 1;
    }
    return lines;
}

std::vector<std::string> alarm_labels(std::vector<std::string> labels) {
    if (labels.empty()) return {"Potwierdzam", std::string("Rezygnuję"_pl)};
    return labels;
}

int take_default_button(std::vector<std::string>& labels) {
    int def = 1;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        std::string& l = labels[i];
        if (l.find('\x04') == std::string::npos) continue;
        def = static_cast<int>(i) + 1;
        std::erase(l, '\x04');
    }
    return def;
}

double alarm_timeout(std::string_view kind, const double* given) {
    if (kind == "1" || kind == "2" || kind == "3") return given ? *given : 120.0;
    return 1000.0;
}

}  // namespace qrv::ui
