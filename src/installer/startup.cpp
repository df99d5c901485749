/*
 * Runs the installer's start-up before the menu. It checks the three arguments and waits until no
 * QRV.EXE process runs. It can then seed the registry's shell folders, and it fills the session's
 * folder variables. discover_folders reads the shell-folders key, or paths under USERPROFILE when
 * the key cannot be opened, and then the product's key of the year. It then tests that the desktop
 * can be written to, adds trailing backslashes and converts the program and database folders to
 * code page 852. start_up runs the seeding before the discovery, so the discovery sees any values
 * just written.
 */
#include "installer/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "installer/unique_name.h"
#include "lib/engine/engine_setup.h"
#include "lib/files/files.h"
#include "lib/registry/xbpreg.h"
#include "lib/values/texts.h"
#include "platform/runtime/debugger.h"
#include "platform/shell/shell_folders.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// "9" stands for a digit, anything else for itself.
bool has_form(std::string_view value, std::string_view form) {
    // Lengths must match exactly: "26.01.070" has the form "99.99.999", while "26.1.070" already
    // fails here.
    if (value.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        bool digit = value[i] >= '0' && value[i] <= '9';
        // A '9' in the form needs a digit; any other character must match itself.
        if (form[i] == '9' ? !digit : value[i] != form[i]) return false;
    }
    return true;
}

bool is_qrv_exe(std::string_view name) {
    std::string n = lib::alltrim(name);
    // Uppercasing byte by byte in code page 852 after trimming turns " qrv.exe " into "QRV.EXE".
    for (auto& c : n) c = static_cast<char>(text::upper852(static_cast<unsigned char>(c)));
    return n == "QRV.EXE";
}

std::string text_of(const rt::Value& v) { return v.is_char() ? v.str() : std::string(); }

void add_backslash(std::string& folder) {
    // An empty folder stays empty, so an unknown folder never becomes a bare "\".
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
}

// The write test of the desktop: a file of a name no user's file has, created exclusively, written,
// and removed again; nothing else in the folder is touched. The folder is ANSI, as the shell gives it.
bool desktop_writable(Session& s, const std::string& folder_ansi) {
    // The ANSI folder goes to code page 852 before the file layer maps it; a folder with no host
    // path counts as not writable.
    auto host = s.files->host_path(text::cp1250_to_cp852(folder_ansi));
    if (!host) return false;
    // Up to 16 random names are tried; only a name that already exists leads to another try, and
    // any other open failure ends the test.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = *host + "/.qrv-write-test-" + random_letters(10);
        // O_EXCL makes the open fail rather than open a file that is already there.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        static constexpr std::string_view kText = "Ala ma kota";
        bool written = ::write(fd, kText.data(), kText.size()) == static_cast<ssize_t>(kText.size());
        // The file is always closed; a failed close counts as a failed write.
        written = ::close(fd) == 0 && written;
        struct stat st {};
        // The file must still be there after the write.
        bool there = ::stat(name.c_str(), &st) == 0;
        ::unlink(name.c_str());
        // The file is removed before the result is returned, whatever the result.
        return written && there;
    }
    return false;
}

}  // namespace

void APPSYS() { rt::debugger_hook(); }

std::optional<std::string> argument_problem(const std::vector<std::string>& args) {
    // For example, "26.01.070", "026.01.070" and "2026" are accepted, and any count other than
    // three is refused.
    if (args.size() == 3 && has_form(args[0], "99.99.999") && has_form(args[1], "999.99.999") &&
        has_form(args[2], "9999"))
        return std::nullopt;
    return std::string(
        "Program instalacyjny uruchamia się z trzema argumentami:;wersja programu (NN.NN.NNN),;"
        "wersja bazy danych (NNN.NN.NNN) i rok (NNNN),;na przykład: qrv-install 26.01.070 026.01.070 2026"_pl);
}

ProcessSnapshot host_processes() {
    // Each call of the snapshot reads the process list afresh.
    return [] { return sys::process_list(); };
}

bool IS_QRV_RUN(Session& s, const ProcessSnapshot& processes) {
    auto list = processes();
    if (!list) return false;
    // The pause happens only when the list could be read.
    s.pauser->sleep_hundredths(50);
    for (const auto& p : *list)
        if (is_qrv_exe(p.entry.szExeFile) || is_qrv_exe(p.first_argument)) return true;
    return false;
}

bool ask_to_close_running_program(Session& s, ui::Ui& ui, const ProcessSnapshot& processes) {
    // The list is read again after every answer, and the loop ends as soon as no match runs.
    while (IS_QRV_RUN(s, processes)) {
        int answer = ui.ALARM(ui::AlarmWhere::desktop(), ui::AlarmKind::QuestionBulb, "Uwaga!!",
                              std::string("Program instalacyjny wymaga zamknięcia;wszystkich programów QRV!;"
                                          "Czy kontynuujesz instalację?"_pl),
                              {std::string("Kontynuuję"_pl), std::string("Rezygnuję"_pl)});
        // Any answer other than the first button means the user gives up.
        if (answer != 1) return false;
    }
    return true;
}

std::string product_key(const std::string& roczek) { return "HKEY_CURRENT_USER\\Software\\Varnisko\\Qrv\\" + roczek; }

void discover_folders(Session& s) {
    XbpReg shell(rt::Value(kShellFolders), {}, {}, s.registry);
    // When the key opens, both values come from it; a value missing there leaves its folder empty,
    // and USERPROFILE is not consulted.
    if (shell.Status()) {
        s.cPulpit = text_of(shell.GetValue("Desktop"));
        s.cMenu = text_of(shell.GetValue("Programs"));
    } else if (auto profile = sys::getenv_ansi("USERPROFILE"); profile && !profile->empty()) {
        auto folder = [&](const std::string& ansi) {
            // A folder is kept in ANSI form only when the file layer finds it, checked in its code
            // page 852 form.
            return s.files->folder_exists(text::cp1250_to_cp852(ansi)) ? ansi : std::string();
        };
        s.cPulpit = folder(*profile + "\\Desktop");
        s.cMenu = folder(*profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    }

    rt::Value program, baza;
    XbpReg product(rt::Value(product_key(s.roczek)), {}, {}, s.registry);
    if (product.Status()) {
        // The values are read from the subkey named by s.roczek, inside the key of the year.
        product.MoveDown(rt::Value(s.roczek));
        program = product.GetValue("Program");
        baza = product.GetValue("Baza");
    }
    s.cProgram = text_of(program);
    s.cBaza = text_of(baza);

    if (!s.cPulpit.empty()) {
        add_backslash(s.cPulpit);
        // A desktop that fails the write test is cleared.
        if (!desktop_writable(s, s.cPulpit)) s.cPulpit.clear();
    }
    add_backslash(s.cMenu);
    add_backslash(s.cProgram);
    add_backslash(s.cBaza);
    // Without a recorded Program value both folders are cleared, even when Baza was recorded.
    if (program.is_nil()) s.cProgram.clear(), s.cBaza.clear();
    // Only the program and database folders are converted; cPulpit and cMenu stay in ANSI.
    s.cProgram = text::cp1250_to_cp852(s.cProgram);
    s.cBaza = text::cp1250_to_cp852(s.cBaza);
}

void seed_shell_folders(Session& s) {
    const reg::Registry& store = *s.registry;
    // The refusal count is taken before the reads, so any read refused below shows up as a change.
    const unsigned long refused_before = store.read_refusals().count;
    XbpReg shell(rt::Value(kShellFolders), {}, {}, s.registry);
    // A value counts as recorded only when the key opens and the value is not nil.
    auto recorded = [&](const char* name) { return shell.Status() && !shell.GetValue(rt::Value(name)).is_nil(); };
    const bool desktop_recorded = recorded("Desktop");
    const bool menu_recorded = recorded("Programs");
    // A store the host would not let be read tells nothing of the values it holds: none is written
    // over one of the user's, and the next run seeds what is missing.
    if (store.read_refusals().count != refused_before) return;
    if (desktop_recorded && menu_recorded) return;
    // The Windows form of each missing folder that the host says is there. A folder the host says
    // is not there has no value; nor has one it would not let be looked at (nor a desktop whose
    // settings file it would not let be read), so that a later run records it once it answers.
    std::vector<std::pair<const char*, std::string>> values;
    auto seed = [&](const char* name, const std::filesystem::path& host) {
        // An empty host path means no such folder is known.
        if (host.empty()) return;
        const auto folder = s.files->windows_path(host.string());
        // Only a folder with a Windows form that the file layer also finds gets a value.
        if (!folder || !s.files->folder_exists(*folder)) return;
        values.emplace_back(name, text::cp852_to_cp1250(*folder));
    };
    if (!desktop_recorded)
        if (const auto desktop = shell::xdg_desktop_dir()) seed("Desktop", *desktop);
    if (!menu_recorded) seed("Programs", shell::xdg_applications_dir());
    if (values.empty()) return;
    // The key is created only when there is something to write into it.
    if (!shell.Status()) shell.Create();
    for (const auto& [name, folder] : values) shell.SetValue(rt::Value(name), rt::Value(folder));
}

bool start_up(Session& s, ui::Ui& ui, const std::vector<std::string>& args, const Host& host) {
    // The font heights are set before STARTINIT runs.
    s.fh8 = 8, s.fh9 = 9, s.fh10 = 10, s.fh11 = 11, s.fh12 = 12;
    lib::STARTINIT(s);
    if (auto problem = argument_problem(args)) {
        ui.ALARM(ui::AlarmWhere::desktop(), ui::AlarmKind::MessageAlert, "Uwaga!!", *problem);
        return false;
    }
    s.wersja_p = args[0], s.wersja_b = args[1], s.roczek = args[2];
    // The folder variables are cleared here, so a failed discovery leaves them empty.
    s.cPulpit.clear(), s.cMenu.clear(), s.cProgram.clear(), s.cBaza.clear(), s.cQRV.clear();
    s.nazwa_sieciowa.clear();
    lib::DEL_FILE(s, ".\\error.log");
    if (!ask_to_close_running_program(s, ui, host.processes)) return false;
    // The seeding hook is optional; when no hook is given, the discovery reads the registry as it
    // finds it.
    if (host.seed_shell_folders) host.seed_shell_folders(s);
    discover_folders(s);
    return true;
}

}  // namespace qrv::installer
