#pragma once
// The upgrade of one company folder: the chain of company steps above the company's version, its
// scratch folders, and the full re-index of a company older than "014.01.015".
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/error.h"
#include "upgrade/company_chain.h"

namespace qrv::upgrade {

// The description of the error of a company folder that lost a key table.
inline constexpr std::string_view kMissingKeyTable = "Brak tabeli";

// The note in the company folder that its full re-index is still to be done: written before the
// chain of a company older than "014.01.015", whose first step's stamp already lifts its version
// above that age, and removed once the re-index is done. A company with the note is re-indexed
// even when it is at the kit's version.
inline constexpr std::string_view kReindexNote = "indeksy_w_toku.txt";

// A company folder as its upgrade finds it, before anything in it changes.
struct CompanyFolder {
    enum class Found {
        nothing,  // no folder, or none of "wersja.dbf", "firma.dbf" and "ks_dok.dbf": passed over
        damaged,  // some of those three but not all, a version record that cannot be read, or a
                  // re-index note the host will not let be looked at
        company,
    };
    Found found = Found::nothing;
    rt::RuntimeError damage{""};  // damaged: what the upgrade fails the company with
    std::string version;          // company: `baza` of its version record, as it stands
    std::string start;            // company: the version its chain starts from (chain_start)
    bool reindex_noted = false;   // company: its full re-index is still to be done (kReindexNote)

    // A company its upgrade has work for: below the kit's version, or with its re-index to do.
    bool has_work(const std::string& wersja_b) const {
        return found == Found::company && (start < wersja_b || reindex_noted);
    }
};

// How MAKE_WINFIR judges a company folder, for MAKE_WINFIR itself and for whoever must know ahead
// whether a run would work on the company or fail it. Nothing is written. The version record is
// opened exclusively when `exclusive` (the upgrade, whose run holds the database), otherwise read
// only, so that a look never stands in a working program's way; only an exclusive open tells in
// `damage` why the record cannot be read.
CompanyFolder judge_company(Session& s, const std::string& cFirmDir, const std::string& cDbVersion, bool exclusive);

// MAKE_WINFIR (cFirmDir, cProgDir, cErr, cDbDir, cDbVersion); the run's error text is not used
// here and not passed. A company whose folder is not there, or holds none of "wersja.dbf",
// "firma.dbf" and "ks_dok.dbf", is passed over; one whose folder holds some of them but not all
// fails with kMissingKeyTable naming the first missing one. Every failure is a run-time error for
// the caller's trap; a version record that cannot be opened raises the engine's own error.
void MAKE_WINFIR(Session& s, const RunContext& run, const CompanySteps& steps, const std::string& cFirmDir,
                 const std::string& cProgDir, const std::string& cDbDir, const std::string& cDbVersion);

// Carries out every table swap of the folder (sub-folders not entered) that a stopped run left
// unfinished. False when one cannot be finished; os_code, failed_file and kept, when given, then
// receive the host's error number of the first that could not, the file it failed on and the files
// of the swap it left as it found them (as lib::finish_table_swap tells them). A folder the host
// will not let be listed raises lib::refused_read ("Nie można odczytać katalogu", the folder and the
// host's number): its swaps are not known, which is no swap that failed.
bool finish_pending_swaps(Session& s, const std::string& folder, int* os_code = nullptr,
                          std::string* failed_file = nullptr, std::vector<std::string>* kept = nullptr);

}  // namespace qrv::upgrade
