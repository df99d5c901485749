#include "ui/licznik.h"

#include <QGroupBox>
#include <QPainter>
#include <cmath>

#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"

namespace qrv::ui {

int licznik_pixels(double count, double total, int width) {
    if (!(total > 0)) return 0;  // a phase of no steps has nothing to fill (and 0/0 is no number)
    return static_cast<int>(std::floor(count * width / total + 0.5));
}

LicznikBar::LicznikBar(QWidget* parent) : QWidget(parent) {}

void LicznikBar::resizeEvent(QResizeEvent*) { take_surface(); }

void LicznikBar::take_surface() {
    if (surface_.size() == size()) return;
    QImage s(size(), QImage::Format_RGB32);
    s.fill(gui::system_colour(-53));
    surface_ = s;
}

void LicznikBar::box(int x1, int y1, int x2, int y2, const QColor& c) {
    take_surface();
    if (surface_.isNull()) return;
    const int h = surface_.height();
    QPainter p(&surface_);
    p.fillRect(QRect(QPoint(x1, h - 1 - y2), QPoint(x2, h - 1 - y1)), c);
    p.end();
    repaint();  // at once: the flow that paints does not return to the event loop
}

void LicznikBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
    // The raised edge of the box.
    p.setPen(Qt::white);
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void Licznik::create(QWidget* parent, gui::Vec pos, double width, double total, const std::string& caption,
                     double fh8) {
    QFont font = gui::make_font("Times New Roman", fh8, false, true);
    nKroki = 0;
    nPiksele = 0;
    nRazem = total;
    aPozycja = pos;
    aRozmiar = {width, 60 * fh8 / 8};
    auto* group = new QGroupBox(gui::to_qstring(caption), parent);
    group->setObjectName(QStringLiteral("LICZNIK"));
    group->setFont(font);
    gui::set_text_colour(group, gui::palette_colour(1));
    gui::set_background(group, gui::system_colour(-255));
    gui::place(group, {pos.x, pos.y, aRozmiar.x, aRozmiar.y});
    const int m = static_cast<int>(aRozmiar.y / 5);
    nPasekX = m;
    nPasekY = m;
    auto* bar = new LicznikBar(group);
    gui::place(bar, {double(m), double(m), aRozmiar.x - 2 * m, aRozmiar.y - 3 * m});
    bar->take_surface();
    nPasekSzer = static_cast<int>(aRozmiar.x) - 2 * m - 2;
    nPasekWys = static_cast<int>(aRozmiar.y) - 3 * m - 2;
    group->show();
    oRamka = group;
    oPS = bar;
}

void Licznik::nowy(double total, const std::string& caption) {
    nRazem = total;
    nKroki = 0;
    nPiksele = 0;
    if (oPS) oPS->box(1, 1, nPasekSzer, nPasekWys, gui::system_colour(-53));
    if (oRamka && !caption.empty()) {
        oRamka->setTitle(gui::to_qstring(caption));
        oRamka->repaint();  // at once: a phase may end before the flow lets events run
    }
}

void Licznik::step(std::optional<double> n, const std::string& caption) {
    if (!oRamka || !oPS) return;  // no live bar: nothing to count on
    if (n && !caption.empty()) oRamka->setTitle(gui::to_qstring(caption));
    nKroki += n.value_or(1);
    if (nKroki > nRazem) return;
    const int x = licznik_pixels(nKroki, nRazem, nPasekSzer);
    if (x <= nPiksele) return;
    nPiksele = x;
    oPS->box(1, 1, std::min(x, nPasekSzer), nPasekWys, gui::palette_colour(3));
}

void Licznik::del() {
    if (!oRamka) return;
    delete oRamka.data();
    oRamka = nullptr;
    oPS = nullptr;
}

}  // namespace qrv::ui
