#pragma once
// What every company version step shares: the guard on the company version, the scratch folder
// "bak\", the KSeF work folders, the ways a table reaches a new structure (fields added below a
// field count, or a rebuild from the template of the database's "str\"), the tag rebuild, and the
// stamp of the company's "wersja.dbf" as the last action.
//
// A step is a short body over a Step. The frame runs the body only when the company version lies
// below the step's own; after the body it stamps, so a step stopped by a run-time error runs again
// from its beginning in the next upgrade. The helpers raise a RuntimeError where a copy-back, a
// field addition or a tag rebuild fails, so a half-done step never stamps.
//
// A step's file reads, for example:
//
//   Outcome work(Step& st) {
//       if (st.add_fields_below("vd.dbf", "vd", 83, {{"NR_KSEF", 'C', 36, 0}})) st.retag("vd");
//       return Outcome::stamp;
//   }
//   bool I_26_01_041(Session& s, const RunContext& run, const std::string& cFirmDir, ...) {
//       static const StepDef def{.number = "041", .ksef = KsefFolders::first};
//       run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
//       return true;
//   }
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "lib/tables/catalogue.h"
#include "lib/values/numbers.h"
#include "lib/values/rates.h"
#include "platform/runtime/value.h"
#include "platform/table/structure.h"
#include "platform/table/workspace.h"
#include "upgrade/company_chain.h"

namespace qrv::steps {

using upgrade::RunContext;

// When a step empties the seven KSeF work folders of the company.
enum class KsefFolders { never, first, last };

struct StepDef {
    const char* number;                      // "030": the step brings the company to "026.01.030"
    KsefFolders ksef = KsefFolders::never;
    bool make_bak = false;                   // "bak\" created right after the guard
    const char* stamp_as = nullptr;          // another number to stamp (016 stamps 017)
};

// What a body tells the frame: stamp (the normal end), or leave the version record as it is.
enum class Outcome { stamp, no_stamp };

using lib::prog_zera;

// One template rebuild: the company's table is imported (fields matched by name, hidden records
// left out, optionally only the source records meeting the condition) into a copy of the
// template, built completely in the work folder, which then takes the table's place .dbf and .fpt
// together. The table's old index file is left for the step's tag rebuild.
struct TemplateRebuild {
    std::string table = {};        // the company's file, "ksef_bz.dbf"
    std::string work = {};         // the copy's file name, "abz.dbf"
    std::string alias = {};        // the copy's alias, "abz"
    bool memo = false;             // the template comes with its ".fpt"
    std::string work_folder = {};  // "" : the company's "bak\"
    table::RecordFilter condition = {};  // asked of each record of the company's table
};

// A rebuild of the table alone into a work copy in "bak\".
TemplateRebuild simple_rebuild(std::string table, std::string work, std::string alias, bool memo = false);

class Step {
public:
    Step(Session& s, const RunContext& run, const std::string& firm, const std::string& prog,
         const std::string& data, const std::string& wersja)
        : s(s), run(run), cFirmDir(firm), cProgDir(prog), cDataDir(data), cWersja(wersja) {}

    Session& s;
    const RunContext& run;
    const std::string& cFirmDir;
    const std::string& cProgDir;
    const std::string& cDataDir;
    const std::string& cWersja;

    std::string templates() const { return cDataDir + "str\\"; }
    std::string bak() const { return cFirmDir + "bak\\"; }
    // Whether the company file is there. A look the host refuses raises lib::refused_read: a file
    // that could not be looked at is never taken for one that is not there.
    bool has(std::string_view file) const;

    void make_bak();
    void empty_ksef_folders();

    // Opens a company table exclusively (OTWORZ) and selects it; a table that cannot be opened is
    // a run-time error here rather than at the next access.
    table::WorkArea& open(std::string_view file, std::string_view alias, std::string_view tag = {});
    table::WorkArea& open_in(std::string_view folder, std::string_view file, std::string_view alias,
                             std::string_view tag = {});
    void close(std::string_view alias);

    // Structure tests: open, read, close.
    int field_count(std::string_view file, std::string_view alias);
    int field_width(std::string_view file, std::string_view alias, int field);

    // DODAJ_POLE on the company table; a failure is a run-time error.
    void add_fields(std::string_view file, const table::Structure& fields,
                    const std::vector<rt::Value>& initial = {});
    // Adds the fields only when the table has fewer than `below` fields. True when it added them.
    // Either way the work copies of a field addition ("z" and "x" followed by the file name, with
    // their memo files) are then gone from beside the table: one the host will not let be looked at
    // or removed fails the step, unstamped, naming it.
    bool add_fields_below(std::string_view file, std::string_view alias, int below, const table::Structure& fields,
                          const std::vector<rt::Value>& initial = {});

    void rebuild_from_template(const TemplateRebuild& r);
    // Changes a company table as one: the body works on a copy in "bak\" named `work`, opened under
    // `alias` in its tag `tag` (the copy gets the table's tags first), and the copy then takes the
    // table's place. A stop anywhere leaves the table as it was or with every change, never with a
    // part of them; so a body whose writes depend on the writes before it can run again from the
    // start.
    void change_whole(std::string_view file, std::string_view work, std::string_view alias, std::string_view tag,
                      const std::function<void(table::WorkArea&)>& body);
    // The company's table replaced by the empty template (its old records are not kept).
    void replace_with_template(std::string_view file);

    // Rebuilds the table's index (name without extension) with its tags from the company catalogue
    // or the KSeF tables, or with the given tags. A table that is not there is passed over; any
    // other failure (a look at the table the host refuses among them) is a run-time error.
    void retag(std::string_view table);
    void retag(std::string_view table, std::span<const lib::TagDef> tags);

    // A file of the company folder in which a stopped run of the step leaves word for the next one;
    // it goes once the stamp is written. It is read with lib::read_file_there: a note the host will
    // not let be looked at, opened or read fails the step, since the word it holds decides what the
    // step does.
    std::string note(std::string_view name);
    const std::vector<std::string>& notes() const { return notes_; }

    // The number of the step that stamped last.
    std::string wariant();
    void stamp(std::string_view number);

    // The database's exchange-rate table "str\euro.dbf" open under "eur" on its tag "dat"; its
    // index is rebuilt first from the table as it is, and one that cannot be built or opened
    // raises. False (nothing open) without the table; a look at it that the host refuses raises.
    bool open_rates();

private:
    std::vector<std::string> notes_;
};

// The guard, the frame's folders, the body and the stamp; then the step's notes go.
void run_step(const StepDef& def, const std::function<Outcome(Step&)>& body, Session& s, const RunContext& run,
              const std::string& cFirmDir, const std::string& cProgDir, const std::string& cDataDir,
              const std::string& cWersja);

// "026.01." followed by the number.
std::string version_of(std::string_view number);

// The rate of a currency on a day from the exchange-rate table open under "eur"; on a day without
// one (a weekend, a holiday, or a record whose rate for the currency is 0 or blank), the rate of
// the last earlier day that has one. {1, 1} for the złoty; nullopt when no day up to this one has a
// rate (the step then keeps the rate the record holds).
std::optional<lib::Kurs> rate_on_or_before(Session& s, rt::Date day, std::string_view currency);

// ---- walking records ----

// Calls fn on every visible record of the area from its first one, in its current order.
template <class Fn>
void walk(table::WorkArea& area, Fn&& fn) {
    for (area.go_top(); !area.eof(); area.skip()) fn(area);
}

// The lines of one invoice: the line table under line_alias (ordered on its tag "lpf") sought at the
// header's lpp; fn is called on each line while its lppf equals the lpp exactly. The header alias
// is selected again afterwards.
void for_each_line(Session& s, std::string_view line_alias, std::string_view header_alias,
                   const std::function<void(table::WorkArea&)>& fn);

// The text of a character field without its trailing blanks (the run's exact comparison).
std::string text_of(const table::WorkArea& area, std::string_view field);
// An empty code is never a member of a list.
bool in_list(std::string_view code, std::string_view list);

}  // namespace qrv::steps
