#pragma once
// The system lays out its windows in the toolkit's coordinates: pixels from the bottom-left corner
// of the parent's drawing area (the desktop for top-level windows), y growing upwards; a window's
// position is its bottom-left corner and a dialog's size is its outer size. Layout is computed in
// those terms by pure functions; this header is the one place that turns them into Qt geometry.
#include <QRect>

class QWidget;

namespace qrv::gui {

// An {x, y} pair: a position or a size.
struct Vec {
    double x = 0;
    double y = 0;
    friend Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec operator*(double n, Vec v) { return {n * v.x, n * v.y}; }
    friend bool operator==(Vec, Vec) = default;
};

// A position and a size in the toolkit's coordinates.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// What a titled dialog's frame and title bar take from its outer size: the drawing area is the
// outer size less this.
inline constexpr Vec kDialogFrame{8, 34};

// The Qt rectangle (top-left origin) of a box in a drawing area of the given height.
QRect qt_rect(const Box& b, double area_height);
// The box in the toolkit's coordinates of a Qt rectangle in a drawing area of the given height.
Box toolkit_box(const QRect& r, double area_height);

// Places a child widget; the box is in its parent's drawing area.
void place(QWidget* child, const Box& b);
// Places a top-level window by its outer box on the desktop, the frame taking `frame` of it.
void place_window(QWidget* window, const Box& outer, Vec frame);
// Where a window is, in the toolkit's terms: a top-level window relative to the desktop (outer
// box), a child relative to its parent's drawing area.
Box window_box(const QWidget* w, Vec frame);

// The desktop's size in pixels.
Vec desktop_size();
// The size of a widget's drawing area.
Vec area_size(const QWidget* w);

}  // namespace qrv::gui
