#include "installer/kit_check.h"

#include "lib/files/files.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// The version records, the folder of templates and reference tables with the two tables the
// installations name in it, and the two program files by which an installed program is known.
constexpr const char* kFiles[] = {"wb.dbf", "wk.dbf", "qrv.exe", "ot4xb.dll"};
constexpr const char* kStr = "str";
constexpr const char* kStrFiles[] = {"semafor.dbf", "nazwy.dbf"};

// How many names a message lists before it only counts the rest.
constexpr std::size_t kListed = 5;

}  // namespace

std::vector<std::string> kit_missing(Session& s) {
    std::vector<std::string> missing;
    for (const char* f : kFiles)
        if (!lib::file_there(s, std::string(".\\") + f)) missing.push_back(std::string(".\\") + f);
    const std::string str = std::string(".\\") + kStr + "\\";
    if (!lib::folder_there(s, str)) {
        missing.push_back(str);
    } else {
        for (const char* f : kStrFiles)
            if (!lib::file_there(s, str + f)) missing.push_back(str + f);
    }
    return missing;
}

std::string kit_incomplete_text(const std::vector<std::string>& missing) {
    std::string text = std::string("Katalog, z którego uruchomiono instalację, nie zawiera;kompletnej wersji "
                                   "instalacyjnej programu QRV. Brak:"_pl);
    for (std::size_t i = 0; i < missing.size() && i < kListed; ++i) text += ";" + missing[i];
    if (missing.size() > kListed)
        text += std::string(";i "_pl) + std::to_string(missing.size() - kListed) + std::string(" innych"_pl);
    return text + std::string(";Instalacja przerwana!"_pl);
}

bool kit_complete(Session& s, ui::Ui& ui) {
    std::string text;
    try {
        const std::vector<std::string> missing = kit_missing(s);
        if (missing.empty()) return true;
        text = kit_incomplete_text(missing);
    } catch (const rt::RuntimeError& e) {
        // A kit file the host will not let be looked at may well be there: it is no missing file,
        // and the run cannot go on without knowing.
        text = e.description + ";" + e.filename + lib::host_code(e.osCode) + std::string(";Instalacja przerwana!"_pl);
    }
    ui.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::MessageAlert, std::string("Błąd instalacji"_pl), text);
    return false;
}

}  // namespace qrv::installer
