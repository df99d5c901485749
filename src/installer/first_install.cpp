#include "installer/first_install.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/folder_checks.h"
#include "installer/kit_check.h"
#include "installer/program_update.h"
#include "installer/registry_entries.h"
#include "installer/unique_name.h"
#include "installer/zip_copy.h"
#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/fs/folder_owner.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "steps/steps.h"
#include "upgrade/companies_behind.h"
#include "upgrade/upgrade_run.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

constexpr std::size_t kPathWidth = 60;  // the width of `PATH` in "baza.dbf"
// How many failed names a message lists before it only counts the rest.
constexpr std::size_t kListedFailures = 5;

std::string pl(std::string_view s) { return std::string(s); }

std::string with_backslash(std::string folder) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

std::string without_backslash(const std::string& folder) {
    return folder.empty() || folder.back() != '\\' ? folder : folder.substr(0, folder.size() - 1);
}

// Empty as the accounting program sees a folder: hidden and system entries count too. A folder the
// host will not let be listed is not known to be empty: lib::refused_read.
bool folder_empty(Session& s, const std::string& folder) {
    for (const auto& e : lib::listing(s, folder + "*.*", "DHS"))
        if (e.name != "." && e.name != "..") return false;
    return true;
}

// Raises lib::refused_read for a look the host refused.
bool holds_database(Session& s, const std::string& db) {
    for (const char* mark : {"wersja.dbf", "install.dbf", "semafor.dbf", "str\\ks_dok.dbf"})
        if (!lib::file_there(s, db + mark)) return false;
    return true;
}

// A character field of the current record, trimmed; nullopt when the table has no such field.
std::optional<std::string> text_field(Session& s, std::string_view alias, std::string_view name) {
    try {
        rt::Value v = lib::area_of(s, alias).value(name);
        if (!v.is_char()) return std::nullopt;
        return lib::alltrim(v.str());
    } catch (const rt::RuntimeError&) {
        return std::nullopt;
    }
}

struct VersionRecord {
    std::string baza, qrv, rok;
    bool complete = false;
};

// The adopted database's version record; nullopt when it cannot be opened or is not one.
std::optional<VersionRecord> read_database_record(Session& s, const std::string& db, rt::RuntimeError* why = nullptr) {
    lib::AliasCloser close(s, {"wer"});
    if (!lib::S_OTWORZ(s, db, "wersja.dbf", "wer", {}, why)) return std::nullopt;
    auto baza = text_field(s, "wer", "baza");
    auto qrv = text_field(s, "wer", "qrv");
    auto ok = text_field(s, "wer", "ok");
    auto rok = text_field(s, "wer", "rok");
    if (!baza || !qrv || !ok || !rok) return std::nullopt;
    return VersionRecord{*baza, *qrv, *rok, *ok == "T"};
}

// The year of the installed program in a folder; nullopt when its record cannot be read.
std::optional<std::string> program_year(Session& s, const std::string& folder) {
    try {
        if (!lib::OTWORZ(s, folder, "wersja.dbf", "wer")) return std::nullopt;
    } catch (const rt::RuntimeError&) {
        return std::nullopt;
    }
    lib::AliasCloser close(s, {"wer"});
    return text_field(s, "wer", "rok");
}

std::string next_year(const std::string& roczek) {
    int year = 0;
    for (char c : roczek) {
        if (c < '0' || c > '9') return {};
        year = year * 10 + (c - '0');
    }
    std::string out = std::to_string(year + 1);
    return std::string(out.size() < 4 ? 4 - out.size() : 0, '0') + out;
}

// The database folder a program folder's "baza.dbf" names, ending with "\"; nothing when it names
// none or cannot be read.
std::optional<std::string> recorded_database(Session& s, const std::string& prog) {
    if (!s.files->file_exists(prog + "baza.dbf")) return std::nullopt;
    try {
        lib::AliasCloser close(s, {"baza"});
        if (!lib::S_OTWORZ(s, prog, "baza.dbf", "baza")) return std::nullopt;
        lib::area_of(s, "baza").go_top();
        auto path = text_field(s, "baza", "PATH");
        if (!path || path->empty()) return std::nullopt;
        return with_backslash(*path);
    } catch (const rt::RuntimeError&) {
        return std::nullopt;
    }
}

// The program folder's records are written beside it, in a work folder of the run's, and put in
// place only once the folder's mark says what they hold: a run stopped at any point leaves each
// record as the mark allows it, so that the next attempt can clear the folder. Each writer gives
// the file it could not write with the host's refusal, nothing when the record is in place.
using Failed = std::optional<std::string>;

Failed put_in_place(Session& s, lib::Filling& mark, const std::string& work, const std::string& prog,
                    const char* name) {
    // The file the mark is to record must read whole: a read the host refuses is the file's
    // failure, not the mark's.
    if (int os = 0; !lib::file_state(s, work + name, &os)) return failed_entry(prog + name, os);
    if (!mark.will_hold(name, work + name)) return failed_entry(prog + io::kOwnerFile, errno);
    if (!lib::replace_file(s, work + name, prog + name)) return failed_entry(prog + name, errno);
    return std::nullopt;
}

// "baza.dbf": the one record naming the database folder, as the upgrade finds the database.
Failed write_database_path(Session& s, lib::Filling& mark, const std::string& prog, const std::string& db) {
    const std::string file = prog + "baza.dbf";
    const std::string work = lib::make_work_folder(s, prog);
    if (work.empty()) return failed_entry(file, errno);
    lib::WorkFolder drop(s, work);
    try {
        if (!lib::LBCREATE(s, work + "baza.dbf", {{"PATH", 'C', static_cast<int>(kPathWidth), 0}}))
            return failed_entry(file, errno);
        // Not OTWORZ: the new table, still without its record, is short enough to count as missing.
        rt::RuntimeError why("");
        if (!lib::USEEX(s, work + "baza.dbf", "baza", &why)) return failed_entry(file, why.osCode);
        lib::AliasCloser close(s, {"baza"});
        auto& baza = lib::area_of(s, "baza");
        if (!baza.append_blank()) return failed_entry(file, 0);
        baza.put("PATH", rt::Value(db));
        baza.commit();
        close.close();
    } catch (const rt::RuntimeError& e) {
        return failed_entry(file, e.osCode);
    }
    return put_in_place(s, mark, work, prog, "baza.dbf");
}

Failed write_program_year(Session& s, lib::Filling& mark, const std::string& prog, const std::string& year) {
    const std::string file = prog + "wersja.dbf";
    const std::string work = lib::make_work_folder(s, prog);
    if (work.empty()) return failed_entry(file, errno);
    lib::WorkFolder drop(s, work);
    if (!lib::FCOPY(s, file, work + "wersja.dbf")) return failed_entry(file, errno);
    try {
        rt::RuntimeError why("");
        if (!lib::OTWORZ(s, work, "wersja.dbf", "wersja", {}, &why)) return failed_entry(file, why.osCode);
        lib::AliasCloser close(s, {"wersja"});
        auto& wersja = lib::area_of(s, "wersja");
        if (wersja.eof()) return failed_entry(file, 0);
        wersja.put("rok", rt::Value(year));
        wersja.commit();
        close.close();
    } catch (const rt::RuntimeError& e) {
        return failed_entry(file, e.osCode);
    }
    return put_in_place(s, mark, work, prog, "wersja.dbf");
}

// The update's note of a program folder at the kit whose version the database does not record yet.
Failed write_update_note_at_kit(Session& s, lib::Filling& mark, const std::string& prog) {
    const std::string work = lib::make_work_folder(s, prog);
    if (work.empty()) return failed_entry(prog + kUpdateNote, errno);
    lib::WorkFolder drop(s, work);
    if (!lib::WRITE_FILE(s, work + kUpdateNote, update_note_at_kit(s))) return failed_entry(prog + kUpdateNote, errno);
    return put_in_place(s, mark, work, prog, kUpdateNote);
}

void make_folders(Session& s, const std::string& base, std::initializer_list<const char*> names,
                  Failures& failed) {
    for (const char* name : names) make_kit_folder(s, base + name, failed);
}

// Everything the making of a new database puts into its folder, relative to it, as its mark lists
// it, each copy with the kit's file it copies.
std::vector<lib::FilledEntry> new_database_entries(Session& s) {
    std::vector<lib::FilledEntry> entries = {{"install\\", ""},    {"public\\", ""},     {"str\\", ""},
                                             {"str\\xml\\", ""},   {"str\\zest\\", ""},   {"wersja.dbf", ".\\wb.dbf"},
                                             {"semafor.dbf", ".\\str\\semafor.dbf"}};
    for (const auto& [kit, to] : {std::pair{".\\str\\", "str\\"}, {".\\xml\\", "str\\xml\\"}, {".\\public\\", "public\\"}})
        for (const auto& e : s.files->list(std::string(kit) + "*.*"))
            entries.push_back({to + text::lower852(e.name), kit + e.name});
    for (auto& e : kit_copy_entries(s)) entries.push_back({std::move(e), ""});
    return entries;
}

// Everything the installation puts into the program folder, relative to it, as its mark lists it,
// each copy with the file it copies: the folders, the kit's files and its e-invoice tree, and the
// settings taken over from the previous year's program. "baza.dbf" and the year of "wersja.dbf"
// are said when they are written.
std::vector<lib::FilledEntry> program_entries(Session& s, const std::string& previous_program) {
    std::vector<lib::FilledEntry> entries;
    for (const char* sub : program_subfolders()) entries.push_back({std::string(sub) + "\\", ""});
    const auto files = [&](const std::string& from, const std::string& to, std::string_view mask) {
        for (const auto& e : s.files->list(from + std::string(mask)))
            entries.push_back({to + text::lower852(e.name), from + e.name});
    };
    if (!previous_program.empty()) files(previous_program + "setings\\", "setings\\", "*.*");
    files(".\\czytaj.to\\", "czytaj.to\\", "*.*");
    files(".\\varnmon\\", "varnmon\\", "*.*");
    files(".\\mask\\", "mask\\", "*.*");
    files(".\\w001\\", "dek\\", "*.*");
    files(".\\txt\\", "txt\\", "*.*");
    files(".\\", "", "*.dll");
    files(".\\", "", "*.exe");
    entries.push_back({"wersja.dbf", ".\\wk.dbf"});
    // The e-invoice tree keeps its names, as it is copied.
    const auto tree = [&](const auto& self, const std::string& from, const std::string& to) -> void {
        for (const auto& e : s.files->list(from + "*.*", "D")) {
            if (e.name == "." || e.name == "..") continue;
            if (e.is_folder()) {
                entries.push_back({to + e.name + "\\", ""});
                self(self, from + e.name + "\\", to + e.name + "\\");
            } else {
                entries.push_back({to + e.name, from + e.name});
            }
        }
    };
    tree(tree, ".\\ksef\\", "");
    return entries;
}

std::string failure_text(const std::vector<std::string>& failed) {
    std::string text = pl("Nie udało się utworzyć lub skopiować:"_pl);
    for (std::size_t i = 0; i < failed.size() && i < kListedFailures; ++i) text += ";" + failed[i];
    if (failed.size() > kListedFailures)
        text += pl(";i "_pl) + std::to_string(failed.size() - kListedFailures) + pl(" innych"_pl);
    return text + pl(";Instalacja przerwana!"_pl);
}

class Procedure {
public:
    Procedure(Session& s, ui::Ui& ui, InstallForm& screen, const upgrade::CompanySteps& steps)
        : s_(s), ui_(ui), screen_(screen), steps_(steps) {}

    bool run();

private:
    // Shows the message (when given), hands the screen back with the focus on the field; false.
    bool refuse(FormField field, const std::string& title = {}, const std::string& text = {}) {
        if (!title.empty()) alarm(title, text);
        screen_.set_enabled(true);
        screen_.focus(field);
        return false;
    }
    bool refuse_database_folder(const std::string& cause = {}) {
        return refuse(FormField::Database, pl("Błąd katalogu"_pl),
                      pl("Katalog w którym zostanie zainstalowana Baza danych;musi być pusty!"_pl) + cause);
    }
    bool refuse_program_folder(const std::string& cause = {}) {
        return refuse(FormField::Program, pl("Błąd katalogu"_pl),
                      pl("Katalog w którym zostanie zainstalowany Program;musi być pusty!"_pl) + cause);
    }
    // A folder whose content the host would not let be told (its listing, a look or a read in it,
    // a mark of a stopped run's) is refused, as the folder checks refuse (nothing is written in
    // it), saying what could not be read ("Nie można odczytać katalogu", "… pliku"), the folder or
    // file and the host's code: it is not known to hold anything, and "musi być pusty!" would send
    // the office to empty a folder that may be its books.
    bool refuse_unread(FormField field, const rt::RuntimeError& e) {
        const std::string what = e.description.empty() ? std::string(e.what()) : e.description;
        return refuse(field, pl("Błąd katalogu"_pl), what + ";" + e.filename + lib::host_code(e.osCode));
    }
    bool stop(const std::string& title, const std::string& text) {
        // What the installation was putting into the program folder and a new database go with
        // it, so that the next attempt finds the folders as the checks did.
        program_mark_.undo();
        new_database_mark_.undo();
        alarm(title, text);
        screen_.set_enabled(true);
        screen_.focus_screen();
        return false;
    }
    // The list names what it could not make or copy, with the host's code, under its one heading.
    bool stop_on_failures(const Failures& failed) {
        if (failed.empty()) return true;
        ui_.LICZNIK_DEL();
        return stop(pl("Błąd instalacji"_pl), failure_text(failed_names(failed)));
    }
    void alarm(const std::string& title, const std::string& text) {
        ui_.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::MessageAlert, title, text);
    }
    bool yes(ui::AlarmKind kind, const std::string& title, const std::string& text, std::string_view first) {
        return ui_.ALARM(ui::AlarmWhere::app(), kind, title, text, {std::string(first), pl("Rezygnuję"_pl)}) == 1;
    }

    bool folder_made(const std::string& folder, bool program);
    std::optional<bool> finish_whole_installation();
    bool clear_stopped_installation();
    bool take_marks_off();
    bool write_registry(const std::string& year);
    std::string said_of(const rt::RuntimeError& e);
    bool mark_program_folder();
    bool mark_stays(const std::string& folder, int error);
    bool unread_stops(const rt::RuntimeError& e);
    bool choose_previous_year_program(const std::string& rok);
    bool new_database();
    bool existing_database();
    bool program_files();
    void create_bar(double total, const std::string& caption) {
        const AreaSize area = screen_.area_size();
        ui_.LICZNIK_CREATE(screen_.window(), area.h / 12, 3 * area.h / 10, area.w - 2 * (area.h / 12), total,
                           caption);
    }

    Session& s_;
    ui::Ui& ui_;
    InstallForm& screen_;
    const upgrade::CompanySteps& steps_;

    std::string prog_, db_;
    std::string year_;
    std::string previous_program_;
    bool new_database_ = false;
    bool zip_failed_ = false;
    int zip_code_ = 0;  // the host's error number that failed the ZIP copy
    // The two folders bear this run's marks from their first write until the installation stands
    // whole, under one name, so that a run that stops or is killed meanwhile leaves nothing that
    // refuses the next attempt: the new database's (sealed once a program relies on it) and the
    // program folder's (sealed once the installation is whole, and taken off last).
    const std::string run_ = random_letters(8);
    lib::Filling new_database_mark_{s_};
    lib::Filling program_mark_{s_};
    bool program_marked_ = false;
};

// Checks 6 and 7: a missing folder is made only when the user agrees to it.
bool Procedure::folder_made(const std::string& folder, bool program) {
    const FormField field = program ? FormField::Program : FormField::Database;
    const std::string bare = without_backslash(folder);
    if (s_.files->folder_exists(bare)) return true;
    // A folder the host will not let be looked at may well be there, with the office's files: it
    // is neither made nor taken, and the user is told what the host said.
    if (const int refused = s_.files->look_error()) {
        const rt::RuntimeError e = lib::refused_read(folder, refused, true);
        return refuse(field, pl("Błąd katalogu"_pl), e.description + ";" + folder + lib::host_code(e.osCode));
    }
    const std::string question =
        program ? pl("Katalog dla Programu nie istnieje!"_pl) : pl("Katalog dla Bazy Danych nie istnieje!"_pl);
    if (!yes(ui::AlarmKind::QuestionBulb, pl("Brak Katalogu"_pl), question, "Założyć"_pl)) return refuse(field);
    MAKEDIR(s_, bare);
    int error = s_.files->last_error();
    if (s_.files->folder_exists(bare)) return true;
    if (const int refused = s_.files->look_error()) error = refused;
    const std::string cannot = program ? pl("Nie jest możliwe założenie katalogu dla Programu;"_pl)
                                       : pl("Nie jest możliwe założenie katalogu Bazy Danych;"_pl);
    return refuse(field, pl("Błędna nazwa"_pl), cannot + screen_.text(field) + lib::host_code(error));
}

bool Procedure::run() {
    year_ = s_.roczek;
    if (!kit_complete(s_, ui_)) {
        screen_.set_enabled(true);
        screen_.focus_screen();
        return false;
    }
    const std::string prog_text = lib::alltrim(screen_.text(FormField::Program));
    const std::string db_text = lib::alltrim(screen_.text(FormField::Database));
    if (prog_text.empty())
        return refuse(FormField::Program, "Katalog Programu", pl("Katalog do instalacji Programu jest pusty!"_pl));
    if (db_text.empty())
        return refuse(FormField::Database, "Katalog bazy danych",
                      pl("Katalog do instalacji Bazy Danych jest pusty!"_pl));
    prog_ = with_backslash(prog_text);
    db_ = with_backslash(db_text);

    if (!ANALIZA_KAT(s_, ui_, prog_, "P")) return refuse(FormField::Program);
    if (!ANALIZA_KAT(s_, ui_, db_, "B")) return refuse(FormField::Database);
    // One folder however it is typed: "." and "..", case, another drive letter or a link to it.
    // Nor may either lie inside the other: the folder made for the inner one would leave the outer
    // one not empty, and every retry would be refused for it.
    // Where a folder the host would not let be looked at leads is not known: it is named.
    bool nested = false;
    try {
        nested = lib::folder_within(s_, prog_, db_) || lib::folder_within(s_, db_, prog_);
    } catch (const rt::RuntimeError& e) {
        return refuse_unread(e.filename == prog_ ? FormField::Program : FormField::Database, e);
    }
    if (nested)
        return refuse(FormField::Database, pl("Błędne katalogi"_pl),
                      pl("Katalogi do instalacji Bazy Danych;i programu muszą być rózne!"_pl));
    // "baza.dbf" keeps the database folder in a field of fixed width; a longer one would be cut
    // and the program would look for its database elsewhere.
    if (db_.size() > kPathWidth)
        return refuse(FormField::Database, "Katalog bazy danych",
                      pl("Ścieżka katalogu Bazy Danych jest zbyt długa;(może mieć najwyżej 60 znaków)!"_pl));
    if (!folder_made(prog_, true)) return false;
    if (!folder_made(db_, false)) return false;
    if (auto finished = finish_whole_installation()) return *finished;
    if (!clear_stopped_installation()) return false;
    bool empty_db = false;
    try {
        empty_db = folder_empty(s_, db_);
        if (!empty_db && !holds_database(s_, db_)) return refuse_database_folder();
        // A database without its customers' memo file is damaged or half copied: it is neither
        // adopted nor overwritten by a new database.
        if (!empty_db && !lib::file_there(s_, db_ + "str\\klient.fpt"))
            return refuse(FormField::Database, pl("Błąd katalogu"_pl),
                          pl("Baza danych w tym katalogu jest niekompletna;(brak pliku STR\\KLIENT.FPT)!"_pl));
    } catch (const rt::RuntimeError& e) {
        return refuse_unread(FormField::Database, e);
    }
    if (SA_BLEDY(s_, ui_, prog_, "P")) return refuse(FormField::Program);
    if (SA_BLEDY(s_, ui_, db_, "B")) return refuse(FormField::Database);

    if (empty_db ? !new_database() : !existing_database()) return false;
    if (!program_files()) return false;
    // The new database is whole and its program's files are in place. Before anything points at
    // it (its own record of the program, "baza.dbf", the registry, the shortcuts) its mark says
    // that a program relies on it: from here on no later run clears it, but with this program
    // folder while that is as this run left it, unfinished. A mark that cannot say so stops the
    // installation here, while what it made is still nobody's.
    if (!new_database_mark_.seal()) {
        const int error = errno;
        ui_.LICZNIK_DEL();
        return stop(pl("Błąd instalacji"_pl), failure_text({failed_entry(db_ + io::kOwnerFile, error)}));
    }
    // The database records the program installed onto it once the program's files are in place,
    // whether a database run took place or not: a database whose last update of a program folder
    // failed still records the older program, and the next upgrade would run that program's
    // folder steps again over the database's own templates. Never lowered. While another
    // workstation holds the record, the program folder takes the update's note that says every
    // step is done, by which its next upgrade records the version instead; any other refusal stops
    // the installation, naming the record.
    bool recorded = false;
    try {
        recorded = record_program_at_kit(s_, db_);
    } catch (const rt::RuntimeError& e) {
        ui_.LICZNIK_DEL();
        return stop(pl("Błąd instalacji"_pl), said_of(e));
    }

    Failed failed = recorded ? Failed{} : write_update_note_at_kit(s_, program_mark_, prog_);
    if (!failed) failed = write_database_path(s_, program_mark_, prog_, db_);
    if (!failed) failed = write_program_year(s_, program_mark_, prog_, year_);
    if (failed) {
        ui_.LICZNIK_DEL();
        return stop(pl("Błąd instalacji"_pl), failure_text({*failed}));
    }
    // Both folders stand whole. The program folder's mark says so before anything outside them is
    // written: a stop from here on leaves an installation the next attempt finishes (the registry
    // and the shortcuts, then the marks), never one it clears.
    if (!program_mark_.seal()) {
        const int error = errno;
        ui_.LICZNIK_DEL();
        return stop(pl("Błąd instalacji"_pl), failure_text({failed_entry(prog_ + io::kOwnerFile, error)}));
    }
    ui_.LICZNIK_DEL();
    if (!write_registry(year_)) return false;
    if (!take_marks_off()) return false;
    if (zip_failed_)
        ui_.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::MessageAlert, "Koniec instalacji",
                  pl("Program został zainstalowany, ale nie udało się zapisać;kopii instalacji w katalogu "_pl) +
                      db_ + "install\\" + lib::host_code(zip_code_) + "!");
    else
        ui_.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::Message, "Koniec instalacji",
                  pl("Instalacja programu zakończyła się powodzeniem."_pl));
    screen_.focus_screen();
    return true;
}

// A killed installation whose program folder's mark says that both folders stood whole, into the
// folders chosen now, is finished while the program folder is as the run left it: the registry
// entries and the shortcuts are written, then the database's mark goes and the program folder's
// last, so that a stop between leaves the mark that tells the next attempt to finish again.
// Nothing when the program folder bears no such mark, holds anything else, or its installation
// went onto another database: the checks then go on with the folder as it is.
std::optional<bool> Procedure::finish_whole_installation() {
    std::optional<lib::DeadFilling> killed;
    try {
        killed = lib::dead_filling(s_, prog_);
    } catch (const rt::RuntimeError& e) {
        return refuse_unread(FormField::Program, e);
    }
    if (!killed || !killed->sealed || !killed->as_made) return std::nullopt;
    const std::string& run = killed->run;
    const auto database = recorded_database(s_, prog_);
    bool same_database = false;
    try {
        same_database = database && lib::same_folder(s_, *database, db_);
    } catch (const rt::RuntimeError& e) {
        return refuse_unread(FormField::Database, e);
    }
    if (!same_database) return std::nullopt;
    const auto year = program_year(s_, prog_);
    if (!year) return std::nullopt;
    if (!write_registry(*year)) return false;
    for (const std::string& folder : {db_, prog_}) {
        try {
            if (!lib::finish_dead_filling(s_, folder, run)) return mark_stays(folder, s_.files->last_error());
        } catch (const rt::RuntimeError& e) {
            // A mark that cannot be read is not known to be gone: the next attempt finishes again.
            return unread_stops(e);
        }
    }
    ui_.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::Message, "Koniec instalacji",
              pl("Instalacja programu zakończyła się powodzeniem."_pl));
    screen_.focus_screen();
    return true;
}

// What a stopped installation left of its own is cleared, so that it does not stand in the way; false
// when a folder is refused. The database folder's only once the program folder is free: a database
// a killed run made is kept while its program stands. A killed run's program folder as the run left
// it, unfinished, goes, and that run's database with it, first: should this attempt stop in
// between, the folder still tells the next whose the database was. While that database cannot go
// (a file of the user's in it), the program folder stays too.
bool Procedure::clear_stopped_installation() {
    // The folder whose content is being told: one the host will not let be told is refused.
    FormField field = FormField::Program;
    try {
        clear_stopped_work(s_, prog_);
        if (const auto killed = lib::dead_filling(s_, prog_);
            killed && !killed->sealed && killed->as_made && !killed->run.empty()) {
            field = FormField::Database;
            clear_stopped_runs(s_, db_, killed->run);
            if (const auto database = lib::dead_filling(s_, db_); database && database->run == killed->run)
                return refuse_database_folder();
            field = FormField::Program;
        }
        clear_stopped_runs(s_, prog_);
        if (!folder_empty(s_, prog_)) return refuse_program_folder();
        field = FormField::Database;
        clear_stopped_runs(s_, db_);
    } catch (const rt::RuntimeError& e) {
        return refuse_unread(field, e);
    }
    return true;
}

// The installation stands whole: the database's mark goes, the program folder's last. A mark that
// stays stops the installation with everything in place, for the next attempt to finish.
bool Procedure::take_marks_off() {
    const bool database = new_database_mark_.complete();
    if (database && program_mark_.complete()) return true;
    const int error = errno;
    new_database_mark_.leave();
    program_mark_.leave();
    return mark_stays(database ? prog_ : db_, error);
}

// The registry entries and the shortcuts. A registry the host will not let be read takes none of
// them: the installation stops there with both folders whole and still marked as this run left
// them, for the next attempt to finish.
bool Procedure::write_registry(const std::string& year) {
    try {
        REJESTRY(s_, prog_, db_, year);
        return true;
    } catch (const rt::RuntimeError& e) {
        new_database_mark_.leave();
        program_mark_.leave();
        return stop(pl("Błąd instalacji"_pl), said_of(e));
    }
}

// An error that stops the installation as its message tells it: what failed, the host's error
// number, the file.
std::string Procedure::said_of(const rt::RuntimeError& e) {
    std::string text = (e.description.empty() ? std::string(e.what()) : e.description) + lib::host_code(e.osCode);
    if (!e.filename.empty()) text += ";" + lib::named_for_user(s_, e).filename;
    return text;
}

bool Procedure::mark_stays(const std::string& folder, int error) {
    return stop(pl("Błąd instalacji"_pl), pl("Nie można usunąć pliku "_pl) + folder + io::kOwnerFile +
                                              lib::host_code(error) + pl(";Instalacja przerwana!"_pl));
}

// A mark the host would not let be read (lib::refused_read) stops the installation as one that
// stays does, naming it.
bool Procedure::unread_stops(const rt::RuntimeError& e) {
    return stop(pl("Błąd instalacji"_pl),
                e.description + " " + e.filename + lib::host_code(e.osCode) + pl(";Instalacja przerwana!"_pl));
}

// The program folder bears the installation's mark from the first thing put into it. Refused when
// another installation got there first. A folder that stays empty could not be marked (a host that
// keeps no locks): the program is installed there without the mark.
bool Procedure::mark_program_folder() {
    if (program_marked_) return true;
    program_marked_ = true;
    std::optional<rt::RuntimeError> unread;
    try {
        if (program_mark_.begin(prog_, program_entries(s_, previous_program_), run_) || folder_empty(s_, prog_))
            return true;
    } catch (const rt::RuntimeError& e) {
        unread = e;
    }
    ui_.LICZNIK_DEL();
    new_database_mark_.undo();
    return unread ? refuse_unread(FormField::Program, *unread) : refuse_program_folder();
}

bool Procedure::new_database() {
    new_database_ = true;
    // Refused when another installation got there first. A folder that stays empty could not be
    // marked (a host that keeps no locks): the database is made there without the mark.
    try {
        if (!new_database_mark_.begin(db_, new_database_entries(s_), run_) && !folder_empty(s_, db_))
            return refuse_database_folder();
    } catch (const rt::RuntimeError& e) {
        return refuse_unread(FormField::Database, e);
    }
    create_bar(11, "Instalacja nowej bazy danych...");
    Failures failed;
    make_folders(s_, db_, {"install", "public", "str", "str\\xml", "str\\zest"}, failed);
    ui_.LICZNIK(1);
    copy_kit_files(s_, ".\\str\\", db_ + "str\\", "*.*", failed);
    ui_.LICZNIK(6);
    ui_.LICZNIK(1);
    copy_kit_files(s_, ".\\xml\\", db_ + "str\\xml\\", "*.*", failed);
    ui_.LICZNIK(1);
    copy_kit_files(s_, ".\\public\\", db_ + "public\\", "*.*", failed);
    ui_.LICZNIK(1);
    copy_kit_file(s_, ".\\wb.dbf", db_ + "wersja.dbf", failed);
    copy_kit_file(s_, ".\\str\\semafor.dbf", db_ + "semafor.dbf", failed);
    ui_.LICZNIK(1);
    if (!stop_on_failures(failed)) return false;
    zip_failed_ = !PAKUJ_DO_ZIPA(s_, ui_, db_, &zip_code_);
    return true;
}

// The following year's database: the user confirms and points at this year's installed program,
// whose settings the new program takes over.
bool Procedure::choose_previous_year_program(const std::string& rok) {
    if (!yes(ui::AlarmKind::QuestionBulb, "Uwaga!",
             pl("Instalujesz program na rok "_pl) + rok +
                 pl(". Potwierdź!;Jeżeli potwierdzisz musisz wskazać katalog z programem na rok "_pl) + s_.roczek + "!",
             "Potwierdzam"_pl))
        return refuse(FormField::Database);
    std::string start;
    for (;;) {
        const std::string chosen = ui_.VQXDIRSELECT(start, false);
        if (chosen.empty()) return refuse(FormField::Database);
        start = chosen;
        std::string problem;
        if (!s_.files->file_exists(chosen + "wersja.dbf") || !s_.files->file_exists(chosen + "qrv.exe")) {
            problem = pl("Wskazany katolog nie zawiera programu QRV!;Czy chcesz wybrać inny katalog?"_pl);
        } else if (auto year = program_year(s_, chosen); !year) {
            // A record that cannot be read names no program either.
            problem = pl("Wskazany katolog nie zawiera programu QRV!;Czy chcesz wybrać inny katalog?"_pl);
        } else if (*year != s_.roczek) {
            problem = pl("Wskazany katolog nie zawiera programu QRV na rok "_pl) + s_.roczek +
                      pl("!;Czy chcesz wybrać inny katalog?"_pl);
        } else {
            previous_program_ = chosen;
            return true;
        }
        if (!yes(ui::AlarmKind::QuestionAlert, pl("błąd!"_pl), problem, "Wybieram dalej"))
            return refuse(FormField::Database);
    }
}

bool Procedure::existing_database() {
    rt::RuntimeError why("");
    const auto record = read_database_record(s_, db_, &why);
    if (!record) {
        // What the host refused, when it did, is told with the file: it is no missing record.
        const std::string refused = why.osCode != 0 && why.osCode != ENOENT && !why.filename.empty()
                                        ? ";" + lib::named_for_user(s_, why).filename + lib::host_code(why.osCode)
                                        : std::string();
        return refuse(FormField::Database, pl("Błąd pliku!"_pl),
                      pl("Nie mogę otworzyć pliku *wersja.dbf* Instalacja przerwana!"_pl) + refused);
    }
    if (record->rok != s_.roczek) {
        if (record->rok.empty() || record->rok != next_year(s_.roczek))
            return refuse(FormField::Database, pl("Błąd"_pl),
                          pl("Instalacja programu do bazy na rok "_pl) + record->rok + pl(";jest niemożliwa!"_pl));
        if (!choose_previous_year_program(record->rok)) return false;
    }
    year_ = record->rok;

    // A list of companies the host will not let be read leaves the database's state unknown: the
    // installation stops there, before anything is written.
    bool behind = false;
    if (record->baza == s_.wersja_b && record->complete) {
        try {
            behind = upgrade::any_company_behind(s_, db_, record->baza);
        } catch (const rt::RuntimeError& e) {
            return stop(pl("Błąd instalacji"_pl), said_of(e));
        }
    }
    std::string result = "00";
    if (record->baza > s_.wersja_b) {
        result = pl("Istniejąca wersja bazy danych ("_pl) + record->baza + pl(") wymaga przynajmniej wersji "_pl) +
                 record->qrv + pl(" programu WinQrv.; Zainstaluj wyższą wersję programu"_pl);
    } else if (record->baza < s_.wersja_b || !record->complete || behind) {
        // The run works in the program folder's "temp\", which the installation's mark lists from
        // before it is made: a run killed between its making and its own mark, or after that mark
        // went, leaves an empty "temp\" that the next attempt clears with the installation's
        // filling, as it does any other it left unfinished.
        if (!mark_program_folder()) return false;
        std::unique_ptr<ui::ProgressWindow> progress;
        // Marked as this run's while it lasts, a killed run's is cleared by the next attempt
        // instead of standing in its way.
        lib::MKDIR(s_, prog_ + "temp");
        lib::mark_work_folder(s_, prog_ + "temp");
        try {
            result = upgrade::UPGRADE_NOWEJ_BAZY(s_, ui_, steps_, screen_.window(), prog_, db_, record->baza, progress);
        } catch (const rt::RuntimeError& e) {
            // The run has closed its tables; the installation stops with what it could not do.
            result = said_of(e);
        }
        if (result.size() == 2) zip_failed_ = !PAKUJ_DO_ZIPA(s_, ui_, db_, &zip_code_);
        ui_.LICZNIK_DEL();
        progress.reset();
        // The run made the program folder its work folder. It leaves it empty again, for the
        // program's files to be put there under the installation's own mark, or, when the
        // installation stops, as the checks found it for the next attempt.
        lib::drop_work_folder(s_, prog_ + "temp");
        // The run's mark, which the host would not let go, would stay in the installed program's
        // folder for good: the installation stops, for the next attempt to clear it. So does a
        // mark the host will not say is gone.
        const std::string temp_mark = prog_ + "temp\\" + io::kOwnerFile;
        int mark_error = 0;
        const bool there = s_.files->exists(temp_mark);
        const int unread = s_.files->look_error();
        if (there && !s_.files->erase(temp_mark)) mark_error = s_.files->last_error();
        if (result != "00" || mark_error != 0 || unread != 0) {
            program_mark_.undo();
            program_marked_ = false;
        }
        if (result == "00" && unread != 0) return unread_stops(lib::refused_read(temp_mark, unread));
        if (result == "00" && mark_error != 0) return mark_stays(prog_ + "temp\\", mark_error);
    }
    if (result == "00") return true;
    if (result.substr(0, 2) == "01")
        return stop(pl("Ostrzeżenie!"_pl), pl("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl));
    return stop(pl("Błąd instalacji"_pl), result);
}

bool Procedure::program_files() {
    if (!mark_program_folder()) return false;
    const std::string caption = pl("Kopiowanie plików programu..."_pl);
    if (new_database_)
        ui_.LICZNIK_NEW(42, caption);
    else
        create_bar(42, caption);
    Failures failed;
    for (const char* sub : program_subfolders()) make_kit_folder(s_, prog_ + sub, failed);
    ui_.LICZNIK(1);
    if (!previous_program_.empty())
        copy_kit_files(s_, previous_program_ + "setings\\", prog_ + "setings\\", "*.*", failed);
    copy_kit_files(s_, ".\\czytaj.to\\", prog_ + "czytaj.to\\", "*.*", failed);
    ui_.LICZNIK(1);
    copy_kit_files(s_, ".\\varnmon\\", prog_ + "varnmon\\", "*.*", failed);
    ui_.LICZNIK(1);
    copy_kit_files(s_, ".\\mask\\", prog_ + "mask\\", "*.*", failed);
    copy_kit_files(s_, ".\\w001\\", prog_ + "dek\\", "*.*", failed);
    copy_kit_files(s_, ".\\txt\\", prog_ + "txt\\", "*.*", failed);
    ui_.LICZNIK(1);
    copy_kit_files(s_, ".\\", prog_, "*.dll", failed);
    copy_kit_files(s_, ".\\", prog_, "*.exe", failed);
    ui_.LICZNIK(80);
    copy_kit_file(s_, ".\\wk.dbf", prog_ + "wersja.dbf", failed);
    copy_kit_tree(s_, ".\\ksef\\", prog_, failed);
    ui_.LICZNIK(28);
    return stop_on_failures(failed);
}

}  // namespace

void INSTALUJ_PIERWSZA(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec,
                       const upgrade::CompanySteps& steps) {
    koniec = false;
    koniec = Procedure(s, ui, screen, steps).run();
}

void INSTALUJ_PIERWSZA(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec) {
    INSTALUJ_PIERWSZA(s, ui, screen, koniec, steps::company_steps());
}

}  // namespace qrv::installer
