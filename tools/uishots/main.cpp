// Renders every window of the user-interface kit, in the states worth seeing, to PNG files, off
// screen, so that a person can look at layouts, fonts and Polish letters without running a flow.
//   uishots [output folder]   (default: ./uishots)
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/fs/fs.h"
#include "platform/gui/geometry.h"
#include "platform/gui/look.h"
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

// The visible top-level window of that object name (and title, when one is given).
QWidget* shown(const char* name, const QString& title = {}) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name) && (title.isEmpty() || w->windowTitle() == title))
            return w;
    return nullptr;
}

// The offscreen platform draws no decoration, so the title bar the window asks for is drawn here
// around its drawing area, in the window frame's measures: the border, the icon, the title and
// the close box.
bool has_title_bar(const QWidget* w) {
    const Qt::WindowFlags f = w->windowFlags();
    return w->isWindow() && !(f & Qt::FramelessWindowHint) && (f & Qt::WindowType_Mask) != Qt::Popup &&
           (f & Qt::WindowType_Mask) != Qt::ToolTip;
}

QPixmap with_title_bar(QWidget* w, const QPixmap& area) {
    const int side = int(gui::kDialogFrame.x / 2), top = int(gui::kDialogFrame.y) - side;
    QPixmap out(area.width() + 2 * side, area.height() + top + side);
    out.fill(QColor(212, 208, 200));
    QPainter p(&out);
    p.setPen(Qt::white);
    p.drawLine(1, 1, out.width() - 2, 1);
    p.drawLine(1, 1, 1, out.height() - 2);
    p.setPen(QColor(64, 64, 64));
    p.drawRect(0, 0, out.width() - 1, out.height() - 1);
    const QRect bar(side, side, out.width() - 2 * side, top - side - 1);
    QLinearGradient g(bar.topLeft(), bar.topRight());
    g.setColorAt(0, QColor(10, 36, 106));
    g.setColorAt(1, QColor(166, 202, 240));
    p.fillRect(bar, g);
    int text_x = bar.left() + 4;
    const QIcon icon = w->windowIcon();
    if (!icon.isNull()) {
        p.drawPixmap(bar.left() + 3, bar.top() + (bar.height() - 16) / 2, icon.pixmap(16, 16));
        text_x += 20;
    }
    const QRect close(bar.right() - 2 - 20, bar.top() + (bar.height() - 16) / 2, 20, 16);
    if (w->windowFlags() & Qt::WindowCloseButtonHint || !(w->windowFlags() & Qt::CustomizeWindowHint)) {
        p.fillRect(close, QColor(212, 208, 200));
        p.setPen(Qt::white);
        p.drawLine(close.topLeft(), close.topRight());
        p.drawLine(close.topLeft(), close.bottomLeft());
        p.setPen(QColor(64, 64, 64));
        p.drawLine(close.bottomLeft(), close.bottomRight());
        p.drawLine(close.topRight(), close.bottomRight());
        p.setPen(QPen(Qt::black, 2));
        const QRect x = close.adjusted(6, 4, -6, -4);
        p.drawLine(x.topLeft(), x.bottomRight());
        p.drawLine(x.topRight(), x.bottomLeft());
    }
    p.setPen(Qt::white);
    p.setFont(gui::make_font("Arial", 8, true));
    p.drawText(QRect(text_x, bar.top(), close.left() - 4 - text_x, bar.height()), Qt::AlignLeft | Qt::AlignVCenter,
               w->windowTitle());
    p.drawPixmap(side, top, area);
    return out;
}

// The window as the screen would show it: laid out (unless the caller is inside a step that must
// not let events run), painted, and framed when it has a title bar.
QPixmap picture(QWidget* w, bool lay_out = true) {
    if (lay_out) {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    w->repaint();
    const QPixmap area = w->grab();
    return has_title_bar(w) ? with_title_bar(w, area) : area;
}

void save(const QPixmap& pm, const QString& file) {
    const QString path = out_dir + "/" + file + ".png";
    if (pm.save(path)) {
        ++shots;
        std::printf("%s\n", path.toUtf8().constData());
    } else {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    }
}

void save(QWidget* w, const QString& file) { save(picture(w), file); }

// Once the named window shows (inside the dialog's own loop), prepares it, saves it (unless no file
// is named) and ends it.
void when_shown(const char* name, std::function<void(QWidget*)> prepare, QString file, std::function<void(QWidget*)> end,
                QString title = {}) {
    // Only the pending call holds the poll, so it is freed once it stops.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=, self = std::weak_ptr(poll)] {
        QWidget* w = shown(name, title);
        if (!w) {
            QTimer::singleShot(0, [again = self.lock()] { (*again)(); });
            return;
        }
        if (prepare) prepare(w);
        if (!file.isEmpty()) save(w, file);
        end(w);
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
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
                if (QWidget* w = shown("VQX_EDTSTR")) save(picture(w, false), "edtstr-rejected");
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
        screen.setWindowTitle(QStringLiteral("QRV"));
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
        screen.setWindowTitle(QStringLiteral("QRV"));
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
    // The context menu as the right mouse button opens it (its first item the bold default), drawn
    // over the chooser where it pops up.
    chooser_shot("", [&](QWidget* w) {
        ui::_VQX_DIR& d = *ui.chooser().kept();
        d.ds->doItemsLayout();
        emit d.ds->customContextMenuRequested(d.ds->visualItemRect(d.ds->currentItem()).center());
        QPixmap under = picture(w);
        const QPixmap menu = picture(d.oMenu);
        const QPoint area_at(int(gui::kDialogFrame.x / 2), int(gui::kDialogFrame.y - gui::kDialogFrame.x / 2));
        const QPoint at = area_at + d.oMenu->pos() - w->mapToGlobal(QPoint(0, 0));
        QPixmap both(under.rect().united(QRect(at, menu.size())).size());
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawPixmap(0, 0, under);
        p.drawPixmap(at, menu);
        p.end();
        save(both, "dirselect-menu");
        d.oMenu->hide();
    });
    // The chooser's own messages and questions.
    const auto chooser_alarm = [&](const char* file, std::function<void(ui::_VQX_DIR&)> act) {
        chooser_shot("", [&, file, act](QWidget*) {
            when_shown("ALARM", nullptr, file, close_it);
            act(*ui.chooser().kept());
        });
    };
    chooser_alarm("dirselect-no-folder", [](ui::_VQX_DIR& d) {
        d.Edt_Path->clear();
        d.check_kat();
    });
    chooser_alarm("dirselect-missing", [](ui::_VQX_DIR& d) {
        d.Edt_Path->setText(QStringLiteral("D:\\Archiwum\\Nowy\\"));
        d.check_kat();
    });
    chooser_shot("", [&](QWidget*) {
        ui::_VQX_DIR& d = *ui.chooser().kept();
        // Made on a drive the map lacks: the question is answered yes, and the folder cannot be made.
        when_shown("ALARM", nullptr, "", [](QWidget* q) { q->findChild<QPushButton*>("button1")->click(); },
                   QStringLiteral("Uwaga!"));
        when_shown("ALARM", nullptr, "dirselect-cannot-make", close_it, QString::fromUtf8("Błąd!"));
        d.Edt_Path->setText(QStringLiteral("Q:\\Nowy\\"));
        d.check_kat();
    });
    chooser_alarm("dirselect-delete-question", [](ui::_VQX_DIR& d) { d.NodeDelete(); });
    chooser_alarm("dirselect-delete-drive", [](ui::_VQX_DIR& d) {
        d.ds->setCurrentItem(d.ds->topLevelItem(0));
        d.NodeDelete();
    });
    chooser_shot("", [&](QWidget*) {
        when_shown("VQX_EDTSTR", nullptr, "dirselect-rename", close_it);
        ui.chooser().kept()->NodeEdit(false);
    });
    ui.VQXDIRSELECT("CLOSE", false, {});

    std::filesystem::remove_all(disk);
    std::printf("%d pictures\n", shots);
    return shots > 0 ? 0 : 1;
}
