#pragma once
// One QApplication for a whole test program, made on first use (tests run with
// QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <cstdlib>

namespace qrv::qtest {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "qrv-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace qrv::qtest
