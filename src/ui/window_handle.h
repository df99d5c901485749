#pragma once
// The opaque window handles of the screen interface, as the Qt kit makes and reads them.
#include <QWidget>

#include "lib/screen/window.h"

namespace qrv::ui {

inline Window handle(QWidget* w) { return Window(reinterpret_cast<std::uintptr_t>(w)); }
inline QWidget* widget(Window w) { return reinterpret_cast<QWidget*>(w.id()); }

}  // namespace qrv::ui
