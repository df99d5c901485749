#include "ui/buttons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>

#include "platform/gui/keys.h"
#include "platform/gui/look.h"

namespace qrv::ui {

namespace {

void set_weight(QAbstractButton* b, double fh12, bool bold) {
    QFont f = b->font();
    f.setPixelSize(std::max(1, gui::point_pixels(fh12)));
    f.setBold(bold);
    f.setItalic(false);
    b->setFont(f);
}

class Hooks : public QObject {
public:
    Hooks(QWidget* w, WidgetHooks h) : QObject(w), h_(std::move(h)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::FocusIn: if (h_.focus_in) h_.focus_in(); break;
            case QEvent::FocusOut: if (h_.focus_out) h_.focus_out(); break;
            case QEvent::Enter: if (h_.mouse_enter) h_.mouse_enter(); break;
            case QEvent::Leave: if (h_.mouse_leave) h_.mouse_leave(); break;
            case QEvent::KeyPress:
                if (h_.key) return h_.key(gui::toolkit_key(*static_cast<QKeyEvent*>(e)));
                break;
            default: break;
        }
        return false;
    }

private:
    WidgetHooks h_;
};

}  // namespace

void DP(QAbstractButton* b, double fh12) { set_weight(b, fh12, true); }
void PP(QAbstractButton* b, double fh12) { set_weight(b, fh12, false); }

void post_key_reaction(int key, QAbstractButton* b, ForwardArrows forward) {
    QWidget* parent = b->parentWidget();
    const bool left_up = forward == ForwardArrows::LeftUp;
    switch (key) {
        case gui::kKeyEsc: gui::post_close(parent ? parent : b); break;
        case gui::kKeyEnter: gui::post_activate(b); break;
        case gui::kKeyLeft:
        case gui::kKeyUp: gui::post_key(parent, left_up ? gui::kKeyTab : gui::kKeyShiftTab); break;
        case gui::kKeyRight:
        case gui::kKeyDown: gui::post_key(parent, left_up ? gui::kKeyShiftTab : gui::kKeyTab); break;
        default: break;
    }
}

bool is_moving_key(int key) {
    return key == gui::kKeyEnter || key == gui::kKeyLeft || key == gui::kKeyUp || key == gui::kKeyRight ||
           key == gui::kKeyDown;
}

void KEYHANDLER(int key, QAbstractButton* b) { post_key_reaction(key, b, ForwardArrows::LeftUp); }

void install_hooks(QWidget* w, WidgetHooks hooks) { w->installEventFilter(new Hooks(w, std::move(hooks))); }

void hook_push_button(QAbstractButton* b, double fh12) {
    WidgetHooks h;
    h.focus_in = h.mouse_enter = [b, fh12] { DP(b, fh12); };
    h.focus_out = h.mouse_leave = [b, fh12] { PP(b, fh12); };
    h.key = [b](int key) {
        KEYHANDLER(key, b);
        return key == gui::kKeyEsc || is_moving_key(key);
    };
    install_hooks(b, std::move(h));
}

}  // namespace qrv::ui
