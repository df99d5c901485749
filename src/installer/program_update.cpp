#include "installer/program_update.h"

#include <cstdio>

#include "installer/program_steps.h"
#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

using namespace qrv::literals;

namespace qrv::installer {

constexpr const char* kFolders[] = {"czytaj.to", "export",  "export\\zus", "export\\edek", "export\\crm",
                                    "export\\gus", "export\\nfz", "mask", "varnmon", "install",
                                    "setings",   "temp",    "temp\\arch", "txt",          "dek"};

std::span<const char* const> program_subfolders() { return kFolders; }

namespace {

constexpr const char* kOldFiles[] = {
    "czytaj.to\\zmiany.chm", "czytaj.to\\Qrv_help.chm", "openssl.exe", "qrv.exe",     "un_qrv.exe",
    "socmapi.dll",           "vpes3261.dll",            "vpes3270.dll", "vpes3271.dll", "vpes3272.dll",
    "vpes3274.dll",          "xb2net.dll",              "xbpcre.dll",   "xbzlib.dll",   "zlib1.dll",
    "ot4xb.dll",             "pcre.dll",                "ssleay32.dll", "libeay32.dll", "lfromurl.dll",
    "fce32.dll",             "fce64.dll"};

constexpr const char* kMailTests[] = {"temp\\mail_test.txt", "temp\\mail_test.log0", "temp\\mail_test.log1",
                                      "temp\\mail_send.log0", "temp\\mail_send.log1"};

void copy_one(Session& s, const std::string& from, const std::string& to, std::vector<std::string>& failed) {
    if (!lib::FCOPY(s, from, to)) failed.push_back(from);
}

}  // namespace

void copy_kit_files(Session& s, const std::string& from, const std::string& to, std::string_view mask,
                    std::vector<std::string>& failed) {
    for (const auto& e : s.files->list(from + std::string(mask)))
        copy_one(s, from + e.name, to + text::lower852(e.name), failed);
}

void copy_kit_tree(Session& s, const std::string& from, const std::string& to, std::vector<std::string>& failed) {
    for (const auto& e : s.files->list(from + "*.*", "D")) {
        if (e.name == "." || e.name == "..") continue;
        if (e.is_folder()) {
            lib::MKDIR(s, to + e.name);
            copy_kit_tree(s, from + e.name + "\\", to + e.name + "\\", failed);
        } else {
            copy_one(s, from + e.name, to + e.name, failed);
        }
    }
}

namespace {

// The kit is only read, and may lie on media that refuse every write.
std::string kit_program_version(Session& s) {
    if (!lib::open_read_only(s, ".\\", "wb", "wb")) return {};
    lib::AliasCloser close(s, {"wb"});
    return lib::area_of(s, "wb").value("qrv").str();
}

void raise_database_version(Session& s, std::string_view db_dir, std::string_view version) {
    if (version.empty() || !lib::S_OTWORZ(s, std::string(db_dir), "wersja", "wb")) return;
    lib::AliasCloser close(s, {"wb"});
    auto& wb = lib::area_of(s, "wb");
    if (wb.value("qrv").str() >= version) return;
    // Without the lock another workstation may be writing the record: it keeps its value.
    if (!lib::REK_LOCK(s)) return;
    wb.put("qrv", rt::Value(std::string(version)));
    wb.unlock();
}

}  // namespace

void record_program_at_kit(Session& s, std::string_view db_dir) {
    raise_database_version(s, db_dir, kit_program_version(s));
}

bool update_begun(Session& s, std::string_view prog_dir) {
    return s.files->file_exists(std::string(prog_dir) + kUpdateNote);
}

namespace {

std::string time_text(double seconds) {
    const long t = static_cast<long>(seconds);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", (t / 3600) % 24, (t / 60) % 60, t % 60);
    return buf;
}

}  // namespace

bool USUN_FONTY(Session& s, std::string_view dir) {
    const std::string folder(dir);
    if (s.files->list(folder + "*.ttf").empty()) return true;
    lib::DEL_KAT(s, folder, "*.*");
    for (const auto& e : s.files->list(folder + "*.ttf")) lib::DEL_FILE(s, folder + text::lower852(e.name));
    return true;
}

bool DATA_AKTUALIZACJI(Session& s, std::string_view db_dir, std::string_view prog_version) {
    if (!lib::S_OTWORZ(s, std::string(db_dir) + "public\\", "pub_dat", "pdat")) return false;
    lib::AliasCloser close(s, {"pdat"});
    if (!lib::REK_LOCK(s)) return false;
    auto& p = lib::area_of(s, "pdat");
    p.put("nv_d_check", rt::Value(s.clock->today()));
    p.put("nv_t_check", rt::Value(time_text(s.clock->seconds())));
    p.put("nv_r_check", rt::Value(std::string("Zainstalowano: ") + std::string(prog_version)));
    p.put("nv_d_down0", rt::Value(rt::Date()));
    p.put("nv_t_down0", rt::Value(""));
    p.put("nv_d_down1", rt::Value(rt::Date()));
    p.put("nv_t_down1", rt::Value(""));
    p.unlock();
    return true;
}

ProgramUpdate WIN2WIN(Session& s, ui::Ui& ui, ui::Window owner, std::string_view prog_dir, std::string_view db_dir,
                      std::unique_ptr<ui::ProgressWindow>& window, std::string_view old_prog_version) {
    const std::string prog(prog_dir), db(db_dir);
    ProgramUpdate result;
    auto& failed = result.failed;

    if (!window)
        window = ui.PREPARE_INS(owner, "Instalacja nowej wersji programu");
    else
        ui.OPISY(*window, "Instalacja nowej wersji programu", "?", "?");
    ui.LICZNIK_NEW(37, std::string("Kopiowanie plików programu..."_pl));

    for (const char* f : kFolders) lib::MKDIR(s, prog + f);
    // Written before the first file goes, so that a run stopped from here on leaves a folder the
    // next upgrade knows for one it began. Without it nothing is changed.
    if (!update_begun(s, prog) && !lib::WRITEFILE(s, prog + kUpdateNote, s.wersja_p + "\r\n")) {
        failed.push_back(prog + kUpdateNote);
        return result;
    }
    lib::DEL_KAT(s, prog + "mask\\", "*.*");
    lib::DEL_KAT(s, prog + "varnmon\\", "*.*");
    lib::DEL_KAT(s, prog, "qrv_*.dll");
    USUN_FONTY(s, prog + "czytaj.to\\");
    for (const char* f : kOldFiles) lib::DEL_FILE(s, prog + f);

    for (const auto& e : s.files->list(".\\txt\\*.*"))
        if (!s.files->file_exists(prog + "txt\\" + e.name))
            copy_one(s, ".\\txt\\" + e.name, prog + "txt\\" + e.name, failed);

    lib::DEL_KAT(s, prog, "*.dll");
    lib::DEL_KAT(s, prog, "*.exe");
    ui.LICZNIK(10);
    s.pauser->sleep_hundredths(20);
    copy_kit_files(s, ".\\", prog, "*.dll", failed);
    copy_kit_files(s, ".\\", prog, "*.exe", failed);
    copy_kit_files(s, ".\\czytaj.to\\", prog + "czytaj.to\\", "*.*", failed);
    ui.LICZNIK(1);
    copy_kit_files(s, ".\\varnmon\\", prog + "varnmon\\", "*.*", failed);
    ui.LICZNIK(1);
    copy_kit_files(s, ".\\mask\\", prog + "mask\\", "*.*", failed);
    ui.LICZNIK(1);
    ui.LICZNIK(10);
    ui.LICZNIK(11);

    copy_one(s, ".\\wk.dbf", prog + "wersja.dbf", failed);
    copy_one(s, ".\\wk.dbf", prog + "DllOk.txt", failed);
    ui.LICZNIK(80);
    const std::string kit_version = kit_program_version(s);
    // Without the kit's version the database keeps its record; the stamp says what was installed.
    if (kit_version.empty()) failed.push_back(".\\wb.dbf");
    DATA_AKTUALIZACJI(s, db, kit_version);

    copy_kit_tree(s, ".\\ksef\\", prog, failed);
    for (const char* f : kMailTests) s.files->erase(prog + f);

    for (const auto& step : program_steps()) {
        if (!(old_prog_version < step.version)) continue;
        for (auto& f : run_program_step(s, step, prog, db)) failed.push_back(".\\txt\\" + f);
    }
    if (!result.ok()) return result;
    raise_database_version(s, db, kit_version);
    lib::DEL_FILE(s, prog + kUpdateNote);
    return result;
}

}  // namespace qrv::installer
