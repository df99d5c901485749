#include "installer/company_cleanup.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "platform/fs/host_files.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// Whether the entry at path is a symbolic link: nullopt when the host would not let it be looked at
// (then nothing can be done to it safely: what is taken for a folder might lead elsewhere).
std::optional<bool> is_link(Session& s, std::string_view path) {
    auto h = s.files->host_path(path);
    if (!h) return false;
    struct stat st {};
    const int err = fs::look_host(*h, st, false);
    if (err == 0) return S_ISLNK(st.st_mode);
    if (fs::is_absence(err)) return false;
    return std::nullopt;
}

// The listing leaves links to folders out and clearing attributes would reach a link's target,
// so every link of the folder goes first, by itself. A folder the host would not let be listed
// keeps its links, which no listing below follows: the folder then stays.
void erase_links(Session& s, const std::string& dir) {
    auto h = s.files->host_path(dir);
    if (!h) return;
    std::vector<fs::HostEntry> entries;
    if (fs::list_host(*h, entries) != 0) return;
    const std::string folder = h->ends_with('/') ? *h : *h + "/";
    for (const auto& e : entries) {
        if (!e.link) continue;
        if (auto w = s.files->windows_path(folder + e.name)) s.files->erase(*w);
    }
}

int table_count(Session& s, const std::string& folder) {
    return static_cast<int>(s.files->list(folder + "*.dbf").size());
}

}  // namespace

void DEL_ALL_DIR(Session& s, std::string_view cDir) {
    if (cDir.empty()) return;
    std::string dir(cDir);
    if (dir.back() == '\\') dir.pop_back();
    if (dir.empty()) return;
    const auto dir_link = is_link(s, dir);
    if (!dir_link) return;  // the host would not tell what it is: it stays
    if (*dir_link) {
        s.files->erase(dir);
        return;
    }
    erase_links(s, dir + "\\");
    for (const auto& e : s.files->list(dir + "\\*.*", "DHS")) {
        if (e.name == "." || e.name == "..") continue;
        const std::string path = dir + "\\" + e.name;
        const auto link = is_link(s, path);
        if (!link) continue;
        if (*link) {  // made since the links went
            s.files->erase(path);
            continue;
        }
        s.files->change_attributes(path, "-R-S-H");
        if (e.is_folder())
            DEL_ALL_DIR(s, path);
        else
            lib::DEL_FILE(s, path);
    }
    s.files->remove_folder(dir);
}

void SPRAWDZ_KATALOGI(Session& s, ui::Ui& ui, std::string_view cDbDir) {
    const std::string db(cDbDir);
    lib::DeletedSetting hiding(s, false, true);
    lib::OTWORZ(s, db + "public\\", "firmy", "fr");
    lib::OTWORZ(s, db, "install", "ins");
    lib::AliasCloser closer(s, {"fr", "ins"});
    auto* ins = s.workspace.area("ins");
    auto* fr = s.workspace.area("fr");
    if (!ins) return;  // without the company list there is nothing to check

    ui.LICZNIK_NEW(ins->reccount(), std::string("Sprawdzanie katalogów..."_pl));
    ins->go_top();
    while (!ins->eof()) {
        ui.LICZNIK();
        const std::uint32_t nr = ins->recno();
        const std::string folder = db + "firma" + std::to_string(nr) + "\\";
        const bool complete = table_count(s, folder) >= 100;
        ins->put("nr", rt::Value(static_cast<double>(nr)));
        if (!complete) {
            ins->delete_record();
            DEL_ALL_DIR(s, folder);
        } else if (ins->deleted()) {
            ins->recall();
        }
        if (fr && nr <= fr->reccount()) {
            fr->go_to(nr);
            fr->put("nr", rt::Value(static_cast<double>(nr)));
            if (!complete)
                fr->delete_record();
            else if (fr->deleted())
                fr->recall();
        }
        ins->skip();
    }
}

}  // namespace qrv::installer
