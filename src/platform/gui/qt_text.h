#pragma once
// The edge between the system's code page 852 texts and Qt's strings. Nothing else converts.
#include <QString>
#include <string>
#include <string_view>

namespace qrv::gui {

QString to_qstring(std::string_view cp852);
std::string from_qstring(const QString& s);

}  // namespace qrv::gui
