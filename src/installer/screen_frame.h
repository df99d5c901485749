#pragma once
// The frame both installation screens are built on: a borderless dialog laid over the menu's
// drawing area, "Poprzedni ekran" and "Zainstaluj Program", group boxes each holding a folder field
// and an icon browse button, and the screen's own event loop. WEZ_KAT, the browse action, lives here
// too, since both screens use it.
#include <QFont>
#include <QPointer>
#include <memory>
#include <string>

#include "installer/install_form.h"
#include "installer/screens.h"
#include "platform/gui/geometry.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace qrv::ui {
class KitWindow;
}

namespace qrv::installer {

// The sizes every element of a screen derives from the menu's drawing area (W × H), h_org and fh11.
struct FrameSizes {
    double M;   // margin
    double BW;  // push button width
    double BH;  // push button height (not rounded)
    double GW;  // group box width
    double GH;  // group box height
    double FH;  // entry field height, also the browse button's side
    double FW;  // entry field width
};
FrameSizes frame_sizes(double W, double H, double h_org, double fh11);

// Where the elements stand, in the toolkit's coordinates of their parents.
gui::Box back_button_box(const FrameSizes& z, double W);     // "Poprzedni ekran", bottom right
gui::Box install_button_box(const FrameSizes& z);            // "Zainstaluj Program", bottom left
gui::Box group_box(const FrameSizes& z, double H, int row);  // row 0 at the top, each next one a box and a margin lower
gui::Box field_box(const FrameSizes& z);                     // inside its group box
gui::Box browse_box(const FrameSizes& z);                    // inside its group box
gui::Box line_box(const FrameSizes& z, double W);            // the recessed line
double icon_side(const FrameSizes& z);

// Asks the folder chooser for a folder, starting at the field's text (the root of C: when it is
// empty), and puts a chosen folder into the field; a cancelled choice leaves the text alone. The
// chooser is kept alive for the next browse; the screen gets the focus afterwards.
void WEZ_KAT(ui::Ui& ui, InstallForm& oDlg, QLineEdit* field);

// One screen while it lives. Elements are created in the order the methods are called, which is
// their tab order.
class ScreenFrame : public InstallForm {
public:
    // Fonts, the dialog over the owner's drawing area (shown at once, given the focus). With
    // `field_font` the dialog's own font is the field font.
    ScreenFrame(Session& s, ui::Ui& ui, QWidget* owner, const char* name, bool field_font);
    ~ScreenFrame() override;
    ScreenFrame(const ScreenFrame&) = delete;
    ScreenFrame& operator=(const ScreenFrame&) = delete;

    // "Poprzedni ekran", then "Zainstaluj Program", which runs the procedure with the screen disabled.
    void add_push_buttons(const InstallProcedure& install);
    // A group box with its caption, its folder field holding `text`, and its browse button; the
    // field answers for `which`.
    QLineEdit* add_folder_box(int row, const std::string& caption, const std::string& text, FormField which);
    // The recessed line above the push buttons.
    void add_line();
    // Runs the screen until "Poprzedni ekran", a finished installation or a close; then disposes of
    // the kept folder chooser.
    void run();

    const FrameSizes& sizes() const { return z_; }
    QWidget* dialog() const;

    // InstallForm
    ui::Window window() const override;
    AreaSize area_size() const override;
    std::string text(FormField f) const override;
    void set_enabled(bool on) override;
    void focus(FormField f) override;
    void focus_screen() override;

private:
    QLineEdit* field(FormField f) const;
    void apply_focus();

    Session& s_;
    ui::Ui& ui_;
    std::unique_ptr<ui::KitWindow> dlg_;
    FrameSizes z_{};
    double W_ = 0, H_ = 0, fh12_ = 12;
    QFont button_font_, caption_font_, field_font_;
    QPointer<QLineEdit> program_, database_;
    bool koniec_ = false;
    bool closed_ = false;
    // A focus asked for while the screen is disabled is given when it is enabled again, as Qt
    // gives none to a disabled widget.
    enum class Focus { None, Program, Database, Screen } pending_ = Focus::None;
};

}  // namespace qrv::installer
