/*
 * Builds the installer's main menu window and runs it as a nested event loop until the finish
 * button or a close ends it; MAIN joins start-up, the menu and the key alphabet into one run. Impl
 * holds the widgets: the window owns the area dra, which holds the picture and the five buttons.
 * Two buttons run the MenuActions passed in, each with the area disabled while its screen runs.
 * The finish button sets koniec and the window's close event sets closed, and run returns when
 * either is true.
 */
#include "installer/main_menu.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "installer/resources.h"
#include "installer/screens.h"
#include "lib/values/keys.h"
#include "platform/gui/geometry.h"
#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "ui/buttons.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// The window's outer size, frame included; the constructor centres it on the desktop with these
// values.
constexpr double kOuterW = 630, kOuterH = 260;

// The menu window: its close box, its system menu and Esc on a button (a close posted to the
// window) all end the event loop.
class MenuWindow : public QWidget {
public:
    // Set by closeEvent and polled by MainMenu::run; because the close is accepted, the window
    // hides but stays owned by Impl.
    bool closed = false;
    MenuWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        closed = true;
        e->accept();
    }
};

// Reads a session number and returns fallback when the value is not numeric, so an unset font
// height still gives 12.
double number(const rt::Value& v, double fallback) { return v.is_num() ? v.num() : fallback; }

}  // namespace

struct MainMenu::Impl {
    Session& s;
    MenuActions actions;
    std::unique_ptr<MenuWindow> win;
    QWidget* dra = nullptr;
    QPushButton* buttons[5] = {};
    // Set by the finish button and cleared after each screen returns; run's loop ends when it is
    // true.
    bool koniec = false;
};

MainMenu::MainMenu(Session& s, MenuActions actions) : d_(std::make_unique<Impl>(Impl{s, std::move(actions), {}})) {
    auto& d = *d_;
    d.win = std::make_unique<MenuWindow>();
    d.win->setObjectName(QStringLiteral("main_menu"));
    d.win->setWindowTitle(gui::to_qstring(std::string("Instalacja programu QRV wersja ") + s.wersja_p));
    d.win->setWindowIcon(program_icon());
    const gui::Vec desk = gui::desktop_size();
    gui::place_window(d.win.get(), {(desk.x - kOuterW) / 2, (desk.y - kOuterH) / 2, kOuterW, kOuterH},
                      gui::kDialogFrame);
    d.win->setFixedSize(d.win->size());

    d.dra = new QWidget(d.win.get());
    d.dra->setObjectName(QStringLiteral("dra"));
    d.dra->setGeometry(0, 0, d.win->width(), d.win->height());
    gui::set_background(d.dra, QColor(208, 208, 167));
    gui::set_text_colour(d.dra, gui::kDarkGrey);
    d.dra->setFont(gui::make_font("Arial", 10));
    d.win->show();
    d.win->activateWindow();

    const double fh12 = number(s.fh12, 12);
    const QFont font = gui::make_font("Arial", fh12);
    const gui::Vec area = gui::area_size(d.dra);
    const double W = area.x, H = area.y;
    s.h_org = 370;
    // The unit u is 370 / 12 in integer arithmetic, 30, and the gap g is 15, so the left column's
    // button tops fall at 30, 75, 120 and 165; with an area 600 wide, bw = 240.
    const double u = static_cast<int>(370 / 12), bw = static_cast<int>(W * 0.4), g = static_cast<int>(u / 2);

    auto* picture = new QLabel(d.dra);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap::fromImage(menu_picture()));
    // The picture lies right of the button column, from x = 2u + bw to W − u, and in the lower
    // half of the area less u: with W = 600 that is x = 300 and width 270.
    gui::place(picture, {u + bw + u, H / 2 - u, W - bw - 3 * u, H / 2});
    picture->show();

    struct Def {
        const char* name;
        std::string caption;
        gui::Vec at;
    };
    const Def defs[5] = {
        {"repair_database", std::string("Napraw Bazę danych"_pl), {u, u}},
        {"repair_program", std::string("Napraw instalację Programu"_pl), {u, u + (u + g)}},
        {"upgrade", "Aktualizacja programu", {u, u + 2 * (u + g)}},
        {"first_install", "Pierwsza instalacja programu", {u, u + 3 * (u + g)}},
        {"finish", std::string("Zakończ instalację"_pl), {u + bw + 2 * u, u}},
    };
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(gui::to_qstring(defs[i].caption), d.dra);
        b->setObjectName(QString::fromLatin1(defs[i].name));
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoDefault(false);
        gui::set_background(b, gui::system_colour(-40));
        gui::set_text_colour(b, gui::system_colour(-58));
        b->setFont(font);
        gui::place(b, {defs[i].at.x, defs[i].at.y, bw, u});
        ui::hook_push_button(b, fh12);
        b->show();
        d.buttons[i] = b;
        if (i == 2) b->setFocus();
    }

    // Disabling the area keeps the menu's buttons from being pressed while the screen's own loop
    // runs; afterwards koniec is cleared and the focus goes back to the pressed button.
    auto screen = [this](int i, const std::function<void(QWidget*)>& action) {
        auto& d = *d_;
        d.dra->setEnabled(false);
        if (action) action(d.win.get());
        d.koniec = false;
        d.dra->setEnabled(true);
        d.buttons[i]->setFocus();
    };
    QObject::connect(d.buttons[2], &QPushButton::clicked, d.win.get(), [this, screen] { screen(2, d_->actions.upgrade); });
    QObject::connect(d.buttons[3], &QPushButton::clicked, d.win.get(),
                     [this, screen] { screen(3, d_->actions.first_install); });
    QObject::connect(d.buttons[4], &QPushButton::clicked, d.win.get(), [this] { d_->koniec = true; });
}

MainMenu::~MainMenu() = default;

QWidget* MainMenu::window() const { return d_->win.get(); }
QWidget* MainMenu::area() const { return d_->dra; }
// order is 1-based, so button(1) is buttons[0].
QPushButton* MainMenu::button(int order) const { return d_->buttons[order - 1]; }

void MainMenu::run() {
    gui::NestedLoop loop;
    // The nested loop checks this predicate, and either the finish flag or the window's close ends
    // it.
    loop.run([&] { return d_->koniec || d_->win->closed; });
}

void fill_lpp_alfabet(Session& s) { s.lpp_alfabet = lib::build_lpp_alfabet(s.workspace.collation()); }

int MAIN(Session& s, ui::QtUi& ui, const std::vector<std::string>& args, const Host& host) {
    if (!start_up(s, ui, args, host)) return argument_problem(args) ? kExitRefusedArguments : 0;
    // The actions capture s and ui by reference, which stay valid because the menu exists only
    // within MAIN.
    MenuActions actions{[&](QWidget* w) { UPGRADE(s, ui, w); }, [&](QWidget* w) { PIERWSZA_INSTALACJA(s, ui, w); }};
    MainMenu menu(s, std::move(actions));
    ui.set_app_window(menu.window());
    fill_lpp_alfabet(s);
    menu.run();
    // Cleared before menu goes out of scope, whose destructor destroys the window the ui would
    // otherwise still point at.
    ui.set_app_window(nullptr);
    return 0;
}

}  // namespace qrv::installer
