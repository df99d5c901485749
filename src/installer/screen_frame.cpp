/*
 * Builds one installation screen as a dialog laid over the owner's drawing area. Every element's
 * box derives from one FrameSizes, which is computed from that area and the session's font
 * heights. The constructor shows the dialog. add_push_buttons, add_folder_box and add_line then
 * create the elements in tab order, and run spins a nested loop until koniec_ or closed_ is set.
 * The install and browse handlers disable the dialog around their work. Focus requests made
 * meanwhile wait in pending_ until set_enabled(true) applies them, so the disable, work, enable
 * order matters.
 */
#include "installer/screen_frame.h"

#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "platform/gui/qt_text.h"
#include "ui/buttons.h"
#include "ui/kit_window.h"

namespace qrv::installer {

namespace {

// A session value that is not a number gives the default; an unset fh12, for example, gives 12.
double number(const rt::Value& v, double fallback) { return v.is_num() ? v.num() : fallback; }

// Icon numbers passed to ui::kit_icon; the browse button swaps between them on hover.
constexpr int kClosedFolder = 2105, kOpenFolder = 2106;

void push_button_look(QPushButton* b, const QFont& font) {
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(false);
    gui::set_background(b, gui::system_colour(-40));
    gui::set_text_colour(b, gui::system_colour(-58));
    b->setFont(font);
}

}  // namespace

FrameSizes frame_sizes(double W, double H, double h_org, double fh11) {
    FrameSizes z{};
    // With W = 600, H = 370, h_org = 370 and fh11 = 11: M = 30, BW = 240, BH ≈ 30.83, GW = 540, GH
    // ≈ 61.67, FH = max(24.67, 20) ≈ 24.67 and FW ≈ 490.67.
    z.M = std::trunc(H / 12);
    z.BW = std::trunc(W * 0.4);
    z.BH = h_org / 12;
    z.GW = W - 2 * z.M;
    z.GH = 2 * z.BH;
    // The field is never less than the field font's height plus 9, so small screens still fit the
    // text.
    z.FH = std::max(z.GH * 0.4, fh11 + 9);
    z.FW = z.GW - 2 * z.FH;
    return z;
}

gui::Box back_button_box(const FrameSizes& z, double W) { return {W - z.M - z.BW, z.M, z.BW, z.BH}; }
gui::Box install_button_box(const FrameSizes& z) { return {z.M, z.M, z.BW, z.BH}; }
gui::Box group_box(const FrameSizes& z, double H, int row) {
    // Each row sits one box height plus one margin from the previous one; with the example sizes,
    // row 0 has y ≈ 278.33 and row 1 has y ≈ 186.67.
    return {z.M, H - (row + 1) * (z.GH + z.M), z.GW, z.GH};
}
gui::Box field_box(const FrameSizes& z) { return {4, 4, z.FW, z.FH}; }
// The square browse button stands half a field height to the right of the field's end.
gui::Box browse_box(const FrameSizes& z) { return {4 + z.FW + z.FH / 2, 4, z.FH, z.FH}; }
double icon_side(const FrameSizes& z) { return 0.7 * z.FH; }
// A recessed line of height 0 is drawn as an etch two pixels high, downwards from its place.
gui::Box line_box(const FrameSizes& z, double W) { return {z.M, 3.5 * z.M - 2, W - 2 * z.M, 2}; }

void WEZ_KAT(ui::Ui& ui, InstallForm& oDlg, QLineEdit* field) {
    std::string start = gui::from_qstring(field->text());
    if (start.empty()) start = "C:\\";
    const std::string chosen = ui.VQXDIRSELECT(start, false);
    if (!chosen.empty()) field->setText(gui::to_qstring(chosen));
    // The browse handler has disabled the dialog, so this request waits in pending_ until the
    // handler enables it again.
    oDlg.focus_screen();
}

ScreenFrame::ScreenFrame(Session& s, ui::Ui& ui, QWidget* owner, const char* name, bool field_font)
    : s_(s), ui_(ui) {
    fh12_ = number(s.fh12, 12);
    const double fh11 = number(s.fh11, 11);
    button_font_ = gui::make_font("Arial", fh12_);
    caption_font_ = gui::make_font("Times New Roman", number(s.fh9, 9), false, true);
    field_font_ = gui::make_font("Times New Roman", fh11);

    // Without an owner the dialog covers the desktop from (0, 0).
    const gui::Vec area = owner ? gui::area_size(owner) : gui::desktop_size();
    W_ = area.x;
    H_ = area.y;
    dlg_ = std::make_unique<ui::KitWindow>(owner, false);
    dlg_->setObjectName(QString::fromLatin1(name));
    if (field_font) dlg_->setFont(field_font_);
    gui::set_background(dlg_.get(), gui::kScreenColour);
    // The screen covers the menu's drawing area exactly, wherever the menu window stands.
    const QPoint at = owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    dlg_->setGeometry(QRect(at, QSize(int(std::lround(W_)), int(std::lround(H_)))));
    // Closing the window sets closed_, which ends the loop in run().
    dlg_->on_close = [this] { closed_ = true; };
    dlg_->show();
    dlg_->activateWindow();
    dlg_->setFocus();
    // h_org defaults to 370 when the session holds no number.
    z_ = frame_sizes(W_, H_, number(s.h_org, 370), fh11);
}

// The window is destroyed first, and its child widgets go with it as their Qt parent; the QPointer
// fields then read null, so text() returns an empty string.
ScreenFrame::~ScreenFrame() { dlg_.reset(); }

QWidget* ScreenFrame::dialog() const { return dlg_.get(); }

void ScreenFrame::add_push_buttons(const InstallProcedure& install) {
    auto make = [this](const char* object, const char* caption, const gui::Box& box) {
        auto* b = new QPushButton(QString::fromLatin1(caption), dlg_.get());
        b->setObjectName(QString::fromLatin1(object));
        push_button_look(b, button_font_);
        gui::place(b, box);
        ui::hook_push_button(b, fh12_);
        b->show();
        return b;
    };
    QPushButton* back = make("back", "Poprzedni ekran", back_button_box(z_, W_));
    // koniec_ ends the loop in run() at the loop's next check.
    QObject::connect(back, &QPushButton::clicked, dlg_.get(), [this] { koniec_ = true; });
    QPushButton* go = make("install", "Zainstaluj Program", install_button_box(z_));
    // The procedure is captured by copy, so it outlives the call that added the button. It may set
    // koniec_, which ends the screen once the handler returns.
    QObject::connect(go, &QPushButton::clicked, dlg_.get(), [this, install] {
        set_enabled(false);
        install(s_, ui_, *this, koniec_);
        // Enabling again applies any focus the procedure asked for while the dialog was disabled.
        set_enabled(true);
    });
}

QLineEdit* ScreenFrame::add_folder_box(int row, const std::string& caption, const std::string& text,
                                       FormField which) {
    const bool program = which == FormField::Program;
    auto* box = new QGroupBox(gui::to_qstring(caption), dlg_.get());
    box->setObjectName(program ? QStringLiteral("program_box") : QStringLiteral("database_box"));
    box->setFont(caption_font_);
    gui::set_background(box, gui::system_colour(-255));
    gui::place(box, group_box(z_, H_, row));
    box->show();

    auto* field = new QLineEdit(box);
    field->setObjectName(program ? QStringLiteral("program_field") : QStringLiteral("database_field"));
    field->setFont(field_font_);
    gui::set_background(field, gui::system_colour(-47));
    // The field holds at most 128 characters.
    field->setMaxLength(128);
    field->setText(gui::to_qstring(text));
    gui::place(field, field_box(z_));
    field->show();
    (program ? program_ : database_) = field;

    auto* browse = new QPushButton(box);
    browse->setObjectName(program ? QStringLiteral("program_browse") : QStringLiteral("database_browse"));
    push_button_look(browse, button_font_);
    gui::place(browse, browse_box(z_));
    const int side = int(std::lround(icon_side(z_)));
    browse->setIconSize(QSize(side, side));
    browse->setIcon(ui::kit_icon(kClosedFolder));
    ui::WidgetHooks hover;
    hover.mouse_enter = [browse] { browse->setIcon(ui::kit_icon(kOpenFolder)); };
    hover.mouse_leave = [browse] { browse->setIcon(ui::kit_icon(kClosedFolder)); };
    ui::install_hooks(browse, std::move(hover));
    QObject::connect(browse, &QPushButton::clicked, dlg_.get(), [this, field] {
        set_enabled(false);
        WEZ_KAT(ui_, *this, field);
        // A browse never ends the screen: koniec_ is cleared whatever happened during the choice.
        koniec_ = false;
        set_enabled(true);
    });
    browse->show();
    return field;
}

void ScreenFrame::add_line() {
    auto* line = new QFrame(dlg_.get());
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gui::place(line, line_box(z_, W_));
    line->show();
}

void ScreenFrame::run() {
    gui::NestedLoop loop;
    loop.run([this] { return koniec_ || closed_; });
    // This runs once per screen, after the loop and whichever way the loop ended.
    ui_.VQXDIRSELECT(std::string("CLOSE"));
}

ui::Window ScreenFrame::window() const { return ui::handle(dlg_.get()); }
AreaSize ScreenFrame::area_size() const { return {W_, H_}; }

QLineEdit* ScreenFrame::field(FormField f) const { return f == FormField::Program ? program_ : database_; }

std::string ScreenFrame::text(FormField f) const {
    const QLineEdit* e = field(f);
    // A field not yet added, or already destroyed, reads as an empty string.
    return e ? gui::from_qstring(e->text()) : std::string();
}

void ScreenFrame::set_enabled(bool on) {
    dlg_->setEnabled(on);
    if (on) apply_focus();
}

void ScreenFrame::focus(FormField f) {
    pending_ = f == FormField::Program ? Focus::Program : Focus::Database;
    // While the dialog is disabled the request is only recorded; set_enabled(true) applies it
    // later.
    if (dlg_->isEnabled()) apply_focus();
}

void ScreenFrame::focus_screen() {
    pending_ = Focus::Screen;
    if (dlg_->isEnabled()) apply_focus();
}

void ScreenFrame::apply_focus() {
    // Taking and clearing the request in one step keeps an applied focus from being given again at
    // the next enable.
    const Focus target = std::exchange(pending_, Focus::None);
    if (target == Focus::None) return;
    dlg_->activateWindow();
    if (target == Focus::Screen) {
        dlg_->setFocus();
    } else if (QLineEdit* e = field(target == Focus::Program ? FormField::Program : FormField::Database)) {
        e->setFocus();
    }
}

}  // namespace qrv::installer
