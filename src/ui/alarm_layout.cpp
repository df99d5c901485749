#include "ui/alarm_layout.h"

namespace qrv::ui {

Vec V1_PLUS_V2(std::initializer_list<Vec> v) {
    Vec s;
    for (const Vec& a : v) s = s + a;
    return s;
}

Vec R_RAZY_V(double n, Vec v) { return n * v; }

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
