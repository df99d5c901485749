#include "platform/gui/geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace qrv::gui {

namespace {
int px(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

QRect qt_rect(const Box& b, double area_height) {
    const int x = px(b.x);
    const int w = px(b.w);
    const int h = px(b.h);
    const int top = px(area_height - b.y - b.h);
    return {x, top, w, h};
}

Box toolkit_box(const QRect& r, double area_height) {
    return {double(r.x()), area_height - r.y() - r.height(), double(r.width()), double(r.height())};
}

void place(QWidget* child, const Box& b) {
    const QWidget* parent = child->parentWidget();
    const double ah = parent ? parent->height() : desktop_size().y;
    child->setGeometry(qt_rect(b, ah));
}

void place_window(QWidget* window, const Box& outer, Vec frame) {
    const QRect r = qt_rect(outer, desktop_size().y);
    const int fw = px(frame.x), fh = px(frame.y);
    // The frame is drawn by the window manager (none when off screen); keep the drawing area the
    // outer size less the frame so that every inner layout sums up as on the original.
    window->resize(std::max(0, r.width() - fw), std::max(0, r.height() - fh));
    window->move(r.x(), r.y());
}

Box window_box(const QWidget* w, Vec frame) {
    if (w->isWindow()) {
        const QRect g(w->pos(), QSize(w->width() + px(frame.x), w->height() + px(frame.y)));
        return toolkit_box(g, desktop_size().y);
    }
    const double ah = w->parentWidget() ? w->parentWidget()->height() : desktop_size().y;
    return toolkit_box(w->geometry(), ah);
}

Vec desktop_size() {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {800, 600};
    const QRect g = s->geometry();
    return {double(g.width()), double(g.height())};
}

Vec area_size(const QWidget* w) { return {double(w->width()), double(w->height())}; }

}  // namespace qrv::gui
