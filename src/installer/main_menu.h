#pragma once
// The main menu window and its event loop, and MAIN, which runs the start-up and then the menu.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/startup.h"
#include "lib/engine/session.h"
#include "ui/qt_ui.h"

class QPushButton;
class QWidget;

namespace qrv::installer {

// What the two working buttons start; each gets the menu window as the owner of its screen and
// returns when the screen is closed.
struct MenuActions {
    std::function<void(QWidget* oWin)> upgrade;        // "Aktualizacja programu"
    std::function<void(QWidget* oWin)> first_install;  // "Pierwsza instalacja programu"
};

class MainMenu {
public:
    // Builds the window (visible, centred on the desktop) with the focus on "Aktualizacja
    // programu"; sets h_org.
    MainMenu(Session& s, MenuActions actions);
    ~MainMenu();  // destroys the window
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    QWidget* window() const;
    QWidget* area() const;
    // The buttons in their order of creation, 1 … 5.
    QPushButton* button(int order) const;
    // Runs the event loop until "Zakończ instalację" or a close event.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The key alphabet: the characters of codes 1 … 255 in the order of the run's collation.
void fill_lpp_alfabet(Session& s);

// The installer's spine: start-up (start_up), then the menu window, lpp_alfabet and the event
// loop. The screens of buttons 3 and 4 are UPGRADE and PIERWSZA_INSTALACJA. Returns the run's exit
// status: kExitRefusedArguments when the arguments were refused (after their message), else 0,
// also when the user ended the run at the running-program question.
int MAIN(Session& s, ui::QtUi& ui, const std::vector<std::string>& args, const Host& host);

}  // namespace qrv::installer
