/*
 * Holds the public screen calls of Ui, each filling in its defaults and forwarding to the
 * protected virtual call that an implementation overrides, so that call always receives every
 * argument. The three ALARM forms build one AlarmCall, turn away the wait kind and hand the call
 * to show_alarm; the wait window goes through ALARM_WAIT alone. remaining_time turns the items
 * done over an elapsed span into an hh:mm:ss estimate.
 */
#include "lib/screen/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qrv::ui {

namespace {

// The wait kind needs a window object that the caller destroys later, which ALARM cannot return,
// since it gives back only a button number.
void refuse_wait(AlarmKind kind) {
    if (kind == AlarmKind::Wait) throw std::logic_error("ALARM kind \"1\" is the wait window: ALARM_WAIT");
}

}  // namespace

int Ui::ALARM(const AlarmWhere& where, AlarmKind kind, std::string title, std::string text,
              std::optional<double> timeout) {
    refuse_wait(kind);
    AlarmCall c{where, kind, std::move(title), std::move(text), timeout, {}};
    return show_alarm(c);
}

int Ui::ALARM(const AlarmWhere& where, AlarmKind kind, std::string title, std::string text,
              std::vector<std::string>& labels) {
    refuse_wait(kind);
    AlarmCall c{where, kind, std::move(title), std::move(text), std::nullopt, labels};
    const int r = show_alarm(c);
    // Only a non-empty vector gets the labels back with their default marks removed; an empty one
    // stays empty, whatever show_alarm left in c.labels.
    if (!labels.empty()) labels = c.labels;
    return r;
}

int Ui::ALARM(const AlarmWhere& where, AlarmKind kind, std::string title, std::string text,
              std::initializer_list<std::string> labels) {
    refuse_wait(kind);
    // The labels are copied into the call, so the marks show_alarm takes out are not returned to
    // the caller.
    AlarmCall c{where, kind, std::move(title), std::move(text), std::nullopt, labels};
    return show_alarm(c);
}

std::unique_ptr<WaitWindow> Ui::ALARM_WAIT(const AlarmWhere& where, const std::string& title,
                                           const std::string& text) {
    return show_wait(where, title, text);
}

void Ui::LICZNIK_CREATE(Window parent, double x, double y, double width, double total, const std::string& caption) {
    bar_create(parent, x, y, width, total, caption);
}

void Ui::LICZNIK_NEW(double total, const std::string& caption) { bar_new(total, caption); }

void Ui::LICZNIK(std::optional<double> n, const std::string& caption) { bar_step(n, caption); }

void Ui::LICZNIK_DEL() { bar_delete(); }

std::unique_ptr<ProgressWindow> Ui::PREPARE_INS(Window owner, const std::string& first_text) {
    return show_progress(owner, first_text);
}

void Ui::OPISY(ProgressWindow& w, std::optional<std::string> name, std::optional<std::string> remaining,
               std::optional<std::string> companies_left) {
    fill_progress(w, name, remaining, companies_left);
}

std::string Ui::VQX_EDTSTR(const std::string& initial, int max_length, const std::string& title,
                           const std::string& prompt, const Validator& valid, Window owner) {
    return enter_text(initial, max_length, title, prompt, valid, owner);
}

std::string Ui::VQXDIRSELECT(std::optional<std::string> start, bool destroy, Window owner) {
    return choose_folder(start, destroy, owner);
}

std::string remaining_time(double total, double start, double now, double done) {
    // With no item done there is no rate to divide by.
    if (done < 1) return "00:00:00";
    double elapsed = now - start;
    // Example: start 86000 and now 400 give -85600, plus 86400 is 800 seconds.
    if (elapsed < 0) elapsed += 86400;  // the run passed midnight
    // The items left times the seconds per item: total 100, done 20 and elapsed 800 give 80 × 800
    // / 20 = 3200 s, printed as "00:53:20".
    const double r = (total - done) * elapsed / done;
    // A first item done in no time over a huge total can give any size, even infinity: beyond a
    // million hours an estimate says nothing more, and the conversion must stay in range.
    constexpr double kLongest = 999999.0 * 3600 + 3599;
    // A NaN or negative r fails r > 0 and reads zero. Rounding first makes 59.6 s read "00:01:00",
    // not "00:00:60".
    const long whole = r > 0 ? static_cast<long>(std::floor(std::min(r, kLongest) + 0.5)) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", whole / 3600, (whole / 60) % 60, whole % 60);
    return buf;
}

}  // namespace qrv::ui
