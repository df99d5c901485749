#pragma once
// The installation screen as the procedures see it, without a display: the two fields as the test
// fills them, whether the procedure enabled the screen again, and every place it sent the focus.
#include <filesystem>
#include <string>
#include <vector>

#include "installer/install_form.h"
#include "testkit/company/sandbox.h"

namespace qrv::installer {

struct FakeForm : InstallForm {
    ui::Window win{7};
    AreaSize area{};
    std::string program, database;
    bool enabled = false;                // the caller disabled it before the call
    std::vector<std::string> focus_log;  // "program", "database" or "screen", in order

    // Where the focus stands now; "" while nothing took it.
    std::string focused() const { return focus_log.empty() ? "" : focus_log.back(); }

    ui::Window window() const override { return win; }
    AreaSize area_size() const override { return area; }
    std::string text(FormField f) const override { return f == FormField::Program ? program : database; }
    void set_enabled(bool on) override { enabled = on; }
    void focus(FormField f) override { focus_log.push_back(f == FormField::Program ? "program" : "database"); }
    void focus_screen() override { focus_log.push_back("screen"); }
};

// The session of a run of the 2026 kit (program 26.01.070, database 026.01.070) on the sandbox's
// drive C, with the desktop and menu folders its shortcuts go to.
inline void kit_2026_session(testkit::company::Sandbox& box) {
    box.session.wersja_p = "26.01.070";
    box.session.wersja_b = "026.01.070";
    box.session.roczek = "2026";
    box.session.cPulpit = "C:\\Pulpit\\";
    box.session.cMenu = "C:\\Menu\\";
    std::filesystem::create_directories(box.host("Pulpit"));
    std::filesystem::create_directories(box.host("Menu"));
}

}  // namespace qrv::installer
