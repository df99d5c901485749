#pragma once
// The top-level window of the kit's dialogs: a title bar with a close box but no minimise or
// maximise button, always on top, owned by its owner window (on the desktop when it has none). Its
// close box and its resizing are reported to the dialog's own code.
#include <QIcon>
#include <QWidget>
#include <functional>

#include "platform/gui/geometry.h"

namespace qrv::ui {

class KitWindow : public QWidget {
public:
    explicit KitWindow(QWidget* owner, bool title_bar = true);
    // Called by the close box; the window then hides (it is destroyed by its dialog's code).
    std::function<void()> on_close;
    // Called after a resize with the old and the new outer size.
    std::function<void(gui::Vec old_outer, gui::Vec new_outer)> on_resize;
    // The outer size less this is the drawing area.
    gui::Vec frame() const { return frame_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    gui::Vec frame_;
};

// The program's icons by resource number (101 … 104 the dialogs, 2101 … 2107 drives and folders).
QIcon kit_icon(int number);

}  // namespace qrv::ui
