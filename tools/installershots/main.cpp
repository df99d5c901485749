// Renders the installer's own windows to PNG files, off screen: the running-program question and
// the main menu (as it opens, and with another button under the focus), and the two installation
// screens laid over it.
//   installershots [output folder]   (default: ./installershots)
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "installer/main_menu.h"
#include "installer/screens.h"
#include "installer/startup.h"
#include "platform/gui/look.h"
#include "platform/text/literal.h"
#include "ui/qt_ui.h"

using namespace qrv;
using namespace qrv::literals;

namespace {

QString out_dir;
int shots = 0;

QWidget* shown(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

void save(QWidget* w, const QString& file) {
    const QString path = out_dir + "/" + file + ".png";
    if (w && w->grab().save(path)) {
        ++shots;
        std::printf("%s\n", path.toUtf8().constData());
    } else {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    }
}

// Once the named window shows (inside its own loop), saves it and closes it.
void shoot_when_shown(const char* name, QString file) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        QWidget* w = shown(name);
        if (!w) {
            QTimer::singleShot(0, *poll);
            return;
        }
        w->repaint();
        save(w, file);
        w->close();
    };
    QTimer::singleShot(0, *poll);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    gui::install_font_substitutions();
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("installershots");
    QDir().mkpath(out_dir);

    rt::ManualClock clock;
    rt::RecordingPauser pauser(&clock);
    Session session;
    session.clock = &clock;
    session.pauser = &pauser;
    session.fh8 = 8, session.fh9 = 9, session.fh10 = 10, session.fh11 = 11, session.fh12 = 12;
    session.roczek = "2026";
    session.wersja_p = "26.01.070";
    ui::QtUi ui(session);

    // The running-program question, with a copy of the program running once.
    int snapshots = 0;
    installer::ProcessSnapshot processes = [&snapshots]() -> std::optional<std::vector<sys::ProcessEntry>> {
        std::vector<sys::ProcessEntry> list(1);
        if (snapshots++ == 0) std::snprintf(list[0].entry.szExeFile, 260, "qrv.exe");
        return list;
    };
    shoot_when_shown("ALARM", "running-program-question");
    installer::ask_to_close_running_program(session, ui, processes);

    {
        installer::MainMenu menu(session, {});
        ui.set_app_window(menu.window());
        QApplication::processEvents();
        save(menu.window(), "main-menu");
        menu.button(5)->setFocus();
        QApplication::processEvents();
        save(menu.window(), "main-menu-focus-on-finish");

        // The screens as the menu opens them: the upgrade screen with the program folder from the
        // registry, the first installation with the proposed program folder and a database folder
        // whose name has Polish letters.
        session.cProgram = "C:\\Varnisko\\Qrv\\2026\\";
        shoot_when_shown("upgrade_screen", "upgrade-screen");
        installer::UPGRADE(session, ui, menu.window());
        session.cProgram = "";
        session.cBaza = std::string("D:\\Księgowość\\Bazy żółte\\"_pl);
        shoot_when_shown("first_install_screen", "first-install-screen");
        installer::PIERWSZA_INSTALACJA(session, ui, menu.window());
        ui.set_app_window(nullptr);
    }

    std::printf("%d pictures\n", shots);
    return shots == 5 ? 0 : 1;
}
