#include "platform/gui/look.h"

#include <QFontMetrics>
#include <QPalette>
#include <QWidget>
#include <cmath>

#include "platform/gui/qt_text.h"

namespace qrv::gui {

void install_font_substitutions() {
    static const struct {
        const char *family, *face;
    } faces[] = {{"Times New Roman", "Liberation Serif"}, {"Arial", "Liberation Sans"}, {"Courier New", "Liberation Mono"}};
    for (const auto& f : faces) {
        const QString family = QString::fromLatin1(f.family), face = QString::fromLatin1(f.face);
        if (!QFont::substitutes(family).contains(face)) QFont::insertSubstitution(family, face);
    }
}

int point_pixels(double points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

QFont make_font(std::string_view family, double points, bool bold, bool italic) {
    install_font_substitutions();
    QFont f(to_qstring(family));
    f.setPixelSize(std::max(1, point_pixels(points)));
    f.setBold(bold);
    f.setItalic(italic);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

TextBox measure_text(const QFont& font, std::string_view cp852_line) {
    QFontMetrics fm(font);
    return {fm.horizontalAdvance(to_qstring(cp852_line)), fm.ascent(), fm.descent()};
}

QColor system_colour(int code) {
    switch (code) {
        case -40: return {240, 240, 240};  // button face
        case -58: return {0, 0, 0};        // button text
        case -47: return {255, 255, 255};  // entry fields, tree
        case -53: return {212, 208, 200};  // progress bar, title frame
        case -255: return Qt::transparent;
        default: return {192, 192, 192};
    }
}

QColor palette_colour(int n) {
    switch (n) {
        case 1: return {0, 0, 255};
        case 2: return {255, 0, 0};
        case 3: return {255, 0, 255};
        case 4: return {0, 255, 0};
        case 5: return {0, 255, 255};
        case 6: return {255, 255, 0};
        case 7: return {128, 128, 128};
        case 8: return {64, 64, 64};
        case 9: return {0, 0, 128};
        default: return {255, 255, 255};
    }
}

void set_background(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Base, c);
    p.setColor(QPalette::Button, c);
    w->setPalette(p);
    w->setAutoFillBackground(c.alpha() != 0);
}

void set_text_colour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

}  // namespace qrv::gui
