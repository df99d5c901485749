// Renders every window of the user-interface kit, in the states worth seeing, to PNG files, off
// screen, so that a person can look at layouts, fonts and Polish letters without running a flow.
//   uishots [output folder]   (default: ./uishots)
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/fs/fs.h"
#include "platform/gui/geometry.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "ui/alarm.h"
#include "ui/dirselect.h"
#include "ui/edtstr.h"
#include "ui/progress_window.h"
#include "ui/qt_ui.h"

using namespace qrv;
using namespace qrv::literals;

namespace {

QString out_dir;
int shots = 0;

std::string pl(std::string_view s) { return std::string(s); }

QWidget* shown(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

void save(QWidget* w, const QString& file) {
    const QString path = out_dir + "/" + file + ".png";
    if (w->grab().save(path)) {
        ++shots;
        std::printf("%s\n", path.toUtf8().constData());
    } else {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    }
}

// Once the named window shows (inside the dialog's own loop), prepares it, saves it and ends it.
void when_shown(const char* name, std::function<void(QWidget*)> prepare, QString file, std::function<void(QWidget*)> end) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        QWidget* w = shown(name);
        if (!w) {
            QTimer::singleShot(0, *poll);
            return;
        }
        if (prepare) prepare(w);
        w->repaint();
        save(w, file);
        end(w);
    };
    QTimer::singleShot(0, *poll);
}

void close_it(QWidget* w) { w->close(); }

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("uishots");
    QDir().mkpath(out_dir);

    rt::ManualClock clock;
    clock.secs = 9 * 3600 + 15 * 60;
    Session session;
    session.clock = &clock;
    session.fh8 = 8;
    session.fh12 = 12;
    session.wersja_p = "26.01.070";

    // A small disk for the chooser.
    const std::filesystem::path disk = std::filesystem::temp_directory_path() / "qrv-uishots";
    std::filesystem::remove_all(disk);
    for (const char* d : {"c/Varnisko/Qrv/2026/public", "c/Varnisko/Qrv/2026/str", "c/Varnisko/Qrv/2025", "c/Dokumenty",
                          "c/Zażółć gęślą jaźń", "c/Program Files", "d/Archiwum"})
        std::filesystem::create_directories(disk / std::filesystem::u8path(d));
    fs::FileSystem files(fs::DriveMap{{'C', (disk / "c").string()}, {'D', (disk / "d").string()}},
                         (disk / "c").string());
    session.files = &files;

    QWidget menu;
    menu.setWindowTitle(QStringLiteral("QRV"));
    gui::place_window(&menu, {100, 100, 640, 480}, gui::kDialogFrame);
    menu.show();
    ui::QtUi ui(session, &menu);
    const ui::UiEnv& env = ui.env();

    // ---- ALARM ----
    struct Alarm {
        const char* file;
        std::string kind, title, text;
        std::vector<std::string> labels;
        ui::AlarmWhere where = ui::AlarmWhere::app();
    };
    const std::vector<Alarm> alarms = {
        {"alarm-2-message", "2", "I", pl("Instalacja programu zakończyła się powodzeniem."_pl), {}},
        {"alarm-2-blank", "2", "U", "", {}},
        {"alarm-3-error", "3", "B", pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl), {}},
        {"alarm-3-left", "3", "O", pl("\\LPierwsza linia do lewej;druga, dłuższa linia tekstu;trzecia"_pl), {}},
        {"alarm-4-question", "4", "Z", pl("Czy kontynuować aktualizację?"_pl), {}},
        {"alarm-5-default-second", "5", "ZD", pl("Proszę zamknąć program QRV.EXE"_pl),
         {pl("Kontynuuję"_pl), "\x04" + pl("Rezygnuję"_pl)}},
        {"alarm-5-blank", "5", "Uwaga!", "", {"Tak", "Nie", "Anuluj"}},
        {"alarm-6-warning", "6", "U", pl("\\RTekst do prawej;ŹŻĆŚŁÓĘĄŃ źżćśłóęąń"_pl), {}},
        {"alarm-x-no-icon", "x", "P", pl("Rodzaj spoza listy"_pl), {}},
        {"alarm-5-desktop", "5", "U", pl("Nad całym pulpitem, większe litery"_pl), {}, ui::AlarmWhere::desktop()},
    };
    for (const Alarm& a : alarms) {
        ui::AlarmCall call{a.where, ui::alarm_kind(a.kind), a.title, a.text, std::nullopt, a.labels};
        when_shown("ALARM", nullptr, a.file, close_it);
        ui::ALARM(env, call);
    }
    {
        auto wait = ui.ALARM_WAIT(ui::AlarmWhere::over(ui::handle(&menu)), "I", pl("Trwa test dostępu do dysku..."_pl));
        QApplication::processEvents();
        save(shown("ALARM"), "alarm-1-wait");
    }

    // ---- VQX_EDTSTR ----
    when_shown("VQX_EDTSTR", nullptr, "edtstr-new-folder", close_it);
    ui::VQX_EDTSTR(env, "NowyKatalog", 100, "Nowy katalog", pl("Wprowadź nazwę dla nowego katalogu"_pl), {}, nullptr);
    when_shown("VQX_EDTSTR", nullptr, "edtstr-two-lines", close_it);
    ui::VQX_EDTSTR(env, pl("Zażółć"_pl), 100, "Zmiana nazwy", pl("Wprowadź nową nazwę;dla katalogu"_pl), {}, nullptr);
    when_shown("VQX_EDTSTR", nullptr, "edtstr-no-prompt", close_it);
    ui::VQX_EDTSTR(env, "", 100, "", "", {}, nullptr);
    {
        // The rejection flash, caught while the dialog pauses.
        struct FlashShot : rt::Pauser {
            void sleep_hundredths(int) override {
                if (QWidget* w = shown("VQX_EDTSTR")) save(w, "edtstr-rejected");
            }
        } flash;
        session.pauser = &flash;
        when_shown("VQX_EDTSTR", [](QWidget* w) { w->findChild<QLineEdit*>("entry")->setText("Dokumenty"); },
                   "edtstr-before-save", [](QWidget* w) {
                       QMetaObject::invokeMethod(w->findChild<QLineEdit*>("entry"), "returnPressed");
                       QTimer::singleShot(0, [w] { w->close(); });
                   });
        ui::VQX_EDTSTR(env, "", 100, "Nowy katalog", pl("Wprowadź nazwę dla nowego katalogu"_pl),
                       [](const std::string&) { return false; }, nullptr);
        session.pauser = &rt::system_pauser();
    }

    // ---- LICZNIK and the installation progress window ----
    {
        QWidget screen;
        screen.resize(420, 120);
        screen.setObjectName(QStringLiteral("screen"));
        ui.LICZNIK_CREATE(ui::handle(&screen), 10, 10, 400, 42, pl("Kopiowanie plików programu"_pl));
        screen.show();
        save(&screen, "licznik-empty");
        for (int i = 0; i < 17; ++i) ui.LICZNIK();
        save(&screen, "licznik-partial");
        ui.LICZNIK_NEW(3, pl("Aktualizacja słowników"_pl));
        for (int i = 0; i < 3; ++i) ui.LICZNIK();
        save(&screen, "licznik-full");
        ui.LICZNIK_DEL();
    }
    {
        QWidget screen;
        screen.resize(600, 375);
        screen.show();
        auto w = ui.PREPARE_INS(ui::handle(&screen), "Aktualizacja Bazy Danych");
        QApplication::processEvents();
        save(&screen, "progress-fresh");
        ui::ObliczCzas oblicz_czas;
        oblicz_czas(12);
        ui.OPISY(*w, std::nullopt, "?", "12/12");
        ui.LICZNIK_NEW(12, pl("Aktualizacja firm"_pl));
        for (int i = 0; i < 5; ++i) ui.LICZNIK();
        clock.secs += 300;
        ui.OPISY(*w, pl("Firma 005 Żółta Łódź Sp. z o.o."_pl), oblicz_czas(9 * 3600 + 15 * 60, clock.secs, 5), "7/12");
        save(&screen, "progress-working");
        ui.LICZNIK_DEL();
    }

    // ---- VQXDIRSELECT ----
    const auto chooser_shot = [&](const char* file, std::function<void(QWidget*)> prepare) {
        when_shown("VQXDIRSELECT", prepare, file, close_it);
        ui.VQXDIRSELECT(pl("C:\\Varnisko\\Qrv\\2026\\"_pl), false, {});
    };
    chooser_shot("dirselect-start", nullptr);
    chooser_shot("dirselect-open", [&](QWidget*) {
        ui::_VQX_DIR& d = *ui.chooser().kept();
        d.item_chosen(d.ds->currentItem());
    });
    chooser_shot("dirselect-wide", [&](QWidget* w) { w->resize(472 - 8, w->height()); });
    {
        ui::_VQX_DIR& d = *ui.chooser().kept();
        d.dialog()->show();
        ui::CHECK_MENU(d, d.oMenu, d.ds->visualItemRect(d.ds->currentItem()).center());
        d.oMenu->popup(d.ds->viewport()->mapToGlobal(d.ds->visualItemRect(d.ds->currentItem()).center()));
        QApplication::processEvents();
        save(d.oMenu, "dirselect-menu");
        d.oMenu->hide();
        d.dialog()->hide();
    }
    ui.VQXDIRSELECT("CLOSE", false, {});

    std::filesystem::remove_all(disk);
    std::printf("%d pictures\n", shots);
    return shots > 0 ? 0 : 1;
}
