#pragma once
// What an installation leaves in the user's registry and shell: the product key of the year, the
// uninstall entry, the desktop and start-menu shortcuts; and the folder and internet-shortcut
// helpers beside them. Nothing here shows a message. The registry work fails as a whole, naming the
// file and the host's error number, rather than leave the installation recorded in part: a registry
// store the host will not let be read (lib::refused_read) or a value of the run that did not reach
// it (this call's, or the shell folders start-up recorded: "Nie można zapisać pliku", the store),
// both before the shortcuts; a shortcut that cannot be written ("Nie można zapisać pliku", the
// shortcut, whose cut file is removed). A desktop shortcut the host will not let be looked at or
// read stays as it is, and a start-menu folder that cannot be made skips its shortcut.
//
// Folders are Windows-form strings in code page 852 ending with "\"; they are written into the
// registry in the ANSI code page, as the start-up reads them back. cPulpit and cMenu of the session
// are ANSI, as the start-up found them.
#include <string>
#include <string_view>

#include "lib/engine/session.h"

namespace qrv::installer {

inline constexpr std::string_view kProductKey = "HKEY_CURRENT_USER\\Software\\Varnisko\\Qrv\\";
inline constexpr std::string_view kUninstallKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QRV";

// Records the installed program of the year cRok and gives it its shortcuts. Reads wersja_p,
// wersja_b, cPulpit and cMenu of the session, and first reads the program folder's workstation
// setting into nazwa_sieciowa (the shortcuts' "/N"), whether or not a database run read it. Raises
// rt::RuntimeError as told above.
void REJESTRY(Session& s, const std::string& cProgDir, const std::string& cDbDir, const std::string& cRok);

// Creates every missing level of a folder path ("c:\a\b\c\", "\\srv\share\x", "a\b"); false for an
// empty path, else what the creation of the last level gave. Callers test the folder's existence.
bool MAKEDIR(Session& s, std::string_view cPath);

// Writes an internet-shortcut file pointing at the address.
void MAKE_URL(Session& s, std::string_view cFile, std::string_view cUrl);

}  // namespace qrv::installer
