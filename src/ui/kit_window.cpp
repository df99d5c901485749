#include "ui/kit_window.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QResizeEvent>

namespace qrv::ui {

KitWindow::KitWindow(QWidget* owner, bool title_bar)
    : QWidget(owner, title_bar ? Qt::Window | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint
                               : Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      frame_(title_bar ? gui::kDialogFrame : gui::Vec{}) {}

void KitWindow::closeEvent(QCloseEvent* e) {
    if (on_close) on_close();
    e->accept();
}

void KitWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (on_resize && e->oldSize().isValid()) {
        on_resize(gui::Vec{double(e->oldSize().width()), double(e->oldSize().height())} + frame_,
                  gui::Vec{double(e->size().width()), double(e->size().height())} + frame_);
    }
}

QIcon kit_icon(int number) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (number) {
        case 101:  // a green round button with white arrows
            p.setBrush(QColor(0, 160, 60));
            p.setPen(Qt::NoPen);
            p.drawEllipse(2, 2, 28, 28);
            p.setPen(QPen(Qt::white, 3));
            p.setBrush(Qt::NoBrush);
            p.drawArc(9, 9, 14, 14, 30 * 16, 240 * 16);
            break;
        case 102:  // a yellow light bulb
            p.setBrush(QColor(255, 220, 0));
            p.setPen(QPen(Qt::black, 1));
            p.drawEllipse(7, 2, 18, 18);
            p.setBrush(QColor(150, 150, 150));
            p.drawRect(12, 20, 8, 8);
            break;
        case 103: {  // a yellow warning diamond with an exclamation mark
            QPainterPath d;
            d.moveTo(16, 1);
            d.lineTo(31, 16);
            d.lineTo(16, 31);
            d.lineTo(1, 16);
            d.closeSubpath();
            p.setBrush(QColor(255, 220, 0));
            p.setPen(QPen(Qt::black, 1));
            p.drawPath(d);
            p.setPen(QPen(Qt::black, 3));
            p.drawLine(16, 8, 16, 19);
            p.drawPoint(16, 24);
            break;
        }
        case 2101: case 2102: case 2103: case 2104:  // drives
            p.setBrush(QColor(190, 190, 190));
            p.setPen(QPen(Qt::black, 1));
            p.drawRect(3, 10, 26, 12);
            p.setBrush(number == 2103 ? QColor(0, 120, 255) : QColor(0, 200, 0));
            p.drawRect(22, 14, 4, 4);
            break;
        case 2105: case 2106:  // a closed and an open folder
            p.setBrush(QColor(240, 200, 80));
            p.setPen(QPen(QColor(150, 110, 20), 1));
            p.drawRect(3, 9, 26, 18);
            p.drawRect(3, 6, 10, 4);
            if (number == 2106) {
                p.setBrush(QColor(255, 230, 140));
                p.drawRect(7, 13, 24, 14);
            }
            break;
        case 2107:  // a magnifying glass
            p.setPen(QPen(Qt::black, 3));
            p.drawEllipse(4, 4, 16, 16);
            p.drawLine(18, 18, 29, 29);
            break;
        default: return {};
    }
    return QIcon(pm);
}

}  // namespace qrv::ui
