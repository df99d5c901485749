#pragma once
// The two guards of a folder that an installation is about to write into: the rules on its name
// (ANALIZA_KAT) and the disk access test (TEST_QRV, shown by SA_BLEDY), which runs in a scratch
// sub-folder the table operations that the accounting program and the upgrade rely on. Both guards
// show their own messages; the caller only stops on a refusal.
//
// Kinds of folder: "P" the program folder, "B" (any other) the database folder. Folders end with "\".
#include <optional>
#include <string>
#include <string_view>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

struct Refusal {
    std::string title, text;
};
// Why the folder may not be used, or nothing when it may.
std::optional<Refusal> folder_refusal(std::string_view folder, std::string_view kind);
// True when the folder may be used; otherwise the reason has been shown (kind "3").
bool ANALIZA_KAT(Session& s, ui::Ui& ui, std::string_view folder, std::string_view kind);

// Runs the disk access test in a scratch folder of the tested folder: 0 when every step passed,
// else the number (1 … 19) of the step that raised the first run-time error. The scratch folder
// is named after sub with a suffix of its own that no user's folder has, made fresh for every test
// (a folder "Test" of the user's is never touched); a failed test leaves it, and the next test
// clears such leftovers in its step 1. Shows nothing.
int TEST_QRV(Session& s, std::string_view folder, std::string_view sub);
// The leftovers that step 1 clears: every folder of the tested folder named sub + this + 8 letters.
inline constexpr std::string_view kScratchMark = "~qrvtest-";

// Clears from folder the work that stopped runs of this program left there: disk tests' scratch
// folders and work folders whose owners are gone, and a "temp\" that a first installation's
// database run marked as its own when it is all the folder holds. Nothing without the program's
// owner mark is touched. What the host will not let be read (the folder's listing, a mark, what a
// marked folder holds) raises lib::refused_read naming it, and what could not be told stays.
void clear_stopped_work(Session& s, std::string_view folder);
// clear_stopped_work, then what an installation that did not get to its end filled the folder with
// (what it listed in its mark, while the folder holds nothing else and nobody relies on it; a
// filling that cleared_run sealed goes too, since that run's other folder is found as the run left
// it, unfinished). Gives the name of the run whose filling it cleared, "" for none. Raises
// lib::refused_read as clear_stopped_work and lib::drop_dead_filling do.
std::string clear_stopped_runs(Session& s, std::string_view folder, std::string_view cleared_run = {});

// Runs TEST_QRV under a wait window; true when the test FAILED (its message has been shown).
bool SA_BLEDY(Session& s, ui::Ui& ui, std::string_view folder, std::string_view kind);

}  // namespace qrv::installer
