/*
 * Shows the program's alert dialogs with Qt. A wait window stays up until the caller destroys its
 * handle. A dialog with buttons runs its own nested event loop until a button, Esc, closing the
 * window or the timeout ends it. Both place a text frame and buttons from an AlarmLayout built
 * around the centre of an owner area: a given box, the desktop, a window or the main window. Keys
 * pressed on the buttons go through KEYHANDLER_ALARM, which also lets the first letter of a label
 * press its button.
 */
#include "ui/alarm.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include "platform/gui/keys.h"
#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "platform/gui/qt_text.h"
#include "platform/text/codepage.h"
#include "ui/alarm_layout.h"
#include "ui/buttons.h"
#include "ui/kit_window.h"
#include "ui/window_handle.h"

namespace qrv::ui {

namespace {

Box owner_area(const UiEnv& env, const AlarmWhere& where) {
    const Vec desk = gui::desktop_size();
    switch (where.kind) {
        // The given y counts from the bottom of the desktop: on a desktop 1080 high, y 100 and
        // height 200 give a top of 780.
        case AlarmWhere::Kind::Area: return {where.x, desk.y - where.y - where.h, where.w, where.h};
        case AlarmWhere::Kind::Desktop: return {0, 0, desk.x, desk.y};
        case AlarmWhere::Kind::Window:
            // A top-level window is measured with its dialog frame; a window that no longer exists
            // falls back to the whole desktop.
            if (QWidget* w = widget(where.window)) return gui::window_box(w, w->isWindow() ? gui::kDialogFrame : Vec{});
            return {0, 0, desk.x, desk.y};
        case AlarmWhere::Kind::App:
        default:
            if (env.app_window) return gui::window_box(env.app_window, env.app_window->isWindow() ? gui::kDialogFrame : Vec{});
            return {0, 0, desk.x, desk.y};
    }
}

QWidget* owner_window(const UiEnv& env, const AlarmWhere& where) {
    switch (where.kind) {
        // Area and Desktop alarms get no parent window.
        case AlarmWhere::Kind::Window: return widget(where.window);
        case AlarmWhere::Kind::App: return env.app_window;
        default: return nullptr;
    }
}

// The width is that of the widest line, and the height is the sum of all the line heights.
Vec text_extent(const QFont& f, const std::vector<std::string>& lines) {
    Vec e;
    for (const std::string& l : lines) {
        const gui::TextBox b = gui::measure_text(f, l);
        e.x = std::max<double>(e.x, b.width);
        e.y += b.height();
    }
    return e;
}

QString shown_text(const std::string& text) {
    // Each ';' in the text starts a new line.
    std::string t = text;
    for (char& c : t)
        if (c == ';') c = '\n';
    return gui::to_qstring(t);
}

Qt::Alignment qt_align(Align a) {
    switch (a) {
        case Align::Left: return Qt::AlignLeft | Qt::AlignTop;
        case Align::Right: return Qt::AlignRight | Qt::AlignTop;
        default: return Qt::AlignHCenter | Qt::AlignTop;
    }
}

// The frame with its text field, in the drawing area of the dialog.
void add_text(QWidget* area, const AlarmLayout& l, const AlarmText& t, const QFont& font, const QColor& bg) {
    // A layout without a frame shows no text at all.
    if (!l.has_frame) return;
    auto* frame = new QFrame(area);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(2);
    gui::place(frame, l.frame);
    auto* field = new QLabel(shown_text(t.text), frame);
    field->setObjectName(QStringLiteral("text"));
    field->setFont(font);
    field->setAlignment(qt_align(t.align));
    gui::set_background(field, bg);
    gui::place(field, l.field);
}

struct Fonts {
    QFont text, button;
};
Fonts alarm_fonts(const AlarmWhere& where) {
    // Alarms placed on the desktop use fonts one point larger.
    const int more = where.kind == AlarmWhere::Kind::Desktop ? 1 : 0;
    return {gui::make_font("Times New Roman", 13 + more), gui::make_font("Arial", 11 + more, true)};
}

KitWindow* new_dialog(const UiEnv& env, const AlarmCall& call, int icon) {
    auto* dlg = new KitWindow(owner_window(env, call.where));
    dlg->setObjectName(QStringLiteral("ALARM"));
    dlg->setWindowTitle(gui::to_qstring(alarm_title(call.title)));
    // Icon 0 leaves the window without an icon.
    if (icon) dlg->setWindowIcon(kit_icon(icon));
    return dlg;
}

void fix_size(KitWindow* dlg, const Box& outer) {
    gui::place_window(dlg, outer, dlg->frame());
    // The window keeps the size it was placed at, so the user cannot resize it.
    dlg->setFixedSize(dlg->size());
}

class WaitWindowQt : public WaitWindow {
public:
    // The QPointer turns null once Qt destroys the window, and deleting null does nothing, so the
    // handle may outlive the window.
    explicit WaitWindowQt(QWidget* w) : w_(w) {}
    ~WaitWindowQt() override { delete w_.data(); }
    QPointer<QWidget> w_;
};

}  // namespace

void RUN_HELP() {}

void KEYHANDLER_ALARM(int key, QAbstractButton* button, const std::vector<std::string>* labels) {
    QWidget* parent = button->parentWidget();
    post_key_reaction(key, button, ForwardArrows::RightDown);
    // Only keys from 1 to 255 are matched against the labels, and both sides are upper-cased in
    // code page 852 before the comparison.
    if (!labels || key <= 0 || key > 255) return;
    const unsigned char k = text::upper852(static_cast<unsigned char>(key));
    for (std::size_t i = 0; i < labels->size(); ++i) {
        const std::string& l = (*labels)[i];
        if (l.empty() || text::upper852(static_cast<unsigned char>(l[0])) != k) continue;
        for (QObject* c : parent->children()) {
            auto* b = qobject_cast<QAbstractButton*>(c);
            // Each button carries its one-based label index in the "cargo" property. The first
            // label with the pressed initial decides, and later labels with the same initial are
            // never reached.
            if (b && b->property("cargo").toInt() == int(i) + 1) {
                gui::post_activate(b);
                break;
            }
        }
        return;
    }
}

std::unique_ptr<WaitWindow> ALARM_WAIT(const UiEnv& env, const AlarmWhere& where, const std::string& title,
                                       const std::string& text) {
    AlarmCall call{where, AlarmKind::Wait, title, text, std::nullopt, {}};
    // Kind "1", with no buttons and icon 101.
    const AlarmText t = alarm_text("1", text);
    const Fonts fonts = alarm_fonts(where);
    const AlarmLayout l =
        alarm_layout("1", alarm_centre(owner_area(env, where)), text_extent(fonts.text, message_lines(t.text)), {}, 0);
    KitWindow* dlg = new_dialog(env, call, 101);
    gui::set_background(dlg, gui::kScreenColour);
    fix_size(dlg, l.outer);
    add_text(dlg, l, t, fonts.text, gui::kScreenColour);
    dlg->show();
    dlg->activateWindow();
    dlg->setFocus();
    // The caller works on without letting events run, and a new window takes no painting until the
    // window system has shown it (its expose event): let the window system's own events through,
    // not the user's input nor timers, then paint at once.
    for (int pass = 0; pass < 100 && dlg->windowHandle() && !dlg->windowHandle()->isExposed(); ++pass)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::X11ExcludeTimers);
    // Painted here because the caller does not return to the event loop while the window is up.
    dlg->repaint();
    // The caller owns the window through this handle; dropping the handle deletes the window.
    return std::make_unique<WaitWindowQt>(dlg);
}

int ALARM(const UiEnv& env, AlarmCall& call, bool modal) {
    const std::string kind = alarm_kind_code(call.kind);
    // Kinds "2" and "3" are messages with one fixed close button, which gives the result 1.
    const bool message = kind == "2" || kind == "3";
    const AlarmText t = alarm_text(kind, call.text);
    const double* given = call.timeout ? &*call.timeout : nullptr;
    const double timeout = alarm_timeout(kind, given);
    const Fonts fonts = alarm_fonts(call.where);
    // The text is red except for kinds 2, 4 and 5. The icon is 102 for kinds 2 and 5, 101 for 4,
    // 103 for 3 and 6, and none otherwise.
    const bool red = !(kind == "2" || kind == "4" || kind == "5");
    const int icon = kind == "2" || kind == "5" ? 102 : kind == "4" ? 101 : kind == "3" || kind == "6" ? 103 : 0;

    std::vector<std::string> shown_labels;
    int def = 1;
    if (message) {
        shown_labels = {"Zamknij to okno"};
    } else {
        call.labels = alarm_labels(std::move(call.labels));
        shown_labels = call.labels;  // measured with their marks
        def = take_default_button(call.labels);
    }
    Vec button;
    for (const std::string& l : shown_labels) {
        const gui::TextBox b = gui::measure_text(fonts.button, l);
        button.x = std::max<double>(button.x, b.width);
        button.y = std::max<double>(button.y, b.ascent);
    }
    // Every button is as wide as the widest label and as tall as the tallest ascent, plus 36 by 10
    // of padding.
    button = V1_PLUS_V2({button, {36, 10}});
    const int n = static_cast<int>(shown_labels.size());
    const AlarmLayout l = alarm_layout(kind, alarm_centre(owner_area(env, call.where)),
                                       text_extent(fonts.text, message_lines(t.text)), button, n);

    // Stays 0 when the window is closed, on Esc or on the timeout; a button sets it to its
    // one-based index.
    int opcja = 0;
    bool koniec = false;
    QPointer<KitWindow> dlg = new_dialog(env, call, icon);
    dlg->on_close = [&] {
        koniec = true;
        opcja = 0;
    };
    if (modal) dlg->setWindowModality(Qt::ApplicationModal);
    fix_size(dlg, l.outer);
    add_text(dlg, l, t, fonts.text, red ? gui::kErrorColour : gui::kScreenColour);

    // A local copy that lives until the loop ends, since the key hooks hold its address.
    const std::vector<std::string> labels = message ? std::vector<std::string>{} : call.labels;
    QPushButton* focus = nullptr;
    for (int i = 1; i <= n; ++i) {
        auto* b = new QPushButton(gui::to_qstring(message ? shown_labels[0] : labels[i - 1]), dlg);
        b->setObjectName(QStringLiteral("button%1").arg(i));
        b->setProperty("cargo", i);
        b->setFont(fonts.button);
        b->setFocusPolicy(Qt::StrongFocus);
        gui::set_background(b, gui::system_colour(-40));
        gui::set_text_colour(b, gui::system_colour(-58));
        gui::place(b, l.buttons[i - 1]);
        // Captures by reference, which holds because the loop below runs inside this call.
        QObject::connect(b, &QPushButton::clicked, [&, i] {
            koniec = true;
            opcja = i;
        });
        WidgetHooks h;
        const std::vector<std::string>* lp = message ? nullptr : &labels;
        h.key = [b, lp](int key) {
            KEYHANDLER_ALARM(key, b, lp);
            return is_moving_key(key);
        };
        if (!message) {
            const double fh12 = env.fh12();
            h.focus_in = [b, fh12] { DP(b, fh12); };
            h.focus_out = [b, fh12] { PP(b, fh12); };
            // The default button starts in the DP look and the others in PP; focus changes then
            // switch the looks.
            if (i == def) DP(b, fh12);
            else PP(b, fh12);
        }
        install_hooks(b, std::move(h));
        // A message has one button, which takes the focus; otherwise the default button takes it.
        if (message || i == def) focus = b;
    }

    dlg->show();
    dlg->activateWindow();
    if (focus) focus->setFocus();
    bool esc = false;
    // The timeout counts from the moment the dialog is shown.
    const double deadline = env.moment() + timeout;
    gui::post_key(dlg, gui::kKeyTab);
    gui::post_key(dlg, gui::kKeyShiftTab);

    gui::NestedLoop loop;
    loop.on_key = [&](QObject*, const QKeyEvent& k) {
        const int code = gui::toolkit_key(k);
        if (code == gui::kKeyEsc) esc = true;
        if (code == gui::kKeyAltH) RUN_HELP();
        // Returning false lets every key reach its widget as well.
        return false;
    };
    loop.after_pass = [&] {
        // Once the deadline has passed, an Esc is posted, which ends the loop with the result 0.
        if (dlg && env.moment() >= deadline) gui::post_key(dlg, gui::kKeyEsc);
    };
    // The loop also ends when the dialog is destroyed from outside, with opcja as it was last set.
    loop.run([&] { return esc || koniec || !dlg; });
    if (esc) opcja = 0;
    // Deleting a null QPointer does nothing when the dialog is already gone.
    delete dlg.data();
    return opcja;
}

}  // namespace qrv::ui
