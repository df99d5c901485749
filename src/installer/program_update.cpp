#include "installer/program_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "installer/program_steps.h"
#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/fs/file_handle.h"
#include "platform/runtime/error.h"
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

}  // namespace

bool make_kit_folder(Session& s, const std::string& folder, Failures& failed) {
    if (lib::MKDIR(s, folder)) return true;
    int error = s.files->last_error();
    if (s.files->folder_exists(folder)) return true;
    // Whether what stands in the folder's place is a folder the host would not tell.
    if (const int refused = s.files->look_error()) error = refused;
    failed.push_back(failed_because(std::string("Nie można utworzyć katalogu"_pl), folder + "\\", error));
    return false;
}

void copy_kit_file(Session& s, const std::string& from, const std::string& to, Failures& failed) {
    if (lib::FCOPY(s, from, to)) return;
    const int error = errno;
    const std::string target(lib::file_name_of(to));
    const bool renamed = text::upper852(std::string(lib::file_name_of(from))) != text::upper852(target);
    failed.push_back(failed_copy(renamed ? from + " -> " + target : from, error));
}

std::string failed_entry(std::string name, int os_code) {
    return name + lib::host_code(os_code);
}

std::string failed_entry(const Failure& f) {
    return (f.copy() ? std::string() : f.cause + " ") + failed_entry(f.name, f.os_code);
}

std::vector<std::string> failed_names(const Failures& failed) {
    std::vector<std::string> out;
    for (const Failure& f : failed) out.push_back(failed_entry(f.name, f.os_code));
    return out;
}

std::optional<std::vector<fs::DirEntry>> folder_entries(Session& s, const std::string& folder, std::string_view mask,
                                                        std::string_view kinds, Failures& failed) {
    try {
        return lib::listing(s, folder + std::string(mask), kinds);
    } catch (const rt::RuntimeError& e) {
        failed.push_back(failed_because(std::string("Nie można odczytać katalogu"_pl), folder, e.osCode));
        return std::nullopt;
    }
}

std::vector<fs::DirEntry> listed_entries(Session& s, const std::string& folder, std::string_view mask,
                                         std::string_view kinds, Failures& failed) {
    return folder_entries(s, folder, mask, kinds, failed).value_or(std::vector<fs::DirEntry>{});
}

void delete_listed(Session& s, const std::string& folder, std::string_view mask, Failures& failed) {
    for (const auto& e : listed_entries(s, folder, mask, "", failed))
        for (int i = 0; i < 4 && !lib::DEL_FILE(s, folder + e.name); ++i) {
        }
}

void copy_listed_files(Session& s, const std::string& from, const std::vector<fs::DirEntry>& entries,
                       const std::string& to, Failures& failed) {
    for (const auto& e : entries) copy_kit_file(s, from + e.name, to + text::lower852(e.name), failed);
}

void copy_kit_files(Session& s, const std::string& from, const std::string& to, std::string_view mask,
                    Failures& failed) {
    copy_listed_files(s, from, listed_entries(s, from, mask, "", failed), to, failed);
}

void copy_kit_tree(Session& s, const std::string& from, const std::string& to, Failures& failed) {
    for (const auto& e : listed_entries(s, from, "*.*", "D", failed)) {
        if (e.name == "." || e.name == "..") continue;
        if (e.is_folder()) {
            // A folder the host will not let be made is the failure, not the copies into it.
            if (!make_kit_folder(s, to + e.name, failed)) continue;
            copy_kit_tree(s, from + e.name + "\\", to + e.name + "\\", failed);
        } else {
            copy_kit_file(s, from + e.name, to + e.name, failed);
        }
    }
}

namespace {

// The program version of the kit's "wb.dbf"; raises, naming it and the host's code, when it cannot
// be read. The kit is only read, and may lie on media that refuse every write.
std::string kit_program_version(Session& s) {
    const std::string record = ".\\wb.dbf";
    rt::RuntimeError why(std::string("Nie można otworzyć pliku"_pl), rt::kGenOpen, record, "open");
    lib::AliasCloser close(s, {"wb"});
    if (!lib::open_read_only(s, ".\\", "wb", "wb", &why)) throw why;
    auto& wb = lib::area_of(s, "wb");
    const std::string version = wb.eof() ? std::string() : lib::alltrim(wb.value("qrv").str());
    if (version.empty())
        throw rt::RuntimeError(std::string("Nie można odczytać pliku"_pl), rt::kGenRead, record, "read", 0);
    return version;
}

// True when the database's version record holds the version, or a higher one, once this is done;
// false when another workstation holds the record, which then keeps its value. Any other refusal
// raises: taken for a record that is held, it would leave the database recording the older program
// for good, and its next upgrade would run that program's steps over the database's own templates
// and logs again.
bool raise_database_version(Session& s, std::string_view db_dir, const std::string& version) {
    const std::string record = std::string(db_dir) + "wersja.dbf";
    rt::RuntimeError why(std::string("Nie można otworzyć pliku"_pl), rt::kGenOpen, record, "open");
    lib::AliasCloser close(s, {"wb"});
    if (!lib::S_OTWORZ(s, std::string(db_dir), "wersja", "wb", {}, &why)) {
        if (lib::held_elsewhere(why)) return false;
        throw why;
    }
    auto& wb = lib::area_of(s, "wb");
    if (wb.eof()) throw rt::RuntimeError(std::string("Nie można odczytać pliku"_pl), rt::kGenRead, record, "read", 0);
    if (wb.value("qrv").str() >= version) return true;
    // Without the lock another workstation may be writing the record: it keeps its value.
    if (!lib::REK_LOCK(s)) {
        const int refused = errno;
        if (io::held_by_another_open(refused)) return false;
        throw rt::RuntimeError(std::string("Nie można zablokować rekordu"_pl), rt::kGenLock, record, "RLOCK",
                               refused);
    }
    wb.put("qrv", rt::Value(version));
    wb.unlock();
    // A write the host refuses at the close is raised, not kept to the close itself.
    close.close();
    return true;
}

}  // namespace

bool record_program_at_kit(Session& s, std::string_view db_dir) {
    return raise_database_version(s, db_dir, kit_program_version(s));
}

bool update_begun(Session& s, std::string_view prog_dir) {
    return lib::file_there(s, std::string(prog_dir) + kUpdateNote);
}

namespace {

// What an update in progress records in its note, one line each: the program version it installs,
// the program version the database recorded when it began (which chooses its steps, whatever the
// database records meanwhile), then every step it has finished.
struct UpdateNote {
    std::optional<std::string> from;  // nothing in a note written before it recorded its start
    std::vector<std::string> finished;

    bool done(std::string_view step) const {
        return std::find(finished.begin(), finished.end(), step) != finished.end();
    }
};

bool is_program_version(std::string_view v) {
    static constexpr std::string_view kForm = "99.99.999";
    if (v.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (kForm[i] == '.' ? v[i] != '.' : (v[i] < '0' || v[i] > '9')) return false;
    return true;
}

// The note's lines that are whole (a stop may have cut the last one), without their ends.
std::vector<std::string> whole_lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    return out;
}

// The note of the program folder; nothing when there is none. A note of one line, from before the
// note recorded where its update began, gives no start and no finished step. A note the host will
// not let be read raises (lib::refused_read): taken for none, a fresh update would run again the
// steps the note says are finished.
std::optional<UpdateNote> read_update_note(Session& s, const std::string& prog) {
    const auto text = lib::read_file_there(s, prog + kUpdateNote);
    if (!text) return std::nullopt;
    const std::vector<std::string> lines = whole_lines(*text);
    UpdateNote note;
    // A database that recorded no program version runs every step: its start is empty.
    if (lines.size() < 2 || !(lines[1].empty() || is_program_version(lines[1]))) return note;
    note.from = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (is_program_version(lines[i])) note.finished.push_back(lines[i]);
    return note;
}

std::string note_text(const Session& s, const UpdateNote& note) {
    std::string text = s.wersja_p + "\r\n" + note.from.value_or("") + "\r\n";
    for (const auto& step : note.finished) text += step + "\r\n";
    return text;
}

// Written whole beside the note and renamed over it, so a stop leaves the note before or after.
bool write_update_note(Session& s, const std::string& prog, const UpdateNote& note) {
    return lib::WRITE_FILE(s, prog + kUpdateNote, note_text(s, note));
}

// A version record (the kit's or the database's) that could not be read or written, as the
// update's failures list it: what failed in the update's words, not in the table engine's, the
// record as the user knows it and the host's code.
Failure record_failure(const Session& s, const rt::RuntimeError& e) {
    std::string cause;
    switch (e.genCode) {
        case rt::kGenOpen: cause = std::string("Nie można otworzyć pliku"_pl); break;
        case rt::kGenLock: cause = std::string("Nie można zablokować rekordu"_pl); break;
        case rt::kGenCreate:
        case rt::kGenWrite:
        case rt::kGenClose: cause = std::string("Nie można zapisać pliku"_pl); break;
        default: cause = std::string("Nie można odczytać pliku"_pl); break;
    }
    return failed_because(std::move(cause), lib::named_for_user(s, e).filename, e.osCode);
}

std::string time_text(double seconds) {
    const long t = static_cast<long>(seconds);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", (t / 3600) % 24, (t / 60) % 60, t % 60);
    return buf;
}

}  // namespace

std::string update_note_at_kit(const Session& s) {
    UpdateNote note{s.wersja_p, {}};
    for (const auto& step : program_steps()) note.finished.emplace_back(step.version);
    return note_text(s, note);
}

bool USUN_FONTY(Session& s, std::string_view dir) {
    const std::string folder(dir);
    if (s.files->list(folder + "*.ttf").empty()) return true;
    lib::DEL_KAT(s, folder, "*.*");
    for (const auto& e : s.files->list(folder + "*.ttf")) lib::DEL_FILE(s, folder + text::lower852(e.name));
    return true;
}

bool DATA_AKTUALIZACJI(Session& s, std::string_view db_dir, std::string_view prog_version,
                       std::optional<Failure>* refused) {
    const std::string table = std::string(db_dir) + "public\\pub_dat.dbf";
    rt::RuntimeError why("");
    lib::AliasCloser close(s, {"pdat"});
    if (!lib::S_OTWORZ(s, std::string(db_dir) + "public\\", "pub_dat", "pdat", {}, &why)) {
        if (refused && !lib::held_elsewhere(why) && !lib::table_not_there(why))
            *refused = failed_because(std::string("Nie można otworzyć pliku"_pl), table, why.osCode ? why.osCode : EIO);
        return false;
    }
    if (!lib::REK_LOCK(s)) {
        if (const int err = errno; refused && !io::held_by_another_open(err))
            *refused = failed_because(std::string("Nie można zablokować rekordu"_pl), table, err ? err : EIO);
        return false;
    }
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

    // Written before the first file goes, so that a run stopped from here on leaves a folder the
    // next upgrade knows for one it began. Without it nothing is changed. While it stands, the
    // steps are those of the version the update began from, less the ones it finished: the
    // database's record may have moved since (a first installation onto it raises it), and a step
    // run again would delete the templates and logs the office made after it.
    std::optional<UpdateNote> begun;
    try {
        begun = read_update_note(s, prog);
    } catch (const rt::RuntimeError& e) {
        // A note that cannot be read tells neither whether an update was begun nor what it finished.
        failed.push_back(failed_because(std::string("Nie można odczytać pliku"_pl), prog + kUpdateNote, e.osCode));
        return result;
    }
    for (const char* f : kFolders) lib::MKDIR(s, prog + f);
    UpdateNote note = begun.value_or(UpdateNote{});
    if (!note.from) {
        note.from = std::string(old_prog_version);
        if (!write_update_note(s, prog, note)) {
            failed.push_back(failed_because(std::string("Nie można zapisać pliku"_pl), prog + kUpdateNote, errno));
            return result;
        }
    }
    // The kit's folders whose files take the place of the program's are listed before the
    // program's go: a kit folder the host will not let be listed is a failure, and the program
    // keeps its own screens, forms, help files, libraries and executables rather than be left
    // without them until the retry. The root's libraries and executables go together or not at all.
    const auto kit_mask = folder_entries(s, ".\\mask\\", "*.*", "", failed);
    const auto kit_varnmon = folder_entries(s, ".\\varnmon\\", "*.*", "", failed);
    const auto kit_help = folder_entries(s, ".\\czytaj.to\\", "*.*", "", failed);
    const auto kit_dlls = folder_entries(s, ".\\", "*.dll", "", failed);
    const auto kit_exes = kit_dlls ? folder_entries(s, ".\\", "*.exe", "", failed) : std::nullopt;
    const bool kit_root = kit_dlls && kit_exes;
    // A folder the host will not let be listed keeps its old files: the update is not done.
    if (kit_mask) delete_listed(s, prog + "mask\\", "*.*", failed);
    if (kit_varnmon) delete_listed(s, prog + "varnmon\\", "*.*", failed);
    if (kit_root) delete_listed(s, prog, "qrv_*.dll", failed);
    if (kit_help) USUN_FONTY(s, prog + "czytaj.to\\");
    for (const char* f : kOldFiles)
        if (std::string_view(f).starts_with("czytaj.to\\") ? kit_help.has_value() : kit_root)
            lib::DEL_FILE(s, prog + f);

    for (const auto& e : listed_entries(s, ".\\txt\\", "*.*", "", failed)) {
        const std::string target = prog + "txt\\" + e.name;
        if (s.files->file_exists(target)) continue;
        // A look the host refuses says nothing of the office's template there, which the copy
        // would replace.
        if (const int refused = s.files->look_error()) {
            failed.push_back(failed_because(std::string("Nie można odczytać pliku"_pl), target, refused));
            continue;
        }
        copy_kit_file(s, ".\\txt\\" + e.name, target, failed);
    }

    if (kit_root) {
        delete_listed(s, prog, "*.dll", failed);
        delete_listed(s, prog, "*.exe", failed);
    }
    ui.LICZNIK(10);
    s.pauser->sleep_hundredths(20);
    if (kit_root) {
        copy_listed_files(s, ".\\", *kit_dlls, prog, failed);
        copy_listed_files(s, ".\\", *kit_exes, prog, failed);
    }
    if (kit_help) copy_listed_files(s, ".\\czytaj.to\\", *kit_help, prog + "czytaj.to\\", failed);
    ui.LICZNIK(1);
    if (kit_varnmon) copy_listed_files(s, ".\\varnmon\\", *kit_varnmon, prog + "varnmon\\", failed);
    ui.LICZNIK(1);
    if (kit_mask) copy_listed_files(s, ".\\mask\\", *kit_mask, prog + "mask\\", failed);
    ui.LICZNIK(1);
    ui.LICZNIK(10);
    ui.LICZNIK(11);

    copy_kit_file(s, ".\\wk.dbf", prog + "wersja.dbf", failed);
    copy_kit_file(s, ".\\wk.dbf", prog + "DllOk.txt", failed);
    ui.LICZNIK(80);
    std::string kit_version;
    try {
        kit_version = kit_program_version(s);
    } catch (const rt::RuntimeError& e) {
        // Without the kit's version the database keeps its record; the stamp says what was installed.
        failed.push_back(record_failure(s, e));
    }
    // Another workstation's hold passes the stamp over; a table the host will not let be read or
    // locked otherwise keeps the update open, so that the retry stamps it.
    if (std::optional<Failure> refused; !DATA_AKTUALIZACJI(s, db, kit_version, &refused) && refused)
        failed.push_back(*refused);

    copy_kit_tree(s, ".\\ksef\\", prog, failed);
    for (const char* f : kMailTests) s.files->erase(prog + f);

    for (const auto& step : program_steps()) {
        if (!(*note.from < step.version) || note.done(step.version)) continue;
        const Failures step_failed = run_program_step(s, step, prog, db);
        failed.insert(failed.end(), step_failed.begin(), step_failed.end());
        if (!step_failed.empty()) continue;
        note.finished.emplace_back(step.version);
        // A step done but not recorded would run again: no further step runs unrecorded.
        if (!write_update_note(s, prog, note)) {
            failed.push_back(failed_because(std::string("Nie można zapisać pliku"_pl), prog + kUpdateNote, errno));
            return result;
        }
    }
    if (!result.ok()) return result;
    // Until the database records the program, its next upgrade would take the program-folder
    // steps from the older version it records and run them again over the templates and logs
    // made since; the note keeps what this update finished. A record another workstation holds is
    // passed over without a word, the note staying for the next run to record it; any other
    // refusal is told, naming the record.
    try {
        if (!raise_database_version(s, db, kit_version)) return result;
    } catch (const rt::RuntimeError& e) {
        failed.push_back(record_failure(s, e));
        return result;
    }
    // A note that stays would take the folder for one whose update is under way: its removal that
    // the host refuses is told as what did not reach its place.
    if (!lib::DEL_FILE(s, prog + kUpdateNote))
        failed.push_back(failed_because(std::string("Nie można usunąć pliku"_pl), prog + kUpdateNote,
                                        s.files->last_error()));
    return result;
}

}  // namespace qrv::installer
