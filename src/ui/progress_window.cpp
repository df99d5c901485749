#include "ui/progress_window.h"

#include <QFrame>
#include <QLabel>
#include <cmath>
#include <cstdio>

#include "lib/values/numbers.h"
#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"

namespace qrv::ui {

using namespace qrv::literals;

namespace {

double piece(const std::string& s, std::size_t at) {
    if (s.size() < at + 2) return 0;
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return (a - '0') * 10 + (b - '0');
}

double seconds_of(const std::string& t) { return piece(t, 0) * 3600 + piece(t, 3) * 60 + piece(t, 6); }

std::string hms(long h, long m, long s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", h, m, s);
    return buf;
}

}  // namespace

std::string G1_P_G2(const std::string& time, const std::string& duration) {
    double t = seconds_of(time) + seconds_of(duration);
    double h = lib::C_INT(t / 3600);
    t -= 3600 * h;
    const double m = lib::C_INT(t / 60);
    const double s = t - 60 * m;
    return hms(static_cast<long>(h) % 24, static_cast<long>(m), static_cast<long>(s));
}

std::pair<double, double> OBLICZ(const std::vector<std::pair<bool, double>>& list) {
    std::pair<double, double> r{0, 0};
    for (const auto& [selected, size] : list) {
        if (!selected) continue;
        r.first += 1;
        r.second += size;
    }
    return r;
}

std::string WYPIS(std::pair<double, double> sums, double extra) {
    char mb[32], n[32];
    std::snprintf(mb, sizeof mb, "%.0f", std::round((extra + sums.second) / 1024 / 1024));
    std::snprintf(n, sizeof n, "%.0f", std::round(sums.first));
    return "\r" + std::string("Dane potrzebują.........: "_pl) + mb + " Mb\r" +
           std::string("Ilość zaznaczonych firm:: "_pl) + n;
}

ProgressLayout progress_layout(double W, double H) {
    ProgressLayout l;
    const double r = H / 15;
    l.title_frame = {15, H - 3 * r, W - 30, 2 * r};
    l.title_text = {2, 2, W - 34, 2 * r - 4};
    l.bar_pos = {10, 10};
    l.bar_width = W - 20;
    const double b = 3 * r, u = (H - 7 * r) / 10, L = W / 4;
    const auto row = [&](int n) { return b + n * u; };
    l.labels[0] = {15, row(9), L, u};
    l.labels[1] = {15, row(7), L, u};
    l.labels[2] = {15, row(5), L, u};
    l.labels[3] = {15, row(3), L, u};
    l.labels[4] = {15 + 2 * L, row(3), 0.6 * L, u};
    const double x = 15 + L + 6, V = W - x - 15;
    const auto value = [&](double vx, int n, double w) { return gui::Box{vx, row(n) - 0.2 * u, w, 1.4 * u}; };
    l.values[0] = value(x, 9, V);
    l.values[1] = value(x, 7, V);
    l.values[2] = value(x, 5, V);
    l.values[3] = value(x, 3, 0.6 * L);
    l.values[4] = value(15 + 2.6 * L, 3, V / 3);
    return l;
}

ProgressWindowQt::~ProgressWindowQt() { delete w_.data(); }

QLabel* ProgressWindowQt::field(int place) const {
    if (!w_) return nullptr;
    int n = 0;
    for (QObject* c : w_->children()) {
        if (!c->isWidgetType()) continue;
        if (++n == place) return qobject_cast<QLabel*>(c);
    }
    return nullptr;
}

std::unique_ptr<ProgressWindowQt> PREPARE_INS(const UiEnv& env, Licznik& bar, QWidget* owner,
                                              const std::string& first_text) {
    const gui::Vec size = owner ? gui::area_size(owner) : gui::desktop_size();
    auto* w = new QWidget(owner);
    w->setObjectName(QStringLiteral("PREPARE_INS"));
    w->setGeometry(0, 0, int(size.x), int(size.y));
    auto out = std::make_unique<ProgressWindowQt>(w);

    const QFont title_font = gui::make_font("Times New Roman", env.fh12(), true);
    const QFont label_font = gui::make_font("Times New Roman", env.fh8());
    const QFont value_font = gui::make_font("Courier New", env.fh12(), true);
    gui::set_background(w, gui::kScreenColour);
    gui::set_text_colour(w, gui::kDarkGrey);
    w->setFont(gui::make_font("Arial", 8));

    const ProgressLayout l = progress_layout(size.x, size.y);
    auto* frame = new QFrame(w);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    gui::set_background(frame, gui::system_colour(-53));
    gui::place(frame, l.title_frame);
    auto* title = new QLabel(gui::to_qstring("Instalacja programu QRV (wersja " + env.session.wersja_p + ")"), frame);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    gui::set_text_colour(title, gui::palette_colour(1));
    gui::place(title, l.title_text);

    bar.create(w, l.bar_pos, l.bar_width, 10, std::string("Czynności przygotowawcze..."_pl), env.fh8());

    const std::string_view labels[5] = {"Nazwa firmy: ", "Aktualna godzina: ", "Koniec instalacji za minut: ",
                                        "Czyli o godz.: ", "Pozostało firm: "_pl};
    for (int i = 0; i < 5; ++i) {
        auto* lab = new QLabel(gui::to_qstring(labels[i]), w);
        lab->setFont(label_font);
        lab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gui::place(lab, l.labels[i]);
    }
    const std::string firsts[5] = {first_text, "?", "?", "?", " "};
    for (int i = 0; i < 5; ++i) {
        auto* val = new QLabel(gui::to_qstring(firsts[i]), w);
        val->setObjectName(QStringLiteral("value%1").arg(i + 1));
        val->setFont(value_font);
        val->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        gui::set_text_colour(val, gui::palette_colour(1));
        gui::place(val, l.values[i]);
    }
    w->show();
    w->raise();
    w->setFocus();
    // At once: the program-folder update runs no events while it works. The title's frame fills its
    // own background, so its parent's painting leaves it out: it is painted on its own.
    w->repaint();
    frame->repaint();
    return out;
}

void OPISY(const UiEnv& env, ProgressWindowQt& w, const std::optional<std::string>& name,
           const std::optional<std::string>& remaining, const std::optional<std::string>& companies_left) {
    const auto set = [&](int place, const std::string& t) {
        if (QLabel* f = w.field(place)) {
            f->setText(gui::to_qstring(t));
            f->repaint();
        }
    };
    set(9, clock_text(env.time_of_day()));
    if (name) set(8, *name);
    if (companies_left) set(12, *companies_left);
    if (remaining) {
        set(10, *remaining);
        if (*remaining == "?") return;
    }
    QLabel* rem = w.field(10);
    const std::string shown = rem ? gui::from_qstring(rem->text()) : "?";
    set(11, G1_P_G2(clock_text(env.time_of_day()), shown));
}

}  // namespace qrv::ui
