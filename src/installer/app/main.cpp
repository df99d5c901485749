// qrv-install: the installer program. Started in the installation kit's folder (the current
// folder is the kit, ".\") with three arguments: program version, database version, year.
//   qrv-install 26.01.070 026.01.070 2026
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/main_menu.h"
#include "installer/startup.h"
#include "lib/engine/engine_setup.h"
#include "lib/tables/fields.h"
#include "platform/gui/event_pump.h"
#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "ui/qt_ui.h"

using namespace qrv;
using namespace qrv::literals;

namespace {

// The plain message box of the table-engine set-up, before the menu exists.
class QtMessageBox : public PlainMessageBox {
public:
    int ALERT(std::string_view text, const std::vector<std::string>& buttons) override {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("QRV"), gui::to_qstring(text));
        std::vector<QAbstractButton*> made;
        for (const auto& b : buttons) made.push_back(box.addButton(gui::to_qstring(b), QMessageBox::AcceptRole));
        if (made.empty()) made.push_back(box.addButton(QMessageBox::Ok));
        box.exec();
        for (std::size_t i = 0; i < made.size(); ++i)
            if (box.clickedButton() == made[i]) return static_cast<int>(i) + 1;
        return 0;
    }
};

bool has_display() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "\"" : " \"") + a + "\"";
    return out.empty() ? "none" : out;
}

void say_arguments_refused(const std::vector<std::string>& args) {
    std::fprintf(stderr,
                 "qrv-install: the arguments were refused: expected the program version (NN.NN.NNN), the "
                 "database version (NNN.NN.NNN) and the year (NNNN), got %s.\n",
                 joined(args).c_str());
}

// While the display is being opened: the window system's notes go out as usual; a fatal message
// means the display could not be opened, and the run ends at once, as nothing is open yet.
const std::vector<std::string>* run_args = nullptr;

void while_opening_display(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (type != QtFatalMsg) return;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "qrv-install: the display cannot be opened (DISPLAY=%s, WAYLAND_DISPLAY=%s).\n",
                 display ? display : "", wayland ? wayland : "");
    if (run_args && installer::argument_problem(*run_args)) say_arguments_refused(*run_args);
    std::fflush(stderr);
    std::_Exit(installer::kExitNoDisplay);
}

}  // namespace

int main(int argc, char** argv) {
    // The kit folder is the current folder at start; the file layer captures it once, now.
    fs::host_file_system();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!has_display()) {
        std::fprintf(stderr,
                     "qrv-install: no display to show the installer on (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set).\nStart it from a desktop session, or over ssh -X.\n");
        if (installer::argument_problem(args)) say_arguments_refused(args);
        return installer::kExitNoDisplay;
    }
    run_args = &args;
    const QtMessageHandler before = qInstallMessageHandler(while_opening_display);
    QApplication app(argc, argv);
    qInstallMessageHandler(before);
    gui::install_font_substitutions();

    Session s;
    QtMessageBox message_box;
    s.message_box = &message_box;
    gui::QtEventPump pump;
    s.events = &pump;
    ui::QtUi ui(s);

    lib::DBESYS(s);
    installer::APPSYS();
    installer::Host host;
    host.seed_shell_folders = installer::seed_shell_folders;
    int code = 0;
    try {
        code = installer::MAIN(s, ui, args, host);
        if (code == installer::kExitRefusedArguments) say_arguments_refused(args);
    } catch (const rt::RuntimeError& e) {
        // The default error handler: one message, then the exit procedure.
        ui.ALARM(ui::AlarmWhere::desktop(), ui::AlarmKind::MessageAlert, std::string("Błąd programu"_pl),
                 e.description + (e.filename.empty() ? std::string() : ";" + lib::named_for_user(s, e).filename));
        code = 1;
    } catch (const std::exception& e) {
        // Anything else that escaped is reported the same way: the run never aborts with tables open.
        ui.ALARM(ui::AlarmWhere::desktop(), ui::AlarmKind::MessageAlert, std::string("Błąd programu"_pl), text::utf8_to_cp852(e.what()));
        code = 1;
    }
    lib::APPEXIT(s);
    return code;
}
