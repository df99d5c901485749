#include "lib/tables/table_access.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lib/engine/retry.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"

namespace qrv::lib {

namespace {

// Anything shorter is a header without a field, which the system treats as a missing table.
constexpr std::int64_t kMinTableSize = 67;
constexpr const char* kTableMissing = "Open error: table missing";
constexpr const char* kTableTooShort = "Open error: file too short for a table";
constexpr int kExclusiveAttempts = 6;

struct TableFiles {
    std::string dbf;
    std::string cdx;  // only when a tag is named
    // Their host paths as the checks found them ("" for a cdx only a wildcard match found).
    std::string dbf_host, cdx_host;
};

// The table named by a folder and a file name: the name up to its first "." and the extension.
std::string table_name(std::string_view folder, std::string_view file, std::string_view extension) {
    return std::string(folder) + std::string(file.substr(0, file.find('.'))) + std::string(extension);
}

// Why an open failed before the engine was asked, for a caller that wants to say it.
void explain(rt::RuntimeError* why, std::string description, const std::string& file, int os_code = 0) {
    if (!why) return;
    *why = rt::RuntimeError(std::move(description), rt::kGenOpen, file, "open", os_code);
}

// A table is opened only after a swap of its files that a stopped run left half done is carried
// out: otherwise its ".dbf" of one generation could be read with the memo file of the other. The
// failure names the file the finish failed on (the note or a file of the swap the host would not
// let be read, or the table).
bool swap_finished(Session& s, std::string_view dbf, rt::RuntimeError* why) {
    int os = 0;
    std::string file;
    if (finish_table_swap(s, dbf, nullptr, &os, &file)) return true;
    explain(why, "Open error: an unfinished swap of the table cannot be completed", file, os);
    return false;
}

// Checks what both opens check before they touch the workspace: the DBF exists and is long enough,
// and the CDX exists when a tag is asked for.
std::optional<TableFiles> table_files(Session& s, std::string_view folder, std::string_view file,
                                      std::string_view tag, rt::RuntimeError* why = nullptr) {
    TableFiles t;
    t.dbf = table_name(folder, file, ".dbf");
    if (!tag.empty()) t.cdx = table_name(folder, file, ".cdx");
    // One look at each file answers whether it is there, how long it is and where it lies.
    const auto dbf = s.files->find_file(t.dbf);
    if (!dbf) {
        // A look the host refused says nothing of whether the table is there.
        if (const int refused = s.files->look_error())
            explain(why, "Open error", t.dbf, refused);
        else
            explain(why, kTableMissing, t.dbf, ENOENT);
        return std::nullopt;
    }
    if (dbf->size < kMinTableSize) {
        explain(why, kTableTooShort, t.dbf);
        return std::nullopt;
    }
    t.dbf_host = dbf->host;
    handed_to_engine(s, t.dbf_host, t.dbf);
    if (!tag.empty()) {
        if (auto cdx = s.files->find_file(t.cdx)) {
            t.cdx_host = cdx->host;
            handed_to_engine(s, t.cdx_host, t.cdx);
        } else if (const int refused = s.files->look_error()) {
            explain(why, "Open error", t.cdx, refused);
            return std::nullopt;
        } else if (!s.files->file_exists(t.cdx)) {
            explain(why, s.files->look_error() ? "Open error" : "Open error: index file missing", t.cdx,
                    s.files->look_error() ? s.files->look_error() : ENOENT);
            return std::nullopt;
        }
    }
    return t;
}

// The work area under the alias holds the table at dbf. Callers that reach a table through an
// alias rewrite it; handing them another table under the same alias would rewrite the wrong one.
bool holds_table(Session& s, std::string_view alias, const std::string& dbf) {
    table::WorkArea* area = s.workspace.area(alias);
    auto wanted = s.files->host_path(dbf);
    if (!area || !wanted) return false;
    std::error_code ec;
    bool same = std::filesystem::equivalent(area->path(), *wanted, ec);
    return same && !ec;
}

void set_order(table::WorkArea& area, Session& s, const TableFiles& t, std::string_view tag) {
    if (tag.empty()) return;
    area.ord_list_add(t.cdx_host.empty() ? host_file(s, t.cdx, "DBUSEAREA") : std::filesystem::path(t.cdx_host));
    area.ord_set_focus(tag);
}

// Everything both opens settle before they open anything: a table about to be opened in a new
// work area first has a swap of its files that a stopped run left half done carried out, its files
// are checked, and an alias already in use must hold that very table.
struct OpenPlan {
    TableFiles files;
    bool reused = false;
};

std::optional<OpenPlan> plan_open(Session& s, std::string_view folder, std::string_view file,
                                  std::string_view alias, std::string_view tag, rt::RuntimeError* why = nullptr) {
    const bool reused = s.workspace.used(alias);
    if (!reused && !swap_finished(s, table_name(folder, file, ".dbf"), why)) return std::nullopt;
    auto t = table_files(s, folder, file, tag, why);
    if (!t) return std::nullopt;
    if (reused && !holds_table(s, alias, t->dbf)) {
        explain(why, "Alias already in use: " + std::string(alias), t->dbf);
        return std::nullopt;
    }
    return OpenPlan{std::move(*t), reused};
}

table::WorkArea& current_area(Session& s, const char* operation) {
    table::WorkArea* area = s.workspace.current();
    if (!area) throw rt::RuntimeError("Work area not in use", rt::kGenNoAlias, {}, operation);
    return *area;
}

bool is_esc(const rt::Event& e) { return e.code == rt::kEventKeyboard && e.p1 == rt::kKeyEsc; }

// The exclusive open itself, once the table is known to be whole; host_dbf: where the caller has
// just found it, "" to map it now. A refusal is kept in *why when given.
bool use_exclusive(Session& s, std::string_view dbf, std::string_view alias, const std::string& host_dbf = {},
                   rt::RuntimeError* why = nullptr) {
    try {
        s.workspace.use(host_dbf.empty() ? host_file(s, dbf, "DBUSEAREA") : std::filesystem::path(host_dbf), alias,
                        table::OpenMode{.shared = false});
        s.workspace.select(alias);
    } catch (const rt::RuntimeError& e) {
        if (why) *why = named_for_user(s, e);
        return false;
    }
    return true;
}

}  // namespace

bool USEEX(Session& s, std::string_view dbf, std::string_view alias, rt::RuntimeError* why) {
    return swap_finished(s, dbf, why) && use_exclusive(s, dbf, alias, {}, why);
}

bool held_elsewhere(const rt::RuntimeError& e) {
    return e.genCode == rt::kGenOpen && e.description == "Open error: table in use";
}

bool table_not_there(const rt::RuntimeError& e) {
    return e.genCode == rt::kGenOpen && (e.description == kTableMissing || e.description == kTableTooShort);
}

bool found_damaged(const rt::RuntimeError& e) {
    return e.osCode == 0 && (e.genCode == rt::kGenCorruption ||
                             (e.genCode == rt::kGenOpen && e.description == kTableTooShort));
}

bool OTWORZ(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
            std::string_view tag, rt::RuntimeError* why) {
    auto plan = plan_open(s, folder, file, alias, tag, why);
    if (!plan) return false;
    if (plan->reused) {
        s.workspace.select(alias).go_top();
        return true;
    }
    // The first attempt opens the file the checks just found; a later one looks for it again.
    bool first = true;
    if (!retry(s, {.attempts = kExclusiveAttempts}, [&] {
            const bool opened =
                use_exclusive(s, plan->files.dbf, alias, first ? plan->files.dbf_host : std::string(), why);
            first = false;
            return opened;
        }))
        return false;
    table::WorkArea& area = s.workspace.select(alias);
    set_order(area, s, plan->files, tag);
    area.go_top();
    return true;
}

namespace {

bool open_shared(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
                 std::string_view tag, bool readonly, rt::RuntimeError* why) {
    try {
        auto plan = plan_open(s, folder, file, alias, tag, why);
        if (!plan) return false;
        if (plan->reused) {
            s.workspace.select(alias);
            return true;
        }
        s.workspace.use(plan->files.dbf_host, alias, table::OpenMode{.shared = true, .readonly = readonly});
        table::WorkArea& area = s.workspace.select(alias);
        set_order(area, s, plan->files, tag);
        area.go_top();
        return true;
    } catch (const rt::RuntimeError& e) {
        if (why) *why = named_for_user(s, e);
        return false;  // a work area opened before the error stays open
    }
}

}  // namespace

bool S_OTWORZ(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
              std::string_view tag, rt::RuntimeError* why) {
    return open_shared(s, folder, file, alias, tag, false, why);
}

bool open_read_only(Session& s, std::string_view folder, std::string_view file, std::string_view alias,
                    rt::RuntimeError* why) {
    return open_shared(s, folder, file, alias, {}, true, why);
}

void ZAMKNIJ(Session& s, std::string_view alias) {
    if (alias.empty() || !s.workspace.used(alias)) return;
    table::WorkArea& area = s.workspace.select(alias);
    area.clear_filter();
    area.ord_list_clear();
    s.workspace.close(alias);
}

void CLOSEALL(Session& s) {
    static constexpr std::string_view kSpared = ",INS,SEM,";
    for (const std::string& alias : s.workspace.aliases()) {
        std::string upper = text::upper852(alias);
        if (!upper.empty() && kSpared.find("," + upper + ",") == std::string_view::npos) ZAMKNIJ(s, alias);
    }
}

bool REK_LOCK(Session& s, std::optional<int> attempts) {
    int n = attempts ? std::clamp(*attempts, 1, 20) : 10;
    table::WorkArea& area = current_area(s, "RLOCK");
    // The pauses between the attempts may change errno: the last refusal is kept aside.
    int refused = 0;
    if (retry(s, {.attempts = n, .pause_hundredths = 5}, [&] {
            if (area.rlock()) return true;
            refused = errno;
            return false;
        }))
        return true;
    errno = refused;
    return false;
}

bool REK_ADD(Session& s, std::optional<int> attempts) {
    int n = attempts ? *attempts : 500;
    table::WorkArea& area = current_area(s, "DBAPPEND");
    for (int i = 1; i <= n; ++i) {
        if (area.append_blank() && !area.neterr()) return true;
        if (i == 1) {
            s.tone->tone(5000, 0.2);
            continue;
        }
        if (NIC(s)) return false;
        s.pauser->sleep_hundredths(1);
    }
    return false;
}

bool NIC(Session& s) {
    rt::EventPump& pump = *s.events;
    rt::Event e = pump.next(1);
    if (e.code == 0) return false;
    bool esc = false;
    // The first Esc is taken by this routine; everything after it goes to its target.
    if (is_esc(e)) {
        esc = true;
    } else if (e.target) {
        pump.dispatch(e);
    }
    for (e = pump.next(1); e.code != 0; e = pump.next(1)) {
        if (e.target) pump.dispatch(e);
        if (is_esc(e)) esc = true;
    }
    return esc;
}

}  // namespace qrv::lib
