#pragma once
// The scripted walk through the installer's real windows, off screen: each window is answered as
// it appears, by key presses and clicks posted to it as a person would give them, and a picture of
// every screen and message on the way is kept.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QWidget;

namespace qrv::demo {

struct WalkPlan {
    bool first_install = false;   // "Pierwsza instalacja programu" instead of "Aktualizacja programu"
    std::vector<QString> folders;  // typed into the screen's fields, top to bottom
    QString shots;                 // folder of the pictures
    // Questions answered with their first button (go on) before the walk answers with the last
    // one (give up), so that a question the installer keeps asking cannot hold the walk for ever.
    int patience = 40;
};

class Walk : public QObject {
public:
    explicit Walk(WalkPlan plan);
    // From now on every window of the application is answered.
    void start();

    // The walk left the menu by "Zakończ instalację" after the screen closed.
    bool finished() const { return stage_ == Stage::Done; }
    bool gave_up() const { return gave_up_; }
    int pictures() const { return pictures_; }
    // The last message the installer showed ("title: text"): how the run ended; "" when none.
    const std::string& outcome() const { return outcome_; }

protected:
    bool eventFilter(QObject* target, QEvent* e) override;

private:
    enum class Stage { Menu, Screen, Typed, Install, Closing, Leave, Done };

    void poll();
    bool answer_alarm();
    void picture_new_windows();
    void shoot(QWidget* w, const QString& name, const std::string& what);
    void press(QPushButton* b, const std::string& what);
    void type(QLineEdit* e, const QString& text);
    QWidget* menu_ready() const;

    WalkPlan plan_;
    QTimer timer_;
    Stage stage_ = Stage::Menu;
    int pictures_ = 0;
    int questions_ = 0;
    int polls_since_install_ = 0;
    bool gave_up_ = false;
    bool screen_returned_ = false;
    bool install_returned_ = false;
    std::string outcome_;
    QPointer<QWidget> screen_;
    std::vector<QPointer<QLineEdit>> fields_;
    std::vector<QPointer<QWidget>> answered_, pictured_;
};

}  // namespace qrv::demo
