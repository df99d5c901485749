// installdemo: the installer of this build, off screen, walked through an upgrade or a first
// installation as a person would walk it; a picture of every screen and message it passes, and the
// database's companies with their versions before and after.
//   cd KIT && QRV_DRIVES=... installdemo [--first] --program FOLDER --database FOLDER [--shots DIR]
//                                        VERSION DB_VERSION YEAR
//   installdemo --list FOLDER        the database's companies and report only
// Folders in Windows form ("Q:\program\"), reached through the drive map. The upgrade types the
// program folder into its screen; the first installation types both. scripts/demo.sh sets it all up.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "installer/main_menu.h"
#include "installer/startup.h"
#include "lib/engine/engine_setup.h"
#include "lib/engine/message_box.h"
#include "listing.h"
#include "platform/fs/fs.h"
#include "platform/gui/event_pump.h"
#include "platform/gui/look.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "ui/qt_ui.h"
#include "walk.h"

using namespace qrv;

namespace {

int usage() {
    std::fputs("usage: installdemo [--first] --program FOLDER --database FOLDER [--shots DIR] VERSION DB_VERSION YEAR\n"
               "       installdemo --list FOLDER\n",
               stderr);
    return 2;
}

// The installer's messages before its windows exist have nobody to answer them here.
std::string shown(const rt::RuntimeError& e) {
    return text::cp852_to_utf8(e.description + (e.filename.empty() ? std::string() : ";" + e.filename));
}

// The off-screen platform cannot raise a window and says so each time a screen asks; that note
// would read like a fault of the run.
QtMessageHandler qt_messages = nullptr;
void drop_platform_notes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (qt_messages) qt_messages(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    // The kit folder is the current folder at start; the file layer captures it once, now.
    fs::host_file_system();
    bool first = false;
    std::string program, database, list;
    QString shots = QStringLiteral("installdemo");
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--first") first = true;
        else if (a == "--program" && has_value) program = text::utf8_to_cp852(argv[++i]);
        else if (a == "--database" && has_value) database = text::utf8_to_cp852(argv[++i]);
        else if (a == "--list" && has_value) list = text::utf8_to_cp852(argv[++i]);
        else if (a == "--shots" && has_value) shots = QString::fromLocal8Bit(argv[++i]);
        else if (!a.starts_with("--")) args.emplace_back(a);
        else return usage();
    }
    if (!list.empty()) {
        if (!program.empty() || !database.empty() || !args.empty()) return usage();
        demo::print_database(demo::read_database(list), stdout);
        return 0;
    }
    if (program.empty() || database.empty() || args.size() != 3) return usage();

    std::printf("== before ==\n");
    demo::print_database(demo::read_database(database), stdout);

    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qt_messages = qInstallMessageHandler(drop_platform_notes);
    QApplication app(argc, argv);
    gui::install_font_substitutions();
    QDir().mkpath(shots);

    demo::WalkPlan plan;
    plan.first_install = first;
    plan.folders.push_back(QString::fromStdString(text::cp852_to_utf8(program)));
    if (first) plan.folders.push_back(QString::fromStdString(text::cp852_to_utf8(database)));
    plan.shots = shots;
    demo::Walk walk(plan);

    Session s;
    s.message_box = &stderr_message_box();
    gui::QtEventPump pump;
    s.events = &pump;
    ui::QtUi ui(s);
    lib::DBESYS(s);
    installer::Host host;
    host.seed_shell_folders = installer::seed_shell_folders;

    std::printf("== walk (%s, pictures in %s) ==\n", first ? "first installation" : "upgrade", qPrintable(shots));
    walk.start();
    int code = 0;
    try {
        installer::MAIN(s, ui, args, host);
    } catch (const rt::RuntimeError& e) {
        std::fprintf(stderr, "installdemo: the installer stopped on an error: %s\n", shown(e).c_str());
        code = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "installdemo: the installer stopped on an error: %s\n", e.what());
        code = 1;
    }
    lib::APPEXIT(s);

    std::printf("== after ==\n");
    demo::print_database(demo::read_database(database), stdout);
    std::printf("== outcome ==\n%s\n", walk.outcome().empty() ? "(no message)" : walk.outcome().c_str());
    if (!walk.finished()) {
        std::fprintf(stderr, "installdemo: the walk did not reach the end of the installer\n");
        code = 1;
    } else if (walk.gave_up()) {
        std::fprintf(stderr, "installdemo: the installer kept asking; the walk gave up\n");
        code = 1;
    }
    return code;
}
