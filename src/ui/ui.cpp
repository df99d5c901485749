#include "ui/ui.h"

#include "ui/progress_window.h"

namespace qrv::ui {

int Ui::ALARM(const AlarmWhere& where, std::string kind, std::string title, std::string text,
              std::optional<double> timeout) {
    AlarmCall c{where, std::move(kind), std::move(title), std::move(text), timeout, {}};
    return alarm(c);
}

int Ui::ALARM(const AlarmWhere& where, std::string kind, std::string title, std::string text,
              std::vector<std::string>& labels) {
    AlarmCall c{where, std::move(kind), std::move(title), std::move(text), std::nullopt, labels};
    const int r = alarm(c);
    if (!labels.empty()) labels = c.labels;
    return r;
}

int Ui::ALARM(const AlarmWhere& where, std::string kind, std::string title, std::string text,
              std::initializer_list<std::string> labels) {
    AlarmCall c{where, std::move(kind), std::move(title), std::move(text), std::nullopt, labels};
    return alarm(c);
}

std::string Ui::OBLICZ_CZAS(double total) {
    nOgolem_ = total;
    return "";
}

std::string Ui::OBLICZ_CZAS(double start, double now, double done) const {
    return remaining_time(nOgolem_, start, now, done);
}

}  // namespace qrv::ui
