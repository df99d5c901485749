#include "upgrade/make_winfir.h"

#include <cerrno>
#include <vector>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/indeksuj.h"
#include "lib/tables/indexon.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "upgrade/companies_behind.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;

constexpr std::string_view kSwapNote = ".~sw";

// Empties "bak\k\" and then "bak\", unless the company keeps them for a look at "w51" (a marker
// the host will not let be looked at may be there: the company fails rather than lose them).
void empty_scratch(Session& s, const std::string& cFirmDir) {
    const std::string bak = cFirmDir + "bak\\";
    if (lib::file_there(s, bak + "w51.txt")) return;
    lib::DEL_KAT(s, bak + "k\\");
    lib::DEL_KAT(s, bak);
}

}  // namespace

CompanyFolder judge_company(Session& s, const std::string& cFirmDir, const std::string& cDbVersion, bool exclusive) {
    CompanyFolder f;
    // A company listed without a folder is passed over. One whose folder lost a key table is
    // damaged, not done: it fails, so that the run stays incomplete and the next one takes it again.
    // Only what the host says is not there is missing: a folder or key table it will not let be
    // looked at fails the company, naming it, rather than pass it over as done.
    const auto refused = [&](const std::string& name, bool folder) {
        f.found = CompanyFolder::Found::damaged;
        f.damage = lib::refused_read(name, s.files->look_error(), folder);
        return f;
    };
    if (!s.files->folder_exists(cFirmDir)) {
        if (s.files->look_error()) return refused(cFirmDir, true);
        return f;
    }
    std::vector<std::string> missing;
    for (const char* key : {"wersja.dbf", "firma.dbf", "ks_dok.dbf"}) {
        if (s.files->file_exists(cFirmDir + key)) continue;
        if (s.files->look_error()) return refused(cFirmDir + key, false);
        missing.push_back(cFirmDir + key);
    }
    if (missing.size() == 3) return f;
    f.found = CompanyFolder::Found::damaged;
    if (!missing.empty()) {
        f.damage = rt::RuntimeError(std::string(kMissingKeyTable), rt::kGenOpen, missing.front(), "MAKE_WINFIR", ENOENT);
        return f;
    }
    try {
        lib::AliasCloser close(s, {"wer"});
        rt::RuntimeError why(std::string("Nie można otworzyć tabeli"_pl), rt::kGenOpen, cFirmDir + "wersja.dbf",
                             "MAKE_WINFIR");
        const bool opened = exclusive ? lib::OTWORZ(s, cFirmDir, "wersja.dbf", "wer", {}, &why)
                                      : lib::open_read_only(s, cFirmDir, "wersja.dbf", "wer");
        if (!opened) {
            f.damage = why;
            return f;
        }
        f.version = lib::area_of(s, "wer").value("baza").str();
    } catch (const rt::RuntimeError& e) {
        f.damage = e;
        return f;
    }
    const std::string note = cFirmDir + std::string(kReindexNote);
    const bool noted = s.files->rare_file_exists(note);
    // A note the host will not let be looked at may well be there: the re-index it stands for is
    // not passed over, the company fails naming it.
    if (const int refused = s.files->look_error()) {
        f.damage = lib::refused_read(note, refused);
        return f;
    }
    f.found = CompanyFolder::Found::company;
    f.start = chain_start(f.version, cDbVersion);
    f.reindex_noted = noted;
    return f;
}

bool finish_pending_swaps(Session& s, const std::string& folder, int* os_code, std::string* failed_file,
                          std::vector<std::string>* kept) {
    bool ok = true;
    // A folder the host will not let be listed may hold a note whose new table lies in "bak\",
    // which is emptied next: that is no folder without swaps. Nor is it a swap that failed: no
    // swap was looked at, and the company fails saying that the folder could not be read.
    const auto notes = lib::listing(s, folder + "*" + std::string(kSwapNote));
    for (const auto& e : notes) {
        const std::string dbf = folder + e.name.substr(0, e.name.size() - kSwapNote.size());
        int os = 0;
        std::string file;
        std::vector<std::string> left;
        if (lib::finish_table_swap(s, dbf, nullptr, &os, &file, &left)) continue;
        if (ok && os_code) *os_code = os;
        if (ok && failed_file) *failed_file = file;
        if (ok && kept) *kept = std::move(left);
        ok = false;
    }
    return ok;
}

void MAKE_WINFIR(Session& s, const RunContext& run, const CompanySteps& steps, const std::string& cFirmDir,
                 const std::string& cProgDir, const std::string& cDbDir, const std::string& cDbVersion) {
    const CompanyFolder company = judge_company(s, cFirmDir, cDbVersion, true);
    if (company.found == CompanyFolder::Found::nothing) return;
    if (company.found == CompanyFolder::Found::damaged) throw company.damage;
    const std::string wersja = company.start;
    if (wersja != company.version) {
        lib::AliasCloser close(s, {"wer"});
        rt::RuntimeError why("");
        if (!lib::OTWORZ(s, cFirmDir, "wersja.dbf", "wer", {}, &why)) throw why;
        lib::area_of(s, "wer").put("baza", rt::Value(wersja));
        close.close();  // the version written above goes out at the close
    }
    const std::string reindex_note = cFirmDir + std::string(kReindexNote);
    const bool noted = company.reindex_noted;
    const bool reindex = noted || wersja < "014.01.015";
    // A run stopped between a step's stamp and the removal of its note leaves the note, and no run
    // comes back to that step: the next one takes it away. One the host will not let go is left;
    // nothing reads it any more.
    for (const CompanyStep& step : steps.chain)
        if (step.note && wersja >= "026.01." + std::string(step.number))
            lib::DEL_FILE(s, cFirmDir + std::string(step.note));
    if (!company.has_work(s.wersja_b)) return;
    // The note counts by being there; its text, the version the chain starts from, is for a reader.
    if (reindex && !noted && !lib::WRITEFILE(s, reindex_note, wersja + "\r\n") &&
        !s.files->file_exists(reindex_note))
        throw rt::RuntimeError(std::string("Nie można zapisać pliku"_pl), rt::kGenWrite, reindex_note, "MAKE_WINFIR",
                               s.files->last_error());

    lib::DEL_FILE(s, cFirmDir + "ins_raport.txt");
    // A rebuilt table whose swap a stopped run left half done may have its only new copy in
    // "bak\": it takes its place before "bak\" is emptied.
    for (const std::string& folder : {cFirmDir, cFirmDir + "klient\\"}) {
        int os = 0;
        std::string file;
        std::vector<std::string> kept;
        if (finish_pending_swaps(s, folder, &os, &file, &kept)) continue;
        std::string why("Nie można dokończyć podmiany tabeli"_pl);
        // A swap judged from its files, none touched: the office is told what it left and where.
        for (std::size_t i = 0; i < kept.size(); ++i)
            why += (i == 0 ? std::string(". Tabelę pozostawiono tak, jak ją zastano, razem z plikami podmiany: "_pl)
                           : std::string(", ")) +
                   kept[i];
        throw rt::RuntimeError(why, rt::kGenWrite, file, "MAKE_WINFIR", os);
    }
    // A stop while a swap's note was written leaves its work file beside the table, and nothing of
    // the swap moved: the step that staged it, not stamped, does its work again.
    for (const std::string& folder : {cFirmDir, cFirmDir + "klient\\"}) {
        std::string file;
        if (lib::drop_unwritten_notes(s, folder, &file)) continue;
        const int code = errno;
        throw rt::RuntimeError(std::string("Nie można usunąć pliku"_pl), rt::kGenWrite, file, "MAKE_WINFIR", code);
    }
    lib::MKDIR(s, cFirmDir + "bak");
    lib::MKDIR(s, cFirmDir + "bak\\k");
    empty_scratch(s, cFirmDir);

    // The exchange-rate index goes with every fresh copy of "euro.dbf"; a company step that looks
    // up a rate needs it. A company whose steps look up none does not fail for want of it: the step
    // that converts with the rates builds it again where it is missing, and fails where it cannot.
    const std::string euro = cDbDir + "str\\euro";
    if (lib::file_there(s, euro + ".dbf") && !lib::file_there(s, euro + ".cdx"))
        lib::INDEXON(s, euro, {{"dat", "dtos(data)"}});

    for (const CompanyStep& step : steps.chain)
        if (wersja < "026.01." + std::string(step.number)) step.run(s, run, cFirmDir, cProgDir, cDbDir, wersja);

    empty_scratch(s, cFirmDir);

    if (reindex) {
        for (const char* mask : {"*.cdx", "*.ntx", "rob*.*", "a*.*"}) lib::DEL_KAT(s, cFirmDir, mask);
        // Every index is tried; the first that was not made fails the company, and the note stays
        // for the next run to re-index it again.
        rt::RuntimeError first_failure("");
        bool whole = lib::INDEKSUJ(s, cFirmDir, &first_failure);
        for (const lib::CatalogueRow& row : steps.extra_tags) {
            const std::string table = cFirmDir + std::string(row.table);
            const bool present = lib::file_there(s, table + ".dbf");
            if (!present && row.only_when_present) continue;
            std::string cause;
            int os = 0;
            // As in the catalogue, a table the company does not have has no index to be wrong.
            if (lib::INDEXON(s, table, row.tags(), &cause, &os) != 0 && present && whole) {
                first_failure = lib::index_rebuild_error(table, cause, os);
                whole = false;
            }
        }
        if (s.klasa_czasu < 5) s.klasa_czasu = 5;
        if (!whole) throw first_failure;
        // A note that stays claims a re-index under way: the company is not done until it goes.
        if (!lib::DEL_FILE(s, reindex_note))
            throw rt::RuntimeError(std::string("Nie można usunąć pliku"_pl), rt::kGenWrite, reindex_note, "MAKE_WINFIR",
                                   s.files->last_error());
    }
}

}  // namespace qrv::upgrade
