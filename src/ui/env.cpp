#include "ui/env.h"

#include <cmath>
#include <cstdio>


namespace qrv::ui {

double UiEnv::moment() const {
    return double(session.clock->today().day_number()) * 86400.0 + session.clock->seconds();
}

std::string clock_text(double seconds_since_midnight) {
    long t = static_cast<long>(std::floor(seconds_since_midnight));
    t = ((t % 86400) + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", t / 3600, (t / 60) % 60, t % 60);
    return buf;
}

}  // namespace qrv::ui
