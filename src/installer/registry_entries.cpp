#include "installer/registry_entries.h"

#include <cerrno>
#include <cstdio>

#include "lib/files/files.h"
#include "lib/registry/workstation.h"
#include "lib/registry/xbpreg.h"
#include "platform/shell/shell_link.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// A file of the registry work that could not be written (the store, a shortcut), as the run names
// its other write failures: the file and the host's number.
rt::RuntimeError not_written(std::string_view file, int os_code) {
    return rt::RuntimeError(std::string("Nie można zapisać pliku"_pl), rt::kGenWrite, std::string(file), "REJESTRY",
                            os_code != 0 ? os_code : EIO);
}

// Writes a shortcut. One whose write failed after the file was made is removed, so that no empty or
// cut link is left in its place: the file is the one this call just made (or emptied), and nothing
// of anybody else's was in it since. Raises naming the shortcut and the host's number.
void write_shortcut(Session& s, const std::string& file, const shell::ShellLink& link) {
    auto& files = *s.files;
    bool made = false;
    if (shell::write_link(files, file, link, &made)) return;
    const int error = files.last_error();
    if (made) files.erase(file);
    throw not_written(file, error);
}

std::string two(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

struct RunStamp {
    std::string data_instalacji;  // "2026.01.02/12:00:00"
    std::string install_date;     // "20260102"
};

RunStamp run_stamp(Session& s) {
    const double secs = s.clock->seconds();
    const rt::Date today = s.clock->today();
    const int whole = static_cast<int>(secs);
    const std::string year = std::to_string(today.year());
    RunStamp out;
    out.data_instalacji = year + "." + two(today.month()) + "." + two(today.day()) + "/" + two(whole / 3600) + ":" +
                          two(whole / 60 % 60) + ":" + two(whole % 60);
    out.install_date = year + two(today.month()) + two(today.day());
    return out;
}

// The key object of path, created when missing and moved down to its sub-key sub when there is one.
XbpReg key_for_values(Session& s, std::string_view path, const std::string& sub) {
    XbpReg key(rt::Value(std::string(path)), {}, {}, s.registry);
    if (!key.Status()) key.Create();
    key.MoveDown(rt::Value(sub));
    return key;
}

// The workstation name as this run knows it now. The cached name may have been computed before the
// database run read the name of setings\ns.cfg; the shortcut takes the name read, and the cache
// others rely on is left as it was.
std::string current_workstation_name(Session& s) {
    const std::string cached = s.sNazwa;
    s.sNazwa.clear();
    std::string name = NERKA(s);
    s.sNazwa = cached;
    return name;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

void REJESTRY(Session& s, const std::string& cProgDir, const std::string& cDbDir, const std::string& cRok) {
    const reg::Registry& store = *s.registry;
    const unsigned long refused_before = store.read_refusals().count;
    const RunStamp stamp = run_stamp(s);
    const std::string prog_ansi = text::cp852_to_cp1250(cProgDir);
    const std::string db_ansi = text::cp852_to_cp1250(cDbDir);

    XbpReg product = key_for_values(s, std::string(kProductKey) + cRok, cRok);
    product.Standard(rt::Value("Parametry instalacyjne QRV"));
    product.SetValue("Data_instalacji", rt::Value(stamp.data_instalacji));
    product.SetValue("Rok", rt::Value(cRok));
    product.SetValue("Program", rt::Value(prog_ansi));
    product.SetValue("Baza", rt::Value(db_ansi));
    product.SetValue("Wersja_Programu", rt::Value(s.wersja_p));
    product.SetValue("Wersja_Bazy", rt::Value(s.wersja_b));

    // The uninstaller's path is quoted, so that a program folder with blanks in its name cannot be
    // read as another program followed by arguments.
    const std::string uninstaller = quoted(prog_ansi + "un_qrv.exe");
    XbpReg uninstall = key_for_values(s, std::string(kUninstallKey) + cRok, "QRV" + cRok);
    uninstall.SetValue("DisplayName", rt::Value("Qrv wersja " + s.wersja_p));
    uninstall.SetValue("DisplayVersion", rt::Value(s.wersja_p));
    uninstall.SetValue("Publisher", rt::Value("Varnisko QX"));
    uninstall.SetValue("InstallDate", rt::Value(stamp.install_date));
    uninstall.SetValue("InstallLocation", rt::Value(prog_ansi));
    uninstall.SetValue("NoModify", rt::Value(1.0));
    uninstall.SetValue("NoRepair", rt::Value(1.0));
    uninstall.SetValue("QuietUninstallString", rt::Value(uninstaller));
    uninstall.SetValue("UninstallString", rt::Value(uninstaller));
    // A store the host would not let be read took none of the values (and is left as it was): the
    // installation is not recorded, and the run says which file and why, for the next one to do it.
    if (store.read_refusals().count != refused_before)
        throw lib::refused_read(store.file().string(), store.read_refusals().os_error);
    // Nor is it recorded while a value this run wrote (here, or the shell folders at its start)
    // did not reach the store.
    if (const auto unsaved = store.unsaved(); unsaved.count != 0)
        throw not_written(store.file().string(), unsaved.os_error);

    shell::ShellLink link;
    link.target = cProgDir + "qrv.exe";
    link.working_dir = cProgDir;
    // A run that finds the database at the kit's version makes no database run, which is where the
    // setting is read otherwise: without it the shortcuts would start the program under the
    // computer's name, and the desktop one, kept, would disagree with the start menu's.
    read_workstation_setting(s, cProgDir);
    if (!s.nazwa_sieciowa.empty()) link.arguments = "/N" + current_workstation_name(s);
    link.description = " Program QRV na rok " + cRok;

    if (!s.cPulpit.empty()) {
        const std::string file = text::cp1250_to_cp852(s.cPulpit) + "Qrv " + cRok + ".lnk";
        // A shortcut the host will not let be looked at or read is not known to be missing or to
        // point elsewhere: it stays as it is (the office may have changed it), for a later run.
        bool make = true;
        bool unknown = false;
        if (s.files->file_exists(file)) {
            const auto bytes = s.files->read_whole(file);
            unknown = !bytes && !fs::is_absence(s.files->last_error());
            const auto existing = bytes ? shell::decode_link(*bytes) : std::nullopt;
            const std::string resolved = existing ? existing->target : std::string();
            make = text::upper852(resolved) != text::upper852(link.target);
        } else {
            unknown = s.files->look_error() != 0;
        }
        if (make && !unknown) {
            lib::DEL_FILE(s, file);
            write_shortcut(s, file, link);
        }
    }

    if (!s.cMenu.empty()) {
        const std::string folder = text::cp1250_to_cp852(s.cMenu) + "Varnisko\\Qrv-" + cRok;
        MAKEDIR(s, folder);
        if (s.files->folder_exists(folder)) write_shortcut(s, folder + "\\Qrv-" + cRok + ".lnk", link);
    }
}

bool MAKEDIR(Session& s, std::string_view cPath) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return v;
    };
    std::string_view rest = trim(cPath);
    if (rest.empty()) return false;
    if (rest.back() == '\\') rest = trim(rest.substr(0, rest.size() - 1));
    if (rest.empty()) return false;

    std::string prefix;
    if (rest.substr(0, 2) == "\\\\") {
        prefix = "\\\\";
        rest.remove_prefix(2);
    } else if (rest.size() >= 3 && rest.substr(1, 2) == ":\\") {
        prefix = std::string(rest.substr(0, 3));
        rest.remove_prefix(3);
    }
    for (std::size_t slash; (slash = rest.find('\\')) != std::string_view::npos;) {
        prefix += rest.substr(0, slash);
        s.files->make_folder(prefix);
        prefix += '\\';
        rest.remove_prefix(slash + 1);
    }
    return s.files->make_folder(prefix + std::string(rest));
}

void MAKE_URL(Session& s, std::string_view cFile, std::string_view cUrl) {
    lib::WRITEFILE(s, cFile, "[InternetShortcut]\r\nURL=" + std::string(cUrl) + "\r\n");
}

}  // namespace qrv::installer
