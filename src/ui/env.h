#pragma once
// What the windows of the kit take from the run: the session (clock, tone, pause, the point sizes
// fh8 and fh12, the program version, the file system the folder chooser works on) and the
// application window that owns dialogs given no owner.
#include "lib/engine/session.h"

class QWidget;

namespace qrv::ui {

struct UiEnv {
    Session& session;
    QWidget* app_window = nullptr;

    double fh8() const { return point_size(session.fh8, 8); }
    double fh12() const { return point_size(session.fh12, 12); }
    // A moment as seconds counted across days (day number × 86400 + time of day), so that a wait
    // that passes midnight still ends.
    double moment() const;
    // The time of day in seconds since midnight, as the clock gives it.
    double time_of_day() const { return session.clock->seconds(); }
    fs::FileSystem& file_system() const { return *session.files; }

private:
    static double point_size(const rt::Value& v, double fallback) { return v.is_num() ? v.num() : fallback; }
};

// The time of day as hh:mm:ss.
std::string clock_text(double seconds_since_midnight);

}  // namespace qrv::ui
