#include "walk.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

namespace qrv::demo {

namespace {

bool contains(const std::vector<QPointer<QWidget>>& list, const QWidget* w) {
    return std::any_of(list.begin(), list.end(), [w](const QPointer<QWidget>& p) { return p && p.data() == w; });
}

std::vector<QWidget*> shown_windows() {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) out.push_back(w);
    return out;
}

QPushButton* shown_button(const QString& caption) {
    for (QWidget* w : QApplication::allWidgets()) {
        auto* b = qobject_cast<QPushButton*>(w);
        if (b && b->isVisible() && b->text() == caption) return b;
    }
    return nullptr;
}

// The message dialog's own buttons, in their order; none on a wait window.
std::vector<QPushButton*> alarm_buttons(QWidget* w) {
    std::vector<QPushButton*> out;
    for (int i = 1;; ++i) {
        auto* b = w->findChild<QPushButton*>(QStringLiteral("button%1").arg(i));
        if (!b) return out;
        out.push_back(b);
    }
}

std::string alarm_text(QWidget* w) {
    const auto* l = w->findChild<QLabel*>(QStringLiteral("text"));
    QString t = l ? l->text() : QString();
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return (w->windowTitle() + ": " + t.simplified()).toStdString();
}

// A file name of plain letters from a caption with Polish ones.
QString slug(const QString& caption) {
    QString out;
    for (QChar c : caption.normalized(QString::NormalizationForm_D)) {
        if (c == u'ł' || c == u'Ł') c = QLatin1Char('l');
        if (c.category() == QChar::Mark_NonSpacing) continue;
        if (c.unicode() < 128 && c.isLetterOrNumber()) out += c.toLower();
        else if (!out.isEmpty() && !out.endsWith(QLatin1Char('-'))) out += QLatin1Char('-');
    }
    while (out.endsWith(QLatin1Char('-'))) out.chop(1);
    return out.left(40);
}

}  // namespace

Walk::Walk(WalkPlan plan) : plan_(std::move(plan)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
}

void Walk::start() {
    qApp->installEventFilter(this);
    timer_.start();
}

// A wait window is shown and taken away again while the installer works without letting events
// run, so it is pictured the moment it shows; it is complete by then.
bool Walk::eventFilter(QObject* target, QEvent* e) {
    if (e->type() == QEvent::Show && target->isWidgetType()) {
        auto* w = static_cast<QWidget*>(target);
        if (w->isWindow() && w->objectName() == QLatin1String("ALARM") && alarm_buttons(w).empty() &&
            !contains(pictured_, w)) {
            pictured_.emplace_back(w);
            shoot(w, "wait-" + slug(w->windowTitle()), "wait window " + alarm_text(w));
        }
    }
    return false;
}

void Walk::shoot(QWidget* w, const QString& name, const std::string& what) {
    const QString file = QStringLiteral("%1-%2.png").arg(pictures_ + 1, 2, 10, QLatin1Char('0')).arg(name);
    if (!w->grab().save(plan_.shots + "/" + file)) {
        std::fprintf(stderr, "installdemo: cannot write %s\n", qPrintable(plan_.shots + "/" + file));
        return;
    }
    ++pictures_;
    std::printf("  %-36s %s\n", qPrintable(file), what.c_str());
    std::fflush(stdout);
}

// Posted, so that whatever the button starts runs in the installer's own loops, not in the walk's.
void Walk::press(QPushButton* b, const std::string& what) {
    std::printf("  %-36s -> \"%s\"\n", "", what.c_str());
    std::fflush(stdout);
    QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
}

void Walk::type(QLineEdit* e, const QString& text) {
    e->setFocus();
    QApplication::postEvent(e, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier));
    QApplication::postEvent(e, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier));
    for (QChar c : text) {
        const int key = c.unicode() < 128 ? c.toUpper().unicode() : int(Qt::Key_unknown);
        QApplication::postEvent(e, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
        QApplication::postEvent(e, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
    }
}

QWidget* Walk::menu_ready() const {
    for (QWidget* w : shown_windows()) {
        if (w->objectName() != QLatin1String("main_menu")) continue;
        const auto* area = w->findChild<QWidget*>(QStringLiteral("dra"));
        return area && area->isEnabled() ? w : nullptr;
    }
    return nullptr;
}

// Messages are closed, questions answered with their first button: in every question the installer
// asks, that is the one that goes on.
bool Walk::answer_alarm() {
    for (QWidget* w : shown_windows()) {
        if (w->objectName() != QLatin1String("ALARM")) continue;
        const std::vector<QPushButton*> buttons = alarm_buttons(w);
        if (buttons.empty()) continue;
        if (contains(answered_, w)) return true;  // the answer is on its way
        answered_.emplace_back(w);
        pictured_.emplace_back(w);
        const std::string text = alarm_text(w);
        const bool question = buttons.size() > 1;
        shoot(w, (question ? "question-" : "message-") + slug(w->windowTitle()), text);
        if (!question) outcome_ = text;
        QPushButton* answer = buttons.front();
        if (question && ++questions_ > plan_.patience) {
            gave_up_ = true;
            answer = buttons.back();
        }
        press(answer, answer->text().toStdString());
        return true;
    }
    return false;
}

// Windows that need no answer are pictured once, when first seen; so is the installation progress
// window, laid over the screen that owns it, by then showing the first company of the run.
void Walk::picture_new_windows() {
    const QPushButton* install = shown_button(QStringLiteral("Zainstaluj Program"));
    for (QWidget* w : shown_windows()) {
        if (contains(pictured_, w) || w->objectName() == QLatin1String("main_menu") ||
            w->objectName() == QLatin1String("ALARM") || (install && install->window() == w))
            continue;
        pictured_.emplace_back(w);
        const QString name = w->objectName().isEmpty() ? QStringLiteral("window") : w->objectName();
        shoot(w, slug(name), "window " + (w->windowTitle().isEmpty() ? name : w->windowTitle()).toStdString());
    }
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() != QLatin1String("PREPARE_INS") || !w->isVisible() || contains(pictured_, w)) continue;
        pictured_.emplace_back(w);
        shoot(w, QStringLiteral("progress-window"), "installation progress window");
    }
}

void Walk::poll() {
    if (answer_alarm()) return;
    picture_new_windows();
    switch (stage_) {
        case Stage::Menu: {
            QWidget* menu = menu_ready();
            if (!menu) return;
            shoot(menu, "main-menu", "main menu");
            auto* b = menu->findChild<QPushButton*>(plan_.first_install ? QStringLiteral("first_install")
                                                                          : QStringLiteral("upgrade"));
            // Connected after the menu's own action, so it runs once the screen has closed again.
            connect(b, &QPushButton::clicked, this, [this] { screen_returned_ = true; });
            press(b, b->text().toStdString());
            stage_ = Stage::Screen;
            return;
        }
        case Stage::Screen: {
            if (screen_returned_) {  // the button showed a message and no screen
                stage_ = Stage::Leave;
                return;
            }
            QPushButton* install = shown_button(QStringLiteral("Zainstaluj Program"));
            if (!install || !install->isEnabled()) return;
            std::vector<QLineEdit*> fields;
            for (QLineEdit* e : install->window()->findChildren<QLineEdit*>())
                if (e->isVisible()) fields.push_back(e);
            std::sort(fields.begin(), fields.end(), [](QLineEdit* a, QLineEdit* b) {
                return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
            });
            screen_ = install->window();
            pictured_.emplace_back(screen_.data());
            shoot(screen_, plan_.first_install ? "first-install-screen" : "upgrade-screen", "installation screen");
            if (fields.size() < plan_.folders.size()) {
                std::fprintf(stderr, "installdemo: the screen has %zu folder fields, the walk types %zu\n",
                             fields.size(), plan_.folders.size());
                press(shown_button(QStringLiteral("Poprzedni ekran")), "Poprzedni ekran");
                stage_ = Stage::Closing;
                return;
            }
            fields_.clear();
            for (std::size_t i = 0; i < plan_.folders.size(); ++i) {
                fields_.emplace_back(fields[i]);
                type(fields[i], plan_.folders[i]);
            }
            stage_ = Stage::Typed;
            return;
        }
        case Stage::Typed: {
            QPushButton* install = shown_button(QStringLiteral("Zainstaluj Program"));
            if (!install || !screen_) return;
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (!fields_[i]) return;
                if (fields_[i]->text() != plan_.folders[i]) {
                    // The keys did not all arrive; the field is given its text so the walk goes on.
                    std::fprintf(stderr, "installdemo: field %zu reads \"%s\" after typing\n", i + 1,
                                 qPrintable(fields_[i]->text()));
                    fields_[i]->setText(plan_.folders[i]);
                }
            }
            shoot(screen_, "folders-typed", "folders typed into the screen");
            connect(install, &QPushButton::clicked, this, [this] { install_returned_ = true; });
            press(install, "Zainstaluj Program");
            stage_ = Stage::Install;
            return;
        }
        case Stage::Install:
            if (!install_returned_) return;
            if (screen_returned_) {
                stage_ = Stage::Leave;
                return;
            }
            // The screen's loop ends after the pass in which the procedure returned; a screen still
            // there a pass later was left open: the installation stopped.
            if (++polls_since_install_ < 2) return;
            if (screen_) shoot(screen_, "screen-left-open", "the screen stays open");
            if (QPushButton* back = shown_button(QStringLiteral("Poprzedni ekran"))) press(back, "Poprzedni ekran");
            stage_ = Stage::Closing;
            return;
        case Stage::Closing:
            if (screen_returned_) stage_ = Stage::Leave;
            return;
        case Stage::Leave: {
            QWidget* menu = menu_ready();
            if (!menu) return;
            shoot(menu, "main-menu-again", "main menu again");
            auto* finish = menu->findChild<QPushButton*>(QStringLiteral("finish"));
            press(finish, finish->text().toStdString());
            stage_ = Stage::Done;
            return;
        }
        case Stage::Done: return;
    }
}

}  // namespace qrv::demo
