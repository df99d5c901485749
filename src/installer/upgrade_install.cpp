#include "installer/upgrade_install.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/duration.h"
#include "installer/folder_checks.h"
#include "installer/kit_check.h"
#include "installer/program_update.h"
#include "installer/registry_entries.h"
#include "installer/zip_copy.h"
#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "steps/steps.h"
#include "upgrade/companies_behind.h"
#include "upgrade/upgrade_run.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

constexpr const char* kSender = "qrv.ksef.exe";
constexpr const char* kMinimumVersion = "25.01.050";

// The e-invoice sender of the installed program. Whether it is at work shows only in whether its
// file can be deleted, so the test deletes it; a copy is kept aside first, so that the program
// keeps its sender whenever the upgrade does not go through to the program folder. The copy lies
// in a folder of our own inside the program folder, where nothing of the update reaches it; should
// the run be stopped, whoever clears that folder puts the copy back first.
class SenderAside {
public:
    SenderAside(Session& s, std::string prog) : s_(s), prog_(std::move(prog)) {}
    SenderAside(const SenderAside&) = delete;
    SenderAside& operator=(const SenderAside&) = delete;
    ~SenderAside() { settle(); }

    // True when the sender is no longer in its place (or never was): six deletions, five pauses
    // of a second between them, while the host refuses them as for a file in use (fs::is_held),
    // the sign that the sender is at work. A sender whose copy cannot be made is not touched;
    // refused() then tells what the host refused, as it does a look at the sender the host
    // refuses, which tells neither that it is gone nor that it is at work, and a deletion the host
    // refuses otherwise (the disk's refusal, which no wait mends), at once.
    bool move_aside() {
        try {
            return try_move_aside();
        } catch (const rt::RuntimeError& e) {
            refused_ = e;
            return false;
        }
    }

    // Called when the upgrade is over, whichever way. When the program folder has its sender again
    // (the kit brought its own) the copy goes; otherwise the copy returns to its place, and should
    // it not get there, it stays where it lies rather than be lost. A look at the sender's place
    // that the host refuses tells nothing, and the copy could replace the kit's new sender: it
    // stays where it lies too, for the run that clears the folder to put back only where no sender is.
    void settle() {
        if (aside_.empty()) return;
        const std::string file = prog_ + kSender;
        const bool there = s_.files->file_exists(file);
        if (!there && s_.files->look_error() != 0) return aside_.clear();
        const bool in_place =
            there || s_.files->rename(aside_ + kSender, file) || lib::FCOPY(s_, aside_ + kSender, file);
        if (in_place)
            drop();
        else
            aside_.clear();
    }

    // What the host refused when the sender could not be told gone: the copy kept aside, or a look.
    const std::optional<rt::RuntimeError>& refused() const { return refused_; }

private:
    // move_aside, raising on a look the host refuses; the copy set aside then stays for settle().
    bool try_move_aside() {
        // A sender a stopped run set aside is back in its place before it is looked for.
        lib::drop_dead_work_folders(s_, prog_);
        const std::string file = prog_ + kSender;
        if (!lib::file_there(s_, file)) return true;
        aside_ = lib::make_aside_folder(s_, prog_);
        if (aside_.empty()) {
            refused_.emplace(std::string("Nie można utworzyć katalogu roboczego"_pl), rt::kGenCreate, prog_, "MKDIR",
                             errno);
            return false;
        }
        if (!lib::FCOPY(s_, file, aside_ + kSender)) {
            refused_.emplace(std::string("Nie można skopiować pliku"_pl), rt::kGenCreate, aside_ + kSender, "FCOPY", errno);
            drop();
            return false;
        }
        bool gone = deleted(file);
        for (int round = 0; round < 5 && !gone; ++round) {
            deleted(file);
            s_.pauser->sleep_hundredths(100);
            gone = !lib::file_there(s_, file);
        }
        if (!gone) drop();
        return gone;
    }

    // DEL_FILE of the sender, raising on a refusal that is no hold: the file and the host's code.
    // (A deletion refused without a code, the file back in its place, is taken for the sender's
    // work as well.)
    bool deleted(const std::string& file) {
        if (lib::DEL_FILE(s_, file)) return true;
        if (const int look = s_.files->look_error()) throw lib::refused_read(file, look);
        const int refused = s_.files->last_error();
        if (refused != 0 && !fs::is_held(refused))
            throw rt::RuntimeError(std::string("Nie można usunąć pliku"_pl), rt::kGenWrite, file, "DEL_FILE", refused);
        return false;
    }

    void drop() {
        lib::drop_work_folder(s_, aside_);
        aside_.clear();
    }

    Session& s_;
    std::string prog_;
    std::string aside_;  // the folder holding the copy; "" when there is none
    std::optional<rt::RuntimeError> refused_;
};

// The first record's character fields of a version table, right-trimmed; nothing when the table
// cannot be opened or does not hold such fields, which the caller reports as a table it could not
// open, with *refused: the host's refusal of its open or read, 0 when there was none (the table is
// not there, is damaged, or is no version table).
std::optional<std::vector<std::string>> read_fields(Session& s, const std::string& folder, const char* file,
                                                    const char* alias, std::initializer_list<const char*> fields,
                                                    int* refused) {
    *refused = 0;
    try {
        rt::RuntimeError why("");
        lib::AliasCloser close(s, {alias});
        if (!lib::S_OTWORZ(s, folder, file, alias, {}, &why)) {
            if (!fs::is_absence(why.osCode)) *refused = why.osCode;
            return std::nullopt;
        }
        table::WorkArea& area = lib::area_of(s, alias);
        area.go_top();
        std::vector<std::string> out;
        for (const char* f : fields) {
            const rt::Value v = area.value(f);
            if (!v.is_char()) return std::nullopt;
            out.push_back(lib::rtrim(v.str()));
        }
        return out;
    } catch (const rt::RuntimeError& e) {
        if (!fs::is_absence(e.osCode)) *refused = e.osCode;
        return std::nullopt;
    }
}

// "Nie można otworzyć pliku;" and the file, with the host's code when the host refused it.
std::string cannot_open(const std::string& file, int refused) {
    return std::string("Nie można otworzyć pliku;"_pl) + file + lib::host_code(refused);
}

std::string with_backslash(std::string folder) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

// A moment on the clock with its day, so that a run past midnight still measures forwards.
struct Moment {
    rt::Date day;
    double seconds = 0;
};

Moment now(Session& s) {
    Moment m;
    m.day = s.clock->today();
    m.seconds = s.clock->seconds();
    return m;
}

double seconds_since(Session& s, const Moment& start) {
    const Moment end = now(s);
    double d = static_cast<double>(end.day - start.day) * 86400 + end.seconds - start.seconds;
    // The day was read just before midnight and the time just after it.
    if (d < 0) d += 86400;
    return d;
}

// The error's cause with the host's error number when the host refused something, so that the
// office can tell a full disk from a denied write; then the file.
std::string error_text(const rt::RuntimeError& e) {
    std::string t = std::string("Instalacja przerwana przez błąd:;"_pl) + e.description;
    t += lib::host_code(e.osCode);
    if (!e.filename.empty()) t += ";" + e.filename;
    return t;
}

}  // namespace

std::string failure_text(const ProgramUpdate& update, bool zip_ok, const std::string& zip_name, int zip_code) {
    if (update.ok() && zip_ok) return {};
    std::string t = std::string("Instalacja nie została zakończona poprawnie."_pl);
    if (!update.ok()) {
        constexpr std::size_t kShown = 5;
        bool under_heading = false;
        for (std::size_t i = 0; i < update.failed.size() && i < kShown; ++i) {
            const Failure& f = update.failed[i];
            if (f.copy() && !under_heading) t += std::string(";Nie udało się skopiować do katalogu programu:"_pl);
            under_heading = f.copy();
            t += ";" + failed_entry(f);
        }
        if (update.failed.size() > kShown)
            t += std::string(";oraz "_pl) + std::to_string(update.failed.size() - kShown) +
                 std::string(" innych plików"_pl);
    }
    if (!zip_ok) t += std::string(";Nie udało się zapisać kopii instalacji;"_pl) + zip_name + lib::host_code(zip_code);
    t += std::string(";Usuń przyczynę i uruchom aktualizację jeszcze raz."_pl);
    return t;
}

void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec) {
    INSTALUJ(s, ui, screen, koniec, steps::company_steps());
}

void INSTALUJ(Session& s, ui::Ui& ui, InstallForm& screen, bool& koniec, const upgrade::CompanySteps& steps) {
    koniec = false;
    const ui::AlarmWhere app = ui::AlarmWhere::app();
    auto back_to_field = [&] {
        screen.set_enabled(true);
        screen.focus(FormField::Program);
    };
    auto refuse = [&](const std::string& title, const std::string& text, std::optional<double> timeout = {}) {
        ui.ALARM(app, ui::AlarmKind::MessageAlert, title, text, timeout);
        back_to_field();
    };

    if (!kit_complete(s, ui)) {
        screen.set_enabled(true);
        return screen.focus_screen();
    }
    // Folders stay in the screen's code page: the file layer takes them so, and the messages that
    // show them are drawn in it.
    std::string prog = lib::alltrim(screen.text(FormField::Program));
    if (prog.empty()) return refuse("Katalog Programu", std::string("Nie wprowadzono katalogu, z bieżącą wersją QRV"_pl));
    prog = with_backslash(prog);
    // A folder whose update a stopped run began may have lost its libraries; it is finished below.
    // A look the host refuses tells neither that nor whether the program is there: it is named.
    try {
        const bool resumed = update_begun(s, prog);
        for (const char* f : {"ot4xb.dll", "baza.dbf", "wersja.dbf"})
            if (!lib::file_there(s, prog + f) && !(resumed && std::string_view(f) == "ot4xb.dll"))
                return refuse(std::string("Błąd katalogu"_pl),
                              std::string("Wskazany katalog z bieżącym Programem nie zawiera;Programu QRV w wersji Windows"_pl));
    } catch (const rt::RuntimeError& e) {
        return refuse(std::string("Błąd instalacji"_pl), error_text(e));
    }

    int refused = 0;
    const auto program = read_fields(s, prog, "wersja.dbf", "wer", {"qrv", "rok"}, &refused);
    if (!program) return refuse("Katalog Programu", cannot_open(prog + "wersja.dbf", refused));
    const std::string& installed = (*program)[0];
    if ((*program)[1] != s.roczek)
        return refuse(std::string("Błąd"_pl), std::string("Wskazany program obowiązuje w roku "_pl) + (*program)[1]);
    if (installed > s.wersja_p)
        return refuse(std::string("Błędna wersja"_pl),
                      std::string("Instalowana wersja QRV jest niższa od wersji istniejącej.;Bieżąca wersja="_pl) +
                          installed);
    if (installed < kMinimumVersion)
        return refuse(std::string("Błędna wersja"_pl),
                      std::string("Minimalna wersja QRV dla której można wykonać upgrade;wynosi dla roku "_pl) +
                          s.roczek + " " + kMinimumVersion);

    const auto path = read_fields(s, prog, "baza.dbf", "baza", {"path"}, &refused);
    if (!path) return refuse("Katalog Programu", cannot_open(prog + "baza.dbf", refused));
    std::string db = lib::alltrim((*path)[0]);
    if (db.empty())
        return refuse("Katalog Bazy danych",
                      std::string("Katalog z bazą danych jest pusty;Uruchom QRV i wskaż poprawny katalog z bazą"_pl));
    db = with_backslash(db);
    // A database recorded as the program folder itself, however it is spelt, would have its version
    // record taken for the program's.
    // Where a folder the host would not let be looked at leads is not known: it is named.
    bool one_folder = false;
    try {
        one_folder = lib::same_folder(s, prog, db);
    } catch (const rt::RuntimeError& e) {
        return refuse(std::string("Błąd instalacji"_pl), error_text(e));
    }
    if (one_folder)
        return refuse(std::string("Błędne katalogi"_pl),
                      std::string("Katalogi do instalacji Bazy Danych;i programu muszą być rózne!"_pl));

    const auto database = read_fields(s, db, "wersja.dbf", "wer", {"baza", "qrv", "ok", "rok"}, &refused);
    if (!database) return refuse(std::string("Błąd bazy"_pl), cannot_open(db + "wersja.dbf", refused));
    const std::string& db_version = (*database)[0];
    const std::string& db_program = (*database)[1];
    const bool complete = (*database)[2] == "T";
    if ((*database)[3] != s.roczek)
        return refuse(std::string("Błąd"_pl),
                      std::string("Baza wskazanego programu obowiązuje w roku "_pl) + (*database)[3]);

    SenderAside sender(s, prog);
    if (!sender.move_aside()) {
        // The host refused the copy kept while the sender is away, a look at the sender or its
        // deletion otherwise than for a file in use: that says nothing of the sender at work.
        if (sender.refused()) return refuse(std::string("Błąd instalacji"_pl), error_text(*sender.refused()));
        return refuse(std::string("Błąd"_pl),
                      std::string("Aktualnie zainstalowany program Qrv pobiera lub wysyła;faktury do/z KSeF. Poczekaj 2 "
                                  "minuty lub spróbuj za chwilę,;wykonaj restart komputera."_pl),
                      200);
    }

    if (!POKAZ_CZAS(s, ui, db, db_program)) return back_to_field();
    const Moment start = now(s);

    if (db_version > s.wersja_b)
        return refuse(std::string("Błąd bazy"_pl),
                      std::string("Bieżąca wersja Bazy jest większa od wymaganej przez program;Zainstaluj nowszą "
                                  "wersję programu!;minimum "_pl) +
                          db_program);

    std::unique_ptr<ui::ProgressWindow> window;
    auto close_progress = [&] {
        ui.LICZNIK_DEL();
        window.reset();
    };
    auto back_to_screen = [&] {
        close_progress();
        screen.set_enabled(true);
        screen.focus_screen();
    };
    auto store_duration = [&] {
        ZAPISZ_PREDKOSC(s, seconds_since(s, start), db);
        s.klasa_czasu = 1;
    };
    const std::string zip_name = db + "install\\" + s.wersja_p + ".zip";

    // A run-time error nobody else traps ends the upgrade here with its description, not the run;
    // the sender goes back to its place unless the program folder was already updated.
    try {
        std::string result;
        // A complete database may still hold a company its runs never reached (its folder was away,
        // or it came from an older backup since); only then does it take the database run again.
        if (db_version == s.wersja_b && complete && !upgrade::any_company_behind(s, db, db_version)) {
            result = "00";
        } else {
            if (SA_BLEDY(s, ui, db, "B")) return back_to_field();
            result = upgrade::UPGRADE_NOWEJ_BAZY(s, ui, steps, screen.window(), prog, db, db_version, window);
        }

        if (result == "00") {
            if (SA_BLEDY(s, ui, prog, "P")) return back_to_screen();
            REJESTRY(s, prog, db, s.roczek);
            const ProgramUpdate update = WIN2WIN(s, ui, screen.window(), prog, db, window, db_program);
            sender.settle();
            int zip_code = 0;
            const bool zip_ok = PAKUJ_DO_ZIPA(s, ui, db, &zip_code);
            close_progress();
            store_duration();
            koniec = update.ok();
            const std::string failure = failure_text(update, zip_ok, zip_name, zip_code);
            if (failure.empty())
                ui.ALARM(app, ui::AlarmKind::Message, "Powodzenie!",
                         std::string("Instalacja zakończona powodzeniem."_pl));
            else
                ui.ALARM(app, ui::AlarmKind::MessageAlert, std::string("Błąd instalacji"_pl), failure);
            screen.set_enabled(true);
            if (!koniec) screen.focus_screen();
            return;
        }

        if (result.rfind("01", 0) == 0) {
            if (SA_BLEDY(s, ui, prog, "P")) return back_to_screen();
            int zip_code = 0;
            const bool zip_ok = PAKUJ_DO_ZIPA(s, ui, db, &zip_code);
            const ProgramUpdate update = WIN2WIN(s, ui, screen.window(), prog, db, window, db_program);
            sender.settle();
            REJESTRY(s, prog, db, s.roczek);
            ui.ALARM(app, ui::AlarmKind::MessageAlert, std::string("Ostrzeżenie!"_pl),
                     std::string("Część firm nie została zainstalowana.;Zobacz raport z instalacji"_pl));
            const std::string failure = failure_text(update, zip_ok, zip_name, zip_code);
            if (!failure.empty()) ui.ALARM(app, ui::AlarmKind::MessageAlert, std::string("Błąd instalacji"_pl), failure);
            back_to_screen();
            store_duration();
            koniec = update.ok();
            return;
        }

        ui.ALARM(app, ui::AlarmKind::MessageAlert, std::string("Błąd instalacji"_pl), result);
    } catch (const rt::RuntimeError& e) {
        const std::string shown = error_text(lib::named_for_user(s, e));
        ui.ALARM(app, ui::AlarmKind::MessageAlert, std::string("Błąd instalacji"_pl), shown);
    }
    back_to_screen();
}

}  // namespace qrv::installer
