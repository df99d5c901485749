#include "ui/alarm_layout.h"

#include "platform/text/literal.h"

namespace qrv::ui {

using namespace qrv::literals;

Vec V1_PLUS_V2(std::initializer_list<Vec> v) {
    Vec s;
    for (const Vec& a : v) s = s + a;
    return s;
}

Vec R_RAZY_V(double n, Vec v) { return n * v; }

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

AlarmLayout alarm_layout(std::string_view kind, Vec centre, Vec extent, Vec button, int n) {
    AlarmLayout l;
    const bool blank = extent.x == 0 && extent.y == 0;
    Vec field = blank ? Vec{} : V1_PLUS_V2({extent, {10, 5}});
    Vec frame = blank ? Vec{} : V1_PLUS_V2({field, {4, 4}});
    const bool wait = kind == "1";
    const bool message = kind == "2" || kind == "3";
    if (!wait && !message) {
        const double need = n * (button.x + 20) + 20;
        if (need > frame.x) {
            field.x += need - frame.x;
            frame.x = need;
        }
    }
    const Vec outer = wait ? V1_PLUS_V2({frame, {28, 54}}) : V1_PLUS_V2({frame, {28, 74 + button.y}});
    const Vec pos = centre - R_RAZY_V(0.5, outer);
    l.outer = {pos.x, pos.y, outer.x, outer.y};
    const Vec area = outer - gui::kDialogFrame;
    l.has_frame = !blank;
    l.frame = wait ? Box{10, 10, frame.x, frame.y} : Box{10, area.y - frame.y - 10, frame.x, frame.y};
    l.field = {2, 2, field.x, field.y};
    if (message) l.buttons.push_back({(area.x - button.x) / 2, 10, button.x, button.y});
    if (!wait && !message) {
        const double g = (area.x - n * button.x) / (n + 1);
        for (int i = 1; i <= n; ++i) l.buttons.push_back({g + (i - 1) * (button.x + g), 10, button.x, button.y});
    }
    return l;
}

Vec alarm_centre(const Box& a) { return {a.x + a.w / 2, a.y + 0.35 * a.h}; }

}  // namespace qrv::ui
