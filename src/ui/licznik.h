#pragma once
// LICZNIK, the one progress bar of the run: a captioned group box with a bar that is painted at
// once on a kept drawing surface, so that it moves while the flow keeps the thread.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "platform/gui/geometry.h"

#include <QGroupBox>

namespace qrv::ui {

// The width in pixels painted after `count` of `total` steps on a bar `width` wide (halves up).
int licznik_pixels(double count, double total, int width);

// The bar inside the group box: it shows its drawing surface.
class LicznikBar : public QWidget {
public:
    explicit LicznikBar(QWidget* parent);
    QImage& surface() { return surface_; }
    const QImage& surface() const { return surface_; }
    // A filled box from {x1, y1} to {x2, y2} (inclusive, from the bottom-left), painted at once.
    void box(int x1, int y1, int x2, int y2, const QColor& c);
    // Takes a drawing surface of the bar's size, filled with the bar's background.
    void take_surface();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QImage surface_;
};

class Licznik {
public:
    // Creates the bar at pos in the parent's drawing area; fh8 gives its height (60 at 8 points).
    void create(QWidget* parent, gui::Vec pos, double width, double total, const std::string& caption,
                double fh8 = 8);
    void nowy(double total, const std::string& caption);               // "NEW"
    void step(std::optional<double> n, const std::string& caption);  // a step, 1 when n is absent
    void del();                                                      // "DEL"

    bool live() const { return !oRamka.isNull(); }
    QGroupBox* group_box() const { return oRamka.data(); }
    LicznikBar* bar() const { return oPS.data(); }
    int painted() const { return nPiksele; }
    int area_width() const { return nPasekSzer; }
    int area_height() const { return nPasekWys; }

private:
    gui::Vec aPozycja, aRozmiar;
    double nRazem = 0, nKroki = 0;
    int nPasekX = 0, nPasekY = 0, nPasekSzer = 0, nPasekWys = 0, nPiksele = 0;
    QPointer<QGroupBox> oRamka;
    QPointer<LicznikBar> oPS;
};

}  // namespace qrv::ui
