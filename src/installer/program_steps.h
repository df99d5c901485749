#pragma once
// The program-folder steps: what each program version changed in the print templates of an
// installed program (and a few files around them), run by the program-folder update for every
// version newer than the one the database recorded before the upgrade.
//
// Folders are Windows-form strings ending with "\"; the templates come from the kit's ".\txt\".
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/program_update.h"
#include "lib/engine/session.h"

namespace qrv::installer {

// Whose "logs\" folder loses its "*.txt" files after a step's templates.
enum class StepLogs { None, Database, Program };

struct ProgramStep {
    std::string_view version;                 // the program version it brings, "26.01.004"
    std::span<const std::string_view> templates;  // replaced, their database-folder copies deleted
    bool wzorce_rows = false;                 // the rows naming them in "str\wzorce.dbf" marked deleted
    StepLogs logs = StepLogs::None;
};

// Every step in ascending order of version, "26.01.001" first. The first step differs from the
// others: it deletes "str\wzorce.dbf", copies templates without touching the database folder's
// copies and erases dropped files (first_step_* below); its `templates` is empty.
std::span<const ProgramStep> program_steps();

// The first step ("26.01.001"): the templates it copies in (leaving the database folder's copies),
// and the files of the program folder it erases, each as "mask\…", "txt\…" or "varnmon\…".
std::span<const std::string_view> first_step_templates();
std::span<const std::string_view> first_step_erased();

// Every template some step copies from the kit, each once: what a kit's "txt\" must hold for an
// upgrade from any version to copy all it needs.
std::vector<std::string> kit_templates();

// Applies one step to a program folder. Returns what failed, each with the host's error number: a
// template the kit holds whose copy failed (a failed copy of ".\txt\" and its name), a customised
// copy in the database folder that could not be deleted ("Nie można usunąć pliku"), a "logs\"
// folder that could not be listed ("Nie można odczytać katalogu"), the database's list of
// templates that could not be opened, locked, read or written; the step is not done while any
// remains. A template the kit does not carry is
// passed over, not a failure. The database folder's customised copy of a template not replaced
// either way is kept, since nothing took its place.
Failures run_program_step(Session& s, const ProgramStep& step, std::string_view prog_dir, std::string_view db_dir);

}  // namespace qrv::installer
