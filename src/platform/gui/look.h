#pragma once
// Fonts and colours of the system's windows, mapped once to what Qt and this machine offer.
#include <QColor>
#include <QFont>
#include <string_view>

class QWidget;

namespace qrv::gui {

// "Times New Roman", "Arial" and "Courier New" are served by the metric-compatible Liberation faces,
// so measured text extents match the layout arithmetic. Safe to call more than once.
void install_font_substitutions();

// Pixel height of a font of the given point size at 96 dots per inch (a Windows font of height 0).
int point_pixels(double points);

// A font in the Central European character set: family, point size, weight and slant.
QFont make_font(std::string_view family, double points, bool bold = false, bool italic = false);

// The box of a one-line text as the toolkit measures it from the baseline.
struct TextBox {
    int width = 0;    // right edge − left edge
    int ascent = 0;   // top, above the baseline
    int descent = 0;  // below the baseline
    int height() const { return ascent + descent; }
};
TextBox measure_text(const QFont& font, std::string_view cp852_line);

// RGB triples the system uses by name.
inline const QColor kScreenColour{208, 208, 167};  // screens, dialogs, frames
inline const QColor kErrorColour{255, 184, 160};   // marks an error
inline const QColor kDarkGrey{64, 64, 64};

// The toolkit's system colours, given by negative codes: -40 button face, -58 button text,
// -47 entry fields and the folder tree, -53 the progress bar and title frames, -255 transparent.
QColor system_colour(int code);
// The toolkit's basic palette: 0 background … 1 blue, 2 red, 3 pink, 4 green …
QColor palette_colour(int n);

// Fills the widget's background (and its entry base) with the colour; transparent leaves it unfilled.
void set_background(QWidget* w, const QColor& c);
void set_text_colour(QWidget* w, const QColor& c);

}  // namespace qrv::gui
