#include "platform/gui/qt_text.h"

#include "platform/text/codepage.h"

namespace qrv::gui {

QString to_qstring(std::string_view cp852) {
    const std::string utf8 = text::cp852_to_utf8(cp852);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string from_qstring(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return text::utf8_to_cp852(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace qrv::gui
