#include "ui/edtstr.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "platform/gui/keys.h"
#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "ui/alarm_layout.h"
#include "ui/buttons.h"
#include "ui/kit_window.h"

namespace qrv::ui {

using namespace qrv::literals;

EdtLayout edtstr_layout(gui::Vec centre, gui::Vec prompt, double E, gui::Vec B) {
    EdtLayout l;
    const bool blank = prompt.x == 0 && prompt.y == 0;
    gui::Vec T = blank ? gui::Vec{} : V1_PLUS_V2({prompt, {10, 5}});
    gui::Vec F = blank ? gui::Vec{} : V1_PLUS_V2({T, {4, 4}});
    const double need = 2 * B.x + 60;
    if (need > F.x) {
        T.x += need - F.x;
        F.x = need;
    }
    const gui::Vec D{F.x + 28, F.y + 84 + B.y + E};
    const gui::Vec pos = centre - R_RAZY_V(0.5, D);
    l.outer = {pos.x, pos.y, D.x, D.y};
    const gui::Vec A = D - gui::kDialogFrame;
    l.has_frame = !blank;
    l.frame = {10, A.y - F.y - 10, F.x, F.y};
    l.text = {2, 2, T.x, T.y};
    l.entry = {10, 20 + B.y, F.x, E};
    const double g = (A.x - 2 * B.x) / 3;
    l.give_up = {2 * g + B.x, 10, B.x, B.y};
    l.save = {g, 10, B.x, B.y};
    return l;
}

void KEYHANDLER_EDTSTR(int key, QAbstractButton* control) {
    post_key_reaction(key, control, ForwardArrows::RightDown);
}

std::string VQX_EDTSTR(const UiEnv& env, const std::string& initial, int max_length, const std::string& title,
                       const std::string& prompt, const Validator& valid, QWidget* owner, bool modal) {
    if (!owner) owner = env.app_window;
    const gui::Box ob = owner ? gui::window_box(owner, owner->isWindow() ? gui::kDialogFrame : gui::Vec{})
                              : gui::Box{0, 0, gui::desktop_size().x, gui::desktop_size().y};
    const gui::Vec c{ob.x + ob.w / 2, ob.y + ob.h / 2};

    const QFont prompt_font = gui::make_font("Times New Roman", 12);
    const QFont entry_font = prompt_font;
    const QFont button_font = gui::make_font("Arial", 10, true);
    gui::Vec P;
    for (const std::string& line : message_lines(prompt)) {
        const gui::TextBox b = gui::measure_text(prompt_font, line);
        P.x = std::max<double>(P.x, b.width);
        P.y += b.height();
    }
    const double E = gui::measure_text(entry_font, "ŹJjy"_pl).height() + 10;
    const gui::TextBox sample = gui::measure_text(button_font, "Zapamietaj");
    const gui::Vec B{sample.width + 36.0, sample.height() + 10.0};
    const EdtLayout l = edtstr_layout(c, P, E, B);

    std::string text;
    bool done = false;
    QPointer<KitWindow> dlg = new KitWindow(owner);
    dlg->setObjectName(QStringLiteral("VQX_EDTSTR"));
    dlg->setWindowTitle(gui::to_qstring(title));
    dlg->setWindowIcon(kit_icon(104));
    if (modal) dlg->setWindowModality(Qt::ApplicationModal);
    dlg->on_close = [&] {
        text.clear();
        done = true;
    };
    gui::place_window(dlg, l.outer, dlg->frame());
    dlg->setFixedSize(dlg->size());

    if (l.has_frame) {
        auto* frame = new QFrame(dlg);
        frame->setObjectName(QStringLiteral("frame"));
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        gui::set_background(frame, gui::kScreenColour);
        gui::place(frame, l.frame);
        std::string shown = prompt;
        for (char& ch : shown)
            if (ch == ';') ch = '\n';
        auto* t = new QLabel(gui::to_qstring(shown), frame);
        t->setObjectName(QStringLiteral("prompt"));
        t->setFont(prompt_font);
        t->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        gui::set_background(t, gui::kScreenColour);
        gui::place(t, l.text);
    }
    auto* entry = new QLineEdit(dlg);
    entry->setObjectName(QStringLiteral("entry"));
    entry->setFont(entry_font);
    entry->setMaxLength(std::max(0, max_length));
    entry->setText(gui::to_qstring(initial));
    gui::place(entry, l.entry);
    // KLAWISZE: Enter in the field saves its text.
    QObject::connect(entry, &QLineEdit::returnPressed, [&, entry] {
        text = gui::from_qstring(entry->text());
        done = true;
    });

    const auto make_button = [&](std::string_view caption, const char* name, const gui::Box& box) {
        auto* b = new QPushButton(gui::to_qstring(caption), dlg);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(button_font);
        b->setFocusPolicy(Qt::StrongFocus);
        gui::set_background(b, gui::system_colour(-40));
        gui::set_text_colour(b, gui::system_colour(-58));
        gui::place(b, box);
        WidgetHooks h;
        h.key = [b](int key) {
            KEYHANDLER_EDTSTR(key, b);
            return is_moving_key(key);
        };
        install_hooks(b, std::move(h));
        return b;
    };
    QPushButton* give_up = make_button("Rezygnuję"_pl, "give_up", l.give_up);
    QPushButton* save = make_button("Zapamiętaj"_pl, "save", l.save);
    QObject::connect(give_up, &QPushButton::clicked, [&] {
        text.clear();
        done = true;
    });
    QObject::connect(save, &QPushButton::clicked, [&, entry] {
        text = gui::from_qstring(entry->text());
        done = true;
    });

    dlg->show();
    dlg->activateWindow();
    dlg->setFocus();
    entry->setFocus();
    entry->selectAll();

    bool esc = false, leave = false;
    gui::NestedLoop loop;
    loop.max_wait_ms = 60000;  // nothing here waits on the clock
    loop.on_key = [&](QObject*, const QKeyEvent& k) {
        if (gui::toolkit_key(k) == gui::kKeyEsc) esc = true;
        return false;
    };
    loop.after_pass = [&] {
        if (esc || !dlg) {
            text.clear();
            leave = true;
            return;
        }
        if (!done) return;
        if (!is_blank(text) && valid && !valid(text)) {
            // Refused: the field flashes and a tone sounds; the dialog stays for another try.
            const QPalette before = entry->palette();
            gui::set_background(entry, gui::kErrorColour);
            entry->repaint();
            env.session.tone->tone(500, 1);
            env.session.pauser->sleep_hundredths(20);
            done = false;
            if (dlg) {
                entry->setPalette(before);
                entry->repaint();
            }
            return;
        }
        leave = true;
    };
    loop.run([&] { return leave; });
    delete dlg.data();
    return text;
}

}  // namespace qrv::ui
