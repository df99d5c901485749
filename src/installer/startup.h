#pragma once
// The installer's start-up up to the main menu: the command-line arguments, the running-program
// question, and the discovery of the desktop, start-menu, program and database folders.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/engine/session.h"
#include "platform/system/process.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

// The three positional arguments: program version "NN.NN.NNN", database version "NNN.NN.NNN" and
// year "NNNN". They become titles, registry key names and paths, so anything else is refused: the
// message to show (naming the expected form), or nothing when all three are well formed.
std::optional<std::string> argument_problem(const std::vector<std::string>& args);

// The exit status of a run that could not start: arguments refused, or no display to show on.
inline constexpr int kExitRefusedArguments = 2;
inline constexpr int kExitNoDisplay = 2;

// The start-up hook the runtime calls between the table engine's set-up and MAIN. It opens no
// window and only calls the runtime's debugger hook, where an attached debugger may stop.
void APPSYS();

// Where the process list comes from (tests give their own).
using ProcessSnapshot = std::function<std::optional<std::vector<sys::ProcessEntry>>()>;
ProcessSnapshot host_processes();

// True while a process runs whose executable or first argument, trimmed and without regard to
// case, is "QRV.EXE". Pauses half a second once the list could be read; a list that cannot be read
// counts as none running.
bool IS_QRV_RUN(Session& s, const ProcessSnapshot& processes);

// Asks the user to close the accounting program for as long as it runs. False when the user gave
// up ("Rezygnuję", Esc, close or time-out): the run then ends.
bool ask_to_close_running_program(Session& s, ui::Ui& ui, const ProcessSnapshot& processes);

// The registry keys start-up reads.
inline constexpr const char* kShellFolders =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
std::string product_key(const std::string& roczek);  // "HKEY_CURRENT_USER\Software\Varnisko\Qrv\" + year

// Fills cPulpit, cMenu, cProgram and cBaza from the shell folders (or USERPROFILE) and the
// product's key of the year, tests that the desktop can be written to, and puts the trailing "\"
// and the code pages right. Shows nothing and never stops.
void discover_folders(Session& s);

// Gives the user's registry the shell folders "Desktop" and "Programs" that its shell-folders key
// lacks: the desktop environment's desktop and applications-menu folders, in Windows form through
// the drive map (ANSI, without the final "\"), each one that the file layer's look finds there; no
// key when neither is. A value already there is left as it is. Only a folder the host says is not
// there is no folder; one it would not let be looked at (or a desktop whose settings file,
// user-dirs.dirs, it would not let be read whole) is left unrecorded as well, and a later run that
// finds it records it, beside the value recorded before. Nothing is written while the store cannot
// be read. A value the host refuses to save is kept by the registry for the session: the discovery
// finds it, and the run's first save that the store takes carries it; while none does, the run's
// registry work (REJESTRY) fails naming the store and the host's code.
void seed_shell_folders(Session& s);

// What start-up takes from the machine.
struct Host {
    ProcessSnapshot processes = host_processes();
    // Run before the discovery of the folders (seed_shell_folders in a real run); none in tests.
    std::function<void(Session&)> seed_shell_folders;
};

// Start-up up to the menu: the PUBLIC variables, STARTINIT, the arguments, ".\error.log" deleted,
// the running-program question and the discovery. False when the run ends here.
bool start_up(Session& s, ui::Ui& ui, const std::vector<std::string>& args, const Host& host);

}  // namespace qrv::installer
