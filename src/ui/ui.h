#pragma once
// The one way the installer's flows reach the screen: the message, question and wait dialog
// (ALARM), the progress bar (LICZNIK), the installation progress window (PREPARE_INS, OPISY,
// OBLICZ_CZAS), the text entry (VQX_EDTSTR) and the folder chooser (VQXDIRSELECT). QtUi shows real
// windows; ScriptedUi answers from a script and records what a flow showed, for flow tests.
// Texts are code page 852.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qrv::ui {

// Where ALARM puts its dialog.
struct AlarmWhere {
    enum class Kind {
        App,      // over the application window (no argument)
        Area,     // over an area given in top-left screen coordinates
        Desktop,  // over the whole desktop, fonts one point larger (a logical argument)
        Window,   // over a window, which owns the dialog
    };
    Kind kind = Kind::App;
    double x = 0, y = 0, w = 0, h = 0;  // Area: left, top (downwards), width, height
    QWidget* window = nullptr;          // Window

    static AlarmWhere app() { return {}; }
    static AlarmWhere area(double x, double y, double w, double h) { return {Kind::Area, x, y, w, h, nullptr}; }
    static AlarmWhere desktop() { return {Kind::Desktop, 0, 0, 0, 0, nullptr}; }
    static AlarmWhere over(QWidget* w) { return {Kind::Window, 0, 0, 0, 0, w}; }
};

// One call of ALARM. Kinds "2" and "3" take `timeout` (seconds, 120 when absent); kinds "4" to "6"
// take `labels` (absent or empty: "Potwierdzam", "Rezygnuję"); a label holding the character with
// code 4 marks the default button, and every such character is taken out of `labels` by the call.
struct AlarmCall {
    AlarmWhere where;
    std::string kind = "4";
    std::string title = " ";
    std::string text = " ";
    std::optional<double> timeout;
    std::vector<std::string> labels;
};

// The open wait window of ALARM kind "1"; destroying the object closes the window.
class WaitWindow {
public:
    virtual ~WaitWindow() = default;
};

// The installation progress window made by PREPARE_INS; destroying the object destroys the window.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // The drawing area, for windows laid over it and for the progress bar's parent.
    virtual QWidget* area() = 0;
};

// A validator of VQX_EDTSTR: true accepts the entered text.
using Validator = std::function<bool(const std::string&)>;

class Ui {
public:
    virtual ~Ui() = default;

    // ---- ALARM ----
    // Kinds "2" to "6": the number of the pressed button (1 = leftmost), 0 for Esc, the close box or
    // a time-out. The labels of the call lose their default marks. Kind "1" is alarm_wait's
    // (std::logic_error here).
    virtual int alarm(AlarmCall& call) = 0;
    // Kind "1": the wait window, shown at once; the caller destroys it when its work is done.
    virtual std::unique_ptr<WaitWindow> alarm_wait(const AlarmWhere& where, const std::string& title,
                                                   const std::string& text) = 0;

    int ALARM(const AlarmWhere& where, std::string kind = "4", std::string title = " ", std::string text = " ",
              std::optional<double> timeout = std::nullopt);
    // A question whose labels come back without their default marks.
    int ALARM(const AlarmWhere& where, std::string kind, std::string title, std::string text,
              std::vector<std::string>& labels);
    int ALARM(const AlarmWhere& where, std::string kind, std::string title, std::string text,
              std::initializer_list<std::string> labels);

    // ---- LICZNIK, the one progress bar of the run ----
    // Creates the bar: a group box at pos (bottom-left, in the parent's drawing area), width wide.
    virtual void LICZNIK_CREATE(QWidget* parent, double x, double y, double width, double total,
                                const std::string& caption = "") = 0;
    // "NEW": a new phase from empty; an empty caption keeps the old one.
    virtual void LICZNIK_NEW(double total, const std::string& caption = "") = 0;
    // A step of n (1 when absent); a caption replaces the old one when not empty and n is given.
    virtual void LICZNIK(std::optional<double> n = std::nullopt, const std::string& caption = "") = 0;
    // "DEL": destroys the live bar; nothing without one.
    virtual void LICZNIK_DEL() = 0;

    // ---- the installation progress window ----
    virtual std::unique_ptr<ProgressWindow> PREPARE_INS(QWidget* owner, const std::string& first_text) = 0;
    // Each absent text leaves its field alone.
    virtual void OPISY(ProgressWindow& w, std::optional<std::string> name, std::optional<std::string> remaining,
                       std::optional<std::string> companies_left) = 0;
    // OBLICZ_CZAS with one argument: the number of items of the run; gives "".
    std::string OBLICZ_CZAS(double total);
    // OBLICZ_CZAS with three: the remaining time as hh:mm:ss from two seconds-since-midnight readings
    // and the number of items done.
    std::string OBLICZ_CZAS(double start, double now, double done) const;

    // ---- VQX_EDTSTR: one line of text; "" when the user gave up ----
    virtual std::string VQX_EDTSTR(const std::string& initial, int max_length, const std::string& title,
                                   const std::string& prompt, const Validator& valid = {},
                                   QWidget* owner = nullptr) = 0;

    // ---- VQXDIRSELECT: a folder ending in "\", or "" ----
    // `start` absent: the last folder chosen in the run; "CLOSE" destroys a kept dialog.
    virtual std::string VQXDIRSELECT(std::optional<std::string> start = std::nullopt, bool destroy = true,
                                     QWidget* owner = nullptr) = 0;

private:
    double nOgolem_ = 0;
};

}  // namespace qrv::ui
