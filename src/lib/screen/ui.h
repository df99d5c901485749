#pragma once
// The one way the flows reach the screen: the message, question and wait dialog (ALARM), the
// progress bar (LICZNIK), the installation progress window (PREPARE_INS, OPISY), the text entry
// (VQX_EDTSTR) and the folder chooser (VQXDIRSELECT). It knows no window toolkit: windows are
// opaque handles. QtUi (src/ui) shows real windows; ScriptedUi answers from a script and records
// what a flow showed, for flow tests. Texts are code page 852.
//
// The public calls hold the defaults of the original routines once; an implementation overrides
// the protected calls, which always receive every argument.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/screen/alarm_text.h"
#include "lib/screen/window.h"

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
    ui::Window window;                  // Window

    static AlarmWhere app() { return {}; }
    static AlarmWhere area(double x, double y, double w, double h) { return {Kind::Area, x, y, w, h, {}}; }
    static AlarmWhere desktop() { return {Kind::Desktop, 0, 0, 0, 0, {}}; }
    static AlarmWhere over(ui::Window w) { return {Kind::Window, 0, 0, 0, 0, w}; }
    friend bool operator==(const AlarmWhere&, const AlarmWhere&) = default;
};

// One call of ALARM other than the wait window. Messages take `timeout` (seconds, 120 when
// absent); questions take `labels` (absent or empty: "Potwierdzam", "Rezygnuję"); a label holding
// the character with code 4 marks the default button, and every such character is taken out of
// `labels` by the call.
struct AlarmCall {
    AlarmWhere where;
    AlarmKind kind = AlarmKind::Question;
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
    virtual Window area() const = 0;
};

// A validator of VQX_EDTSTR: true accepts the entered text.
using Validator = std::function<bool(const std::string&)>;

class Ui {
public:
    virtual ~Ui() = default;

    // ---- ALARM ----
    // Messages and questions: the number of the pressed button (1 = leftmost), 0 for Esc, the close
    // box or a time-out. The wait window is ALARM_WAIT's (std::logic_error here).
    int ALARM(const AlarmWhere& where = {}, AlarmKind kind = AlarmKind::Question, std::string title = " ",
              std::string text = " ", std::optional<double> timeout = std::nullopt);
    // A question whose labels come back without their default marks.
    int ALARM(const AlarmWhere& where, AlarmKind kind, std::string title, std::string text,
              std::vector<std::string>& labels);
    int ALARM(const AlarmWhere& where, AlarmKind kind, std::string title, std::string text,
              std::initializer_list<std::string> labels);
    // Kind "1": the wait window, shown at once; the caller destroys it when its work is done.
    std::unique_ptr<WaitWindow> ALARM_WAIT(const AlarmWhere& where = {}, const std::string& title = " ",
                                           const std::string& text = " ");

    // ---- LICZNIK, the one progress bar of the run ----
    // Creates the bar: a group box at {x, y} (bottom-left, in the parent's drawing area), width wide.
    void LICZNIK_CREATE(Window parent, double x, double y, double width, double total,
                        const std::string& caption = "");
    // "NEW": a new phase from empty; an empty caption keeps the old one.
    void LICZNIK_NEW(double total, const std::string& caption = "");
    // A step of n (1 when absent); a caption replaces the old one when not empty and n is given.
    void LICZNIK(std::optional<double> n = std::nullopt, const std::string& caption = "");
    // "DEL": destroys the live bar; nothing without one.
    void LICZNIK_DEL();

    // ---- the installation progress window ----
    std::unique_ptr<ProgressWindow> PREPARE_INS(Window owner, const std::string& first_text);
    // Each absent text leaves its field alone.
    void OPISY(ProgressWindow& w, std::optional<std::string> name = std::nullopt,
               std::optional<std::string> remaining = std::nullopt,
               std::optional<std::string> companies_left = std::nullopt);

    // ---- VQX_EDTSTR: one line of text; "" when the user gave up ----
    std::string VQX_EDTSTR(const std::string& initial, int max_length, const std::string& title,
                           const std::string& prompt, const Validator& valid = {}, Window owner = {});

    // ---- VQXDIRSELECT: a folder ending in "\", or "" ----
    // `start` absent: the last folder chosen in the run; "CLOSE" destroys a kept dialog; `destroy`
    // false keeps the dialog for the next call.
    std::string VQXDIRSELECT(std::optional<std::string> start = std::nullopt, bool destroy = true,
                             Window owner = {});

protected:
    virtual int show_alarm(AlarmCall& call) = 0;
    virtual std::unique_ptr<WaitWindow> show_wait(const AlarmWhere& where, const std::string& title,
                                                   const std::string& text) = 0;
    virtual void bar_create(Window parent, double x, double y, double width, double total,
                            const std::string& caption) = 0;
    virtual void bar_new(double total, const std::string& caption) = 0;
    virtual void bar_step(std::optional<double> n, const std::string& caption) = 0;
    virtual void bar_delete() = 0;
    virtual std::unique_ptr<ProgressWindow> show_progress(Window owner, const std::string& first_text) = 0;
    virtual void fill_progress(ProgressWindow& w, const std::optional<std::string>& name,
                               const std::optional<std::string>& remaining,
                               const std::optional<std::string>& companies_left) = 0;
    virtual std::string enter_text(const std::string& initial, int max_length, const std::string& title,
                                   const std::string& prompt, const Validator& valid, Window owner) = 0;
    virtual std::string choose_folder(const std::optional<std::string>& start, bool destroy, Window owner) = 0;
};

// The remaining time as hh:mm:ss for `total` items when `done` of them took from `start` to `now`
// (seconds since midnight): "00:00:00" with nothing done. The reading of `now` may lie past
// midnight after `start`; the time is rounded to whole seconds before it is split, so no field ever
// reads 60; the hours are not reduced (100 hours and more take more digits) up to 999999:59:59;
// never negative.
std::string remaining_time(double total, double start, double now, double done);

// OBLICZ_CZAS, the remaining-time estimate of a run; the flow that counts the items holds it.
class ObliczCzas {
public:
    // With one argument: the number of items of the run; gives "".
    std::string operator()(double total) {
        nOgolem_ = total;
        return "";
    }
    // With three: the remaining time from two seconds-since-midnight readings and the items done.
    std::string operator()(double start, double now, double done) const {
        return remaining_time(nOgolem_, start, now, done);
    }

private:
    double nOgolem_ = 0;
};

}  // namespace qrv::ui
