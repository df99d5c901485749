#include "upgrade/upgrade_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/registry/workstation.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/rates.h"
#include "lib/values/texts.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/table/structure.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "platform/text/plain.h"
#include "upgrade/companies_behind.h"
#include "upgrade/err_pis.h"
#include "upgrade/make_winfir.h"
#include "upgrade/shared_indexes.h"
#include "upgrade/shared_steps.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;

constexpr std::string_view kCrLf = "\r\n";

// Every work area the run opened is closed when it returns, whichever way: that is what releases
// the semaphore.
struct CloseEverything {
    Session& s;
    ~CloseEverything() {
        for (const std::string& alias : s.workspace.aliases()) {
            try {
                lib::ZAMKNIJ(s, alias);
            } catch (const std::exception&) {
                // Already on the way out with an error of its own; the other tables still close.
            }
        }
    }
};

std::string count_text(long n) { return std::to_string(n); }

// The error's description, followed by its file unless the description names it already, and by
// the host's error number when the host refused something: the engine words a full disk as it
// words any failed write.
std::string naming_the_file(const rt::RuntimeError& e) {
    std::string t = e.filename.empty() || e.description.find(e.filename) != std::string::npos
                        ? e.description
                        : lib::alltrim(e.description + " " + e.filename);
    return t + lib::host_code(e.osCode);
}

// What the run did with the reference tables: what it could not do, each a line naming the file and
// why, and the office's own tables it replaced with the kit's, each an entry of the report.
struct ReferenceTables {
    std::vector<std::string> failed;
    std::vector<std::string> replaced;
};

// A table as a reader of the run finds it: not there, damaged, without a record (deleted ones
// hidden, as every reader of the run hides them) or holding one; `why` tells the damage, `fields`
// the fields of one that opened, `rated` those of the fields asked about that hold a rate in one of
// its records at least. A look, open or read the host refuses raises, naming the file and the
// host's code.
struct TableFound {
    enum class Kind { absent, damaged, empty, holding } kind;
    std::string why;
    std::vector<table::FieldDef> fields;
    std::vector<std::string> rated;
};

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `rates_of` picks the fields whose rates are looked for (none when it is not given): one pass over
// the records at most, ending as soon as each of them has shown a rate. A rate is what step 007
// converts at (lib::rate_in_record): 0 or blank is none.
TableFound look_into(Session& s, const std::string& folder, const std::string& name,
                     const std::function<bool(const table::FieldDef&)>& rates_of = {}) {
    if (!lib::file_there(s, folder + name)) return {TableFound::Kind::absent, {}, {}, {}};
    lib::DeletedSetting hide_deleted(s, true);
    lib::AliasCloser close(s, {"ref"});
    rt::RuntimeError why("");
    if (lib::open_read_only(s, folder, name, "ref", &why)) {
        table::WorkArea& ref = lib::area_of(s, "ref");
        TableFound found{ref.eof() ? TableFound::Kind::empty : TableFound::Kind::holding, {}, {}, {}};
        std::vector<std::string> asked;
        for (int pos = 1; pos <= ref.field_count(); ++pos) {
            found.fields.push_back(ref.field(pos));
            if (rates_of && rates_of(ref.field(pos))) asked.push_back(ref.field(pos).name);
        }
        for (; !ref.eof() && found.rated.size() < asked.size(); ref.skip())
            for (const std::string& field : asked)
                if (!has(found.rated, field) && lib::rate_in_record(ref, field)) found.rated.push_back(field);
        return found;
    }
    if (lib::found_damaged(why)) return {TableFound::Kind::damaged, why.description, {}, {}};
    if (lib::table_not_there(why)) return {TableFound::Kind::absent, {}, {}, {}};
    throw why;
}

// The names of a list of fields, as the causes of a replacement give them: "USD, GBP".
std::string names_of(const std::vector<std::string>& fields) {
    std::string names;
    for (const std::string& field : fields) names += (names.empty() ? "" : ", ") + field;
    return names;
}

// The fields of the kit's table that the office's lacks, as the cause of its replacement
// ("Tabela nie zawiera pola USD"; several: "Tabela nie zawiera pól USD, GBP"); "" when it lacks none.
// A field of the office's own that the kit's table has not is no lack.
std::string lacking_fields(const TableFound& office, const TableFound& kit) {
    std::vector<std::string> lacking;
    for (const table::FieldDef& field : kit.fields)
        if (std::none_of(office.fields.begin(), office.fields.end(),
                         [&](const table::FieldDef& f) { return f.name == field.name; }))
            lacking.push_back(field.name);
    if (lacking.empty()) return {};
    return std::string(lacking.size() == 1 ? "Tabela nie zawiera pola "_pl : "Tabela nie zawiera pól "_pl) +
           names_of(lacking);
}

// The currencies of the rates table: its numeric fields (the date is none).
bool currency(const table::FieldDef& f) { return f.type == 'N' || f.type == 'F'; }

// Why the office's own copy of a reference table cannot be kept: nullopt when it can, "" when it
// is not there, else what is wrong with it. A table is kept when it opens whole, has every field
// the kit's table has and holds a record: step 007 converts foreign amounts with the rates it
// finds, and a rates table without one, or without the field of a currency, would have it keep
// rate 1 and stamp the company for good. So would a field of a currency without a rate in any
// record (0 or blank in each), when the kit's field holds one. An empty table, or a currency
// without a rate, is kept only where the kit's holds none either, so there is nothing better to
// take its place. A file that is no table is kept when it is there. A refused look, open or read
// raises (look_into), of the office's table or of the kit's: the office's table may well be whole,
// and is never overwritten on a guess.
std::optional<std::string> unfit_to_keep(Session& s, const std::string& str, const std::string& name) {
    if (!name.ends_with(".dbf")) return lib::file_there(s, str + name) ? std::nullopt : std::optional<std::string>("");
    // Only the rates table is read by a company step, which converts at its rates.
    const bool rates = name == "euro.dbf";
    const TableFound office = look_into(s, str, name, rates ? currency : nullptr);
    switch (office.kind) {
    case TableFound::Kind::absent:
        return "";
    case TableFound::Kind::damaged:
        return office.why;
    case TableFound::Kind::holding:
    case TableFound::Kind::empty:
        break;
    }
    // A kit's table that is not there or is damaged has nothing better to give. Its rates are looked
    // for only in the currencies the office's table holds none of.
    const TableFound kit = look_into(s, ".\\str\\", name, [&](const table::FieldDef& f) {
        return rates && currency(f) && !has(office.rated, f.name);
    });
    if (const std::string lacking = lacking_fields(office, kit); !lacking.empty()) return lacking;
    if (office.kind == TableFound::Kind::empty) {
        if (kit.kind != TableFound::Kind::holding) return std::nullopt;
        return std::string("Tabela nie zawiera żadnego rekordu"_pl);
    }
    if (kit.rated.empty()) return std::nullopt;
    // kit.rated holds only currencies without a rate in the office's table, in the kit's order.
    return std::string(kit.rated.size() == 1 ? "Pole "_pl : "Pola "_pl) + names_of(kit.rated) +
           std::string(kit.rated.size() == 1 ? " nie zawiera żadnego kursu"_pl : " nie zawierają żadnego kursu"_pl);
}

// The reference tables the kit brings into the database's "str\": rates, tax and contribution
// tables. Of them only the rates table is read by a company step (step 007 converts foreign amounts
// through an index built from it), so only its copy, and the removal of its old index, end the run
// before any company when they fail: the error is raised. The others are read by the accounting
// program alone; a copy of one that fails is kept in `done` as a line naming the file and the
// host's error number, and the run goes on without moving the version record, so the next run
// copies it again. A run from below the kit's version copies them all; at the kit's version they
// are the office's, which may hold rates and rows added since, and only one that cannot serve
// (unfit_to_keep: not there, damaged, lacking a field of the kit's, empty where the kit's is not, or
// a rates table with a currency without a rate where the kit's has one) is copied; one that was
// there is named in the report.
void copy_reference_tables(Session& s, const std::string& cDbDir, bool only_missing, ReferenceTables& done) {
    const std::string str = cDbDir + "str\\";
    auto reported = [&](const auto& work) {
        try {
            work();
        } catch (const rt::RuntimeError& e) {
            done.failed.push_back(naming_the_file(lib::named_for_user(s, e)));
        }
    };
    auto bring = [&](const std::string& name) {
        std::optional<std::string> unfit = "";
        if (only_missing) unfit = unfit_to_keep(s, str, name);
        if (!unfit) return;
        if (copy_from_kit(s, name, str) && !unfit->empty())
            done.replaced.push_back(std::string("Tabela wspólna: "_pl) + str + name +
                                    std::string(" zastąpiona tabelą z instalacji:;"_pl) + *unfit + ";");
    };
    for (const char* name : {"wersja.dbf", "wersje.dbf", "euro.dbf", "ebc_euro.dbf", "speed.dbf", "pity.dbf",
                             "pl_min.dbf", "min_zus.dbf", "pl_ulga.dbf", "st_ref.dbf", "fix_cfg.xml", "p_wolne.dbf"}) {
        if (std::string_view(name) == "euro.dbf")
            bring(name);
        else
            reported([&] { bring(name); });
    }
    delete_from_database(s, str + "euro.cdx");
    reported([&] { delete_from_database(s, str + "ebc_euro.cdx"); });
    reported([&] { bring("rcx.acc"); });
}

// The kit's schemas and code lists, which the accounting program reads from "str\\xml\\" (no step
// does), under their lower-case names. A copy that fails, or a kit folder the host will not let be
// listed (which is no empty one), is reported as a reference table's is, the version record kept
// below the kit's, so that the next run copies them again.
void copy_kit_schemas(Session& s, const std::string& to, std::vector<std::string>& failed) {
    std::vector<fs::DirEntry> schemas;
    try {
        schemas = lib::listing(s, ".\\xml\\*.*");
    } catch (const rt::RuntimeError& e) {
        failed.push_back(naming_the_file(e));
        return;
    }
    for (const auto& e : schemas) {
        const std::string destination = to + text::lower852(e.name);
        if (std::string refused; !lib::FCOPY(s, ".\\xml\\" + e.name, destination, &refused))
            failed.push_back(std::string("Nie można skopiować pliku "_pl) + (refused.empty() ? destination : refused) +
                             lib::host_code(errno));
    }
}

// Opens the database's version record shared, locks it and sets `ok`. The record is written out
// before it is closed, since a close keeps a failed write to itself: a write the host refuses ends
// the run with its error.
//
// A record the host will not let be opened, read or locked is not marked: the run ends there with
// that error, before any company, rather than go on with the record still saying "T" (a stop
// would then leave it so, with companies behind). Only a lock another workstation keeps through
// every attempt is passed over, as it always was, the mark written all the same.
void mark_version_record(Session& s, const std::string& cDbDir, const char* ok) {
    lib::AliasCloser close(s, {"wer"});
    rt::RuntimeError why("");
    if (!lib::S_OTWORZ(s, cDbDir, "wersja.dbf", "wer", {}, &why)) throw why;
    if (!lib::REK_LOCK(s) && !io::held_by_another_open(errno))
        throw rt::RuntimeError(std::string("Nie można zablokować rekordu"_pl), rt::kGenLock, cDbDir + "wersja.dbf", "REK_LOCK",
                               errno);
    table::WorkArea& wer = lib::area_of(s, "wer");
    wer.put("ok", rt::Value(ok));
    wer.commit();
}

// The program version the database's version record holds now; nothing when it holds none. A
// record the host will not let be read raises that error: taken for none, the kit's program
// version would stand in the record, and the program-folder steps never run again.
std::optional<rt::Value> recorded_program_version(Session& s, const std::string& cDbDir) {
    lib::AliasCloser close(s, {"wer"});
    rt::RuntimeError why("");
    if (!lib::S_OTWORZ(s, cDbDir, "wersja.dbf", "wer", {}, &why)) {
        if (lib::table_not_there(why)) return std::nullopt;
        throw why;
    }
    table::WorkArea& wer = lib::area_of(s, "wer");
    wer.go_top();
    if (wer.eof()) return std::nullopt;
    rt::Value qrv = wer.value("qrv");
    if (!qrv.is_char()) return std::nullopt;
    return qrv;
}

// The kit's "wb.dbf" takes the place of the database's version record, with `ok` set as given.
// It is made whole beside the record and renamed over it, so a stop at any moment leaves either
// the old record or the new one. The program version stays the one recorded: it chooses the
// program-folder steps, and only the program-folder update, once it has brought a program folder
// to the kit, may say so; taken from the kit here, a retry after a failed or stopped update
// would find nothing left to do. False when the kit's record holds no record; a copy, open, write or
// rename that the host refuses raises that error, naming the file, and the record in place stays
// as it was.
bool install_kit_version_record(Session& s, const std::string& cDbDir, const char* ok) {
    const auto program_version = recorded_program_version(s, cDbDir);
    const std::string staged = cDbDir + "awersja.dbf";
    // A kit record the host will not let be read is named, not the copy it was to make.
    if (std::string failed; !lib::FCOPY(s, ".\\wb.dbf", staged, &failed))
        throw rt::RuntimeError(std::string("Nie można skopiować pliku"_pl), rt::kGenCreate,
                               failed.empty() ? staged : failed, "FCOPY", errno);
    {
        lib::AliasCloser close(s, {"awer"});
        rt::RuntimeError why("");
        if (!lib::OTWORZ(s, cDbDir, "awersja.dbf", "awer", {}, &why)) throw why;
        table::WorkArea& a = lib::area_of(s, "awer");
        a.go_top();
        if (a.eof()) return false;
        a.put("ok", rt::Value(ok));
        if (program_version) a.put("qrv", *program_version);
        // Out before the rename: the close would keep a failed write to itself, and the kit's own
        // record would take the place of this one.
        a.commit();
    }
    if (lib::replace_file(s, staged, cDbDir + "wersja.dbf")) return true;
    throw rt::RuntimeError(std::string("Nie można zapisać pliku"_pl), rt::kGenWrite, cDbDir + "wersja.dbf",
                           "install_kit_version_record", errno);
}

// The report's entry for a failure of the shared work, followed by what is said of it.
std::string shared_work_entry(const std::string& said) {
    return std::string("Tabele wspólne: Błąd podczas instalacji:;"_pl) + said;
}

std::string report_text(Session& s, const std::vector<std::string>& failures) {
    const double secs = s.clock->seconds();
    const int minutes = static_cast<int>(std::floor(secs / 60));
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", (minutes / 60) % 24, minutes % 60);
    std::string out = "(" + s.settings.date_format.format(s.clock->today()) + "/" + hhmm + ")" +
                      "  Raport z instalacji wersji: " + s.wersja_p;
    out += kCrLf;
    out += std::string(48, '-');
    for (const std::string& entry : failures) {
        out += kCrLf;
        for (char c : entry) {
            if (c == ';')
                out += kCrLf;
            else
                out += c;
        }
    }
    return text::cp852_to_cp1250(out);
}

}  // namespace

std::string msg_other_users() {
    return std::string("W programie QRV pracują inni użytkownicy.;Kontynuacja instalacji jest niemożliwa!"_pl);
}
std::string msg_unreadable(const rt::RuntimeError& e) {
    return std::string("Nie można otworzyć pliku;"_pl) + e.filename + ";" + e.description + lib::host_code(e.osCode);
}
std::string msg_no_install_dbf() {
    return std::string("Baza danych nie zawiera żadnej firmy,;lub uszkodzony plik \"install.dbf\""_pl);
}
namespace {
// The companies' list that cannot be opened: missing, too short, damaged or held by another program,
// as the message says; a list the host refused to let be read (its look, open or read), named with
// the host's number.
std::string install_dbf_failed(const rt::RuntimeError& why) {
    if (lib::table_not_there(why) || lib::held_elsewhere(why) || why.osCode == 0 || fs::is_absence(why.osCode))
        return msg_no_install_dbf();
    return msg_unreadable(why);
}
}  // namespace

std::string msg_no_company() { return std::string("Baza danych nie zawiera żadnej firmy!"_pl); }
std::string msg_stopped() { return std::string("Instalacja przerwna na życzenie użytkownika"_pl); }
std::string msg_shared_failed(const std::vector<std::string>& causes) {
    // The message box shows a handful of lines; the report has them all.
    constexpr std::size_t kShown = 5;
    std::string msg = std::string("Nie udało się odbudować tabel wspólnych bazy danych."_pl);
    for (std::size_t i = 0; i < causes.size() && i < kShown; ++i) msg += ";" + causes[i];
    return msg + std::string(";Zobacz raport z instalacji"_pl);
}

std::string UPGRADE_NOWEJ_BAZY(Session& s, ui::Ui& ui, const CompanySteps& steps, ui::Window oParent,
                               const std::string& cProgDir, const std::string& cDbDir, const std::string& cDbVersion,
                               std::unique_ptr<ui::ProgressWindow>& oProgress) {
    CloseEverything close_everything{s};
    RunContext run;

    try {
        read_workstation_setting(s, cProgDir);
    } catch (const rt::RuntimeError& e) {
        return msg_unreadable(e);
    }

    const std::string str = cDbDir + "str\\";
    rt::RuntimeError why("");
    // The office's own table is never replaced for a look the host refused.
    if (!s.files->file_exists(str + "nazwy.dbf")) {
        if (const int refused = s.files->look_error()) return msg_unreadable(lib::refused_read(str + "nazwy.dbf", refused));
        lib::FCOPY(s, ".\\str\\nazwy.dbf", str);
    }
    if (!lib::USEEX(s, str + "nazwy.dbf", "sem", &why))
        return lib::held_elsewhere(why) ? msg_other_users() : msg_unreadable(why);

    lib::MKDIR(s, cProgDir + "temp");
    // Work folders that stopped runs left behind, unless their owners still run.
    for (const std::string& folder : {cProgDir, cProgDir + "temp\\", cDbDir, str, cDbDir + "public\\", cDbDir + "pit\\"})
        lib::drop_dead_work_folders(s, folder);
    ReferenceTables reference;
    try {
        copy_reference_tables(s, cDbDir, cDbVersion >= s.wersja_b, reference);
        if (cDbVersion < "026.01.016") copy_kit_schemas(s, str + "xml\\", reference.failed);
        lib::DEL_FILE(s, cDbDir + "public\\ins_raport.txt");
        lib::DEL_FILE(s, cDbDir + "public\\hif_raport.rtf");
        run_shared_steps(s, cDbVersion, cDbDir);
    } catch (const rt::RuntimeError& e) {
        // What the company steps build on is not there: no company is taken, and the version record
        // stays where it was, so the next run copies the kit's files and does the shared steps again.
        const rt::RuntimeError error = lib::named_for_user(s, e);
        std::vector<std::string> entries = reference.replaced;
        entries.push_back(shared_work_entry(ERR_PIS(error)));
        lib::WRITEFILE(s, cDbDir + "public\\ins_raport.txt", report_text(s, entries));
        return msg_shared_failed({naming_the_file(error)});
    }

    if (!lib::OTWORZ(s, cDbDir, "install.dbf", "ins", {}, &why)) return install_dbf_failed(why);
    lib::ZAMKNIJ(s, "ins");

    oProgress = ui.PREPARE_INS(oParent, "Aktualizacja Bazy Danych");
    ui::ProgressWindow& win = *oProgress;
    lib::DeletedSetting hide_deleted(s, true);

    {
        lib::AliasCloser close(s, {"ue"});
        rt::RuntimeError ue_why("");
        if (!lib::OTWORZ(s, str, "ue.dbf", "ue", {}, &ue_why)) {
            // A table the host would not let be read is named with its refusal.
            if (!lib::table_not_there(ue_why)) throw ue_why;
            throw rt::RuntimeError(std::string("Nie można otworzyć tabeli"_pl), rt::kGenOpen, str + "ue.dbf",
                                   "UPGRADE_NOWEJ_BAZY");
        }
        table::WorkArea& ue = lib::area_of(s, "ue");
        run.kraje_ue = ",";
        for (ue.go_top(); !ue.eof(); ue.skip()) run.kraje_ue += ue.value("kod").str() + ",";
    }

    if (!lib::OTWORZ(s, cDbDir, "install.dbf", "ins", {}, &why)) return install_dbf_failed(why);
    table::WorkArea& ins = lib::area_of(s, "ins");
    long il_firm = 0;
    for (ins.go_top(); !ins.eof(); ins.skip()) ++il_firm;
    if (il_firm < 1) return msg_no_company();

    ui.OPISY(win, std::nullopt, "?", count_text(il_firm) + "/" + count_text(il_firm));
    ui.LICZNIK_NEW(static_cast<double>(il_firm), std::string("Przetwarzanie danych (1)..."));
    mark_version_record(s, cDbDir, "N");
    s.workspace.select("ins");
    for (ins.go_top(); !ins.eof(); ins.skip()) ui.LICZNIK();

    std::vector<std::string> failures;
    std::string error_text;
    ui.LICZNIK_NEW(static_cast<double>(il_firm), std::string("Przetwarzanie danych (2) ..."));
    ui::ObliczCzas oblicz_czas;
    oblicz_czas(static_cast<double>(il_firm));
    const double start = s.clock->seconds();
    long k = 0;
    for (ins.go_top(); !ins.eof(); ins.skip()) {
        if (lib::NIC(s)) {
            std::vector<std::string> labels{std::string("Kontynuuję"_pl), std::string("Chcę przerwać"_pl)};
            const int answer =
                ui.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::QuestionBulb, "Wstrzymanie instalacji",
                         std::string("Gdy przerwiesz instalację, Nie będzie można;korzystać z całej bazy danych."_pl),
                         labels);
            if (answer == 2) return msg_stopped();
        }
        ui.LICZNIK();
        ++k;
        const std::string nr = company_number(ins.value("nr"));
        const std::string cFirmDir = cDbDir + "firma" + nr + "\\";
        std::string name = "Firma" + nr + "\\";
        if (lib::OTWORZ(s, cFirmDir, "firma.dbf", "fir")) {
            name = "(" + rt::STRZERO(k, 4, 0) + "):" + lib::alltrim(lib::area_of(s, "fir").value("ident").str());
            lib::ZAMKNIJ(s, "fir");
        }
        ui.OPISY(win, name, k == 1 ? std::optional<std::string>("?") : std::nullopt,
                 count_text(il_firm - k) + "/" + count_text(il_firm));

        lib::drop_dead_work_folders(s, cFirmDir);
        // The trap: whatever ends one company's upgrade ends only that company.
        bool failed = false;
        const rt::RuntimeError* error = nullptr;
        std::unique_ptr<rt::RuntimeError> caught;
        try {
            MAKE_WINFIR(s, run, steps, cFirmDir, cProgDir, cDbDir, cDbVersion);
        } catch (const rt::RuntimeError& e) {
            failed = true;
            caught = std::make_unique<rt::RuntimeError>(lib::named_for_user(s, e));
            error = caught.get();
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) {
            std::string entry = "Firma nr: " + nr + std::string(" Błąd podczas instalacji:;"_pl);
            if (error && failures.empty())
                entry += ERR_PIS(*error);
            else if (error && error->description == kMissingKeyTable)
                entry += error->description + ": " + error->filename + ";";
            failures.push_back(std::move(entry));
            error_text += std::string("Nie udało się zainstalować firmy nr: "_pl) + nr +
                          std::string(". Napraw firmę i spróbuj jeszcze raz!"_pl) + std::string(kCrLf);
        }
        ui.OPISY(win, std::nullopt, oblicz_czas(start, s.clock->seconds(), static_cast<double>(k)), std::nullopt);
        lib::CLOSEALL(s);
        s.workspace.select("ins");
    }

    // The semaphore stays held until the shared tables are rebuilt; only then does the version
    // record move on, so a run stopped anywhere before leaves the old version and the next run
    // does every part of the shared work again.
    ui.OPISY(win, "Analiza Katalogu public...", "?", "?");
    lib::CLOSEALL(s);
    lib::ZAMKNIJ(s, "ins");

    // What of the shared work did not get done. The reference tables the kit could not bring, the
    // payment sums and the limits table are data that the next run must still bring up to date, so
    // their failure keeps the old version record;
    // an index that could not be rebuilt leaves its table with the index it had, and the record
    // moves on but stays incomplete, so that the next run rebuilds the shared indexes again.
    std::vector<std::string> other_causes = reference.failed;  // each naming what and why
    bool rest_done = reference.failed.empty();
    auto error_line = [&s](const rt::RuntimeError& error) { return naming_the_file(lib::named_for_user(s, error)); };
    if (cDbVersion < "026.01.059") {
        try {
            PUB_26_01_059(s, cDbDir);
        } catch (const rt::RuntimeError& e) {
            rest_done = false;
            other_causes.push_back(error_line(e));
        }
        lib::CLOSEALL(s);
    }
    const bool skip_sums = cDbVersion >= "026.01.048";
    SharedIndexOutcome indexes;
    try {
        indexes = NTX_PUB(s, ui, cDbDir, skip_sums);
        if (!indexes.sums_failed.empty()) other_causes.push_back(indexes.sums_failed);
        if (!skip_sums && !indexes.ok()) rest_done = false;
    } catch (const rt::RuntimeError& e) {
        rest_done = false;
        other_causes.push_back(error_line(e));
    }
    lib::CLOSEALL(s);

    const bool complete = failures.empty() && indexes.ok();
    // A company that failed in a run from below "023.01.001" may still stand below it, and the
    // company upgrade takes such a company in a database at or above it to stand at the database's
    // version: with the kit's record in place, the next run would pass it over, its steps undone.
    // The record then keeps its version, "N", as after a stop by the user, and the next run takes
    // that company up where it stopped; the companies done skip what is at their version.
    const bool companies_left_below_floor = !failures.empty() && cDbVersion < "023.01.001";
    if (rest_done && !companies_left_below_floor) {
        try {
            if (!install_kit_version_record(s, cDbDir, complete ? "T" : "N")) {
                rest_done = false;
                other_causes.push_back(std::string("Nie można zapisać pliku "_pl) + cDbDir + "wersja.dbf");
            }
        } catch (const rt::RuntimeError& e) {
            rest_done = false;
            other_causes.push_back(error_line(e));
        }
    }
    lib::ZAMKNIJ(s, "sem");

    std::vector<std::string> entries = failures, causes;
    entries.insert(entries.end(), reference.replaced.begin(), reference.replaced.end());
    for (const auto& t : indexes.missing) entries.push_back(std::string("Brak tabeli wspólnej: "_pl) + t + ";");
    for (const auto& f : indexes.failed) {
        // The engine words a full disk as it words any failed write; the host's number tells which.
        const std::string cause = f.cause + lib::host_code(f.os_code);
        entries.push_back(std::string("Tabela wspólna: "_pl) + f.table +
                          std::string(" Błąd podczas tworzenia indeksów:;"_pl) + cause + ";");
        causes.push_back(f.table + " - " + cause);
    }
    for (const auto& c : other_causes) {
        entries.push_back(shared_work_entry(c + ";"));
        causes.push_back(c);
    }
    if (!entries.empty()) lib::WRITEFILE(s, cDbDir + "public\\ins_raport.txt", report_text(s, entries));

    if (!error_text.empty()) lib::WRITEFILE(s, ".\\error.log", text::cp852_to_cp1250(error_text));
    if (!rest_done || (failures.empty() && !causes.empty())) return msg_shared_failed(causes);
    return failures.empty() ? "00" : "01";
}

}  // namespace qrv::upgrade
