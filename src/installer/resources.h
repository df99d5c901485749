#pragma once
// The installer's own pictures, drawn in code: the program icon (icon resource 100) and the
// picture of the main menu (bitmap resource 200, 292 × 105 pixels, 24 bits per pixel).
#include <QIcon>
#include <QImage>

namespace qrv::installer {

QIcon program_icon();
QImage menu_picture();

}  // namespace qrv::installer
