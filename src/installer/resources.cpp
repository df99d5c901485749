/*
 * Draws the installer's pictures in code with QPainter. One helper paints the mark scaled to
 * whatever rectangle it is given. program_icon renders the mark at 16, 32 and 48 pixels into one
 * icon. menu_picture paints a diagonal gradient with the mark, a large title and a wrapped
 * two-line caption.
 */
#include "installer/resources.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// A green ledger page with a red corner: the program's mark.
void draw_mark(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 70, 40), r.width() / 24));
    p.setBrush(QColor(236, 242, 226));
    // The page is inset by an eighth of the width and a sixteenth of the height on each side; for
    // a 48-pixel square it runs from (6, 3) to (42, 45), with corners of radius 3.
    p.drawRoundedRect(r.adjusted(r.width() / 8, r.height() / 16, -r.width() / 8, -r.height() / 16), r.width() / 16,
                      r.width() / 16);
    p.setPen(QPen(QColor(60, 120, 70), r.width() / 32));
    for (int i = 1; i <= 4; ++i) {
        // For i from 1 to 4 the rules stand at 35%, 50%, 65% and 80% of the height, and each spans
        // the middle 44% of the width.
        double y = r.top() + r.height() * (0.2 + 0.15 * i);
        p.drawLine(QPointF(r.left() + r.width() * 0.28, y), QPointF(r.right() - r.width() * 0.28, y));
    }
    QPainterPath corner;
    // The triangle starts at the page's own top-right inset corner, runs down to 30% of the
    // height, and runs left to 35% of the width in from the right.
    corner.moveTo(r.right() - r.width() / 8, r.top() + r.height() / 16);
    corner.lineTo(r.right() - r.width() / 8, r.top() + r.height() * 0.3);
    corner.lineTo(r.right() - r.width() * 0.35, r.top() + r.height() / 16);
    corner.closeSubpath();
    // Without NoPen the triangle would be outlined by the green rule pen set above.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 40, 40));
    p.drawPath(corner);
}

}  // namespace

QIcon program_icon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QImage img(size, size, QImage::Format_ARGB32);
        // A new ARGB image holds no defined pixels, so it is filled transparent first; this keeps
        // everything outside the page clear in the icon.
        img.fill(Qt::transparent);
        QPainter p(&img);
        draw_mark(p, QRectF(0, 0, size, size));
        // The painter is ended before the image is converted, so the pixmap carries the finished
        // drawing.
        p.end();
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

QImage menu_picture() {
    // The format has no alpha channel, and the gradient fill below covers every pixel, so no
    // separate fill is needed.
    QImage img(292, 105, QImage::Format_RGB888);
    QPainter p(&img);
    // The gradient runs diagonally from the top-left corner to the bottom-right corner.
    QLinearGradient sky(0, 0, 292, 105);
    sky.setColorAt(0, QColor(245, 245, 225));
    sky.setColorAt(1, gui::kScreenColour);
    p.fillRect(img.rect(), sky);
    draw_mark(p, QRectF(10, 10, 85, 85));
    p.setPen(QColor(30, 70, 40));
    p.setFont(gui::make_font("Arial", 34, true));
    p.drawText(QRectF(105, 8, 180, 55), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QRV"));
    p.setFont(gui::make_font("Arial", 10));
    p.setPen(QColor(64, 64, 64));
    p.drawText(QRectF(107, 60, 180, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               gui::to_qstring("Program instalacyjny\nksięgowości QRV"_pl));
    p.end();
    return img;
}

}  // namespace qrv::installer
