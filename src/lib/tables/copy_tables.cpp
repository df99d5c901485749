/*
 * Rebuilds company tables from templates or into changed layouts. Each routine opens tables under
 * fixed aliases, copies records field by field or through host import and export files, and stages
 * the result before swap_in_table puts it over the target. PRZEPISZ, ID_PRZEPISZ, ZMIEN_ID and
 * ZMIEN_DL_POLA first call finish_table_swap on the target and give up when it fails. AliasCloser
 * guards close their aliases on every early return, and a WorkFolder guard is told to keep() its
 * folder when a swap fails. The record helpers at the end read and write the current work area's
 * fields by position.
 */
#include "lib/tables/copy_tables.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lib/engine/retry.h"
#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/text/codepage.h"

namespace qrv::lib {
namespace {

// Every record helper below works on whatever area is selected. With none selected, this throws an
// error that names the calling operation.
table::WorkArea& current(Session& s, const char* operation) {
    table::WorkArea* a = s.workspace.current();
    if (!a) throw rt::RuntimeError("Work area not in use", rt::kGenNoAlias, {}, operation);
    return *a;
}

// Fields are numbered from 1, and the current record is read in field order.
std::vector<rt::Value> values_of(const table::WorkArea& a) {
    std::vector<rt::Value> out;
    for (int i = 1; i <= a.field_count(); ++i) out.push_back(a.field_get(i));
    return out;
}

// Writes values[i] into field i+1 for the first count values; the caller keeps count within both
// values.size() and the area's field count.
void put_values(table::WorkArea& a, const std::vector<rt::Value>& values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) a.field_put(static_cast<int>(i) + 1, values[i]);
}

// Copies a table file with its memo file (a memo file the source lacks is removed at the copy).
// A source whose memo file the host would not let be looked at is not copied: the copy could lack
// the memo file its table needs. On failure errno holds the host's error number.
bool copy_table(Session& s, const std::string& from, const std::string& to) {
    const bool memo = s.files->file_exists(memo_of(from));
    // With the memo file reported absent, look_error tells a true absence (0) from a host refusal,
    // which is passed on through errno.
    if (const int refused = memo ? 0 : s.files->look_error()) {
        errno = refused;
        return false;
    }
    if (memo) {
        if (!FCOPY(s, memo_of(from), memo_of(to))) return false;
    } else if (!DEL_FILE(s, memo_of(to))) {
        return false;
    }
    // The table goes last, after its memo file is in place or cleared.
    return FCOPY(s, from, to);
}

// Failures of either delete are ignored.
void drop_table(Session& s, const std::string& dbf) {
    DEL_FILE(s, dbf);
    DEL_FILE(s, memo_of(dbf));
}

// Each listed id is upper-cased before comparison, but the field name is compared as given.
bool is_id(const std::vector<std::string>& ids, const std::string& field) {
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return text::upper852(id) == field; });
}

bool same_place(Session& s, const std::string& a, const std::string& b) {
    auto ha = s.files->host_path(a), hb = s.files->host_path(b);
    // A path with no host form counts as a different place.
    if (!ha || !hb) return false;
    // Where the host would not let a path be resolved, the paths as the drive map gives them are
    // compared: the same text is the same place, whatever the host answers.
    const auto as_given = [](const std::string& host) { return std::filesystem::path(host).lexically_normal(); };
    const auto place = [&](const std::string& host) {
        std::error_code ec;
        auto p = std::filesystem::weakly_canonical(host, ec);
        return ec ? as_given(host) : p;
    };
    // An identical lexical form settles the answer without the host; otherwise the resolved forms
    // are compared.
    return as_given(*ha) == as_given(*hb) || place(*ha) == place(*hb);
}

}  // namespace

bool APPENDFROM(Session& s, std::string_view target_folder, std::string_view target_file,
                std::string_view source_folder, std::string_view source_file) {
    // The target is held exclusively from the first mark to the last append: a record that another
    // process appended meanwhile would be lost under a table put in its place. Both are open before
    // anything is marked, so a source that cannot be opened leaves the target as it was.
    AliasCloser closer(s, {"a1", "a0"});
    if (!OTWORZ(s, target_folder, target_file, "a1")) return false;
    if (!OTWORZ(s, source_folder, source_file, "a0")) return false;
    table::WorkArea& a1 = area_of(s, "a1");
    table::WorkArea& a0 = area_of(s, "a0");
    // Every target record is marked deleted before the source records are appended after them.
    for (a1.go_top(); !a1.eof(); a1.skip()) {
        a1.delete_record();
    }
    // Source fields go into target fields by position, so the target needs at least as many fields
    // as the source.
    const std::size_t n = static_cast<std::size_t>(a0.field_count());
    for (a0.go_top(); !a0.eof(); a0.skip()) {
        const auto values = values_of(a0);
        note_table_write(a1.path(), "append");
        a1.append_blank();
        put_values(a1, values, n);
    }
    ZAMKNIJ(s, "a1");
    ZAMKNIJ(s, "a0");
    return true;
}

// Copies the template's klient table into the bak folder, appends the company's clients into it in
// the template's layout, then exports that copy to xklient.dbf and swaps it over the client table.
// True only when both the export and the swap succeeded.
bool PRZEPISZ_KLI(Session& s, std::string_view template_folder, std::string_view company_in) {
    const std::string company(company_in), tmpl(template_folder);
    const std::string bak = company + "bak\\";
    const std::string target = company + "klient\\klient.dbf";
    const std::string staged = company + "klient\\xklient.dbf";
    MKDIR(s, company + "bak");
    if (!FCOPY(s, tmpl + "klient.dbf", bak)) return false;
    if (!FCOPY(s, tmpl + "klient.fpt", bak)) return false;
    if (!APPENDFROM(s, bak, "klient.dbf", company + "klient\\", "klient.dbf")) return false;

    AliasCloser closer(s, {"a0"});
    if (!OTWORZ(s, bak, "klient.dbf", "a0")) return false;
    bool written = false;
    try {
        const auto host = host_file(s, staged, "export");
        area_of(s, "a0").export_to(host);
        written = true;
    } catch (const rt::RuntimeError&) {
    }
    ZAMKNIJ(s, "a0");
    if (written && swap_in_table(s, staged, target)) return true;
    // The staged table holds the converted records all the same.
    if (copy_table(s, bak + "klient.dbf", staged)) swap_in_table(s, staged, target);
    return false;
}

// An empty table is simply replaced by the template. Otherwise the template is staged in bak, the
// target's records are imported into it, and it is swapped in only when the import succeeded.
void PRZEPISZ(Session& s, std::string_view template_folder, std::string_view data_folder, std::string_view file_in) {
    const std::string data(data_folder), file(file_in);
    const std::string target = data + file;
    const std::string staged = data + "bak\\" + file;
    const std::string tmpl = std::string(template_folder) + file;
    MKDIR(s, data + "bak");
    if (!finish_table_swap(s, target)) return;

    AliasCloser closer(s, {"a0", "a1"});
    if (!OTWORZ(s, data, file, "a0")) return;
    // eof right after opening means the table has no records.
    const bool any = !area_of(s, "a0").eof();
    ZAMKNIJ(s, "a0");
    if (!any) {
        if (copy_table(s, tmpl, staged)) swap_in_table(s, staged, target);
        return;
    }
    if (!copy_table(s, tmpl, staged)) return;
    if (!OTWORZ(s, data + "bak\\", file, "a1")) return;
    bool imported = false;
    try {
        table::WorkArea& a1 = area_of(s, "a1");
        a1.import_from(host_file(s, target, "import"));
        imported = true;
    } catch (const rt::RuntimeError&) {
    }
    ZAMKNIJ(s, "a1");
    // A failed import leaves the target as it was, with the staged copy in bak.
    if (imported) swap_in_table(s, staged, target);
}

// Fills a template copy in the work folder with the old table's records, field by field in
// position order, so the template must keep the old field order. Numeric id fields become
// ten-character zero-padded text.
void ID_PRZEPISZ(Session& s, std::string_view template_folder, std::string_view old_folder,
                 std::string_view work_folder, std::string_view table, const std::vector<std::string>& id_fields) {
    const std::string name = std::string(table) + ".dbf";
    const std::string target = std::string(old_folder) + name;
    const std::string staged = std::string(work_folder) + name;
    // Staging the template in the table's own folder would put it over the table.
    if (same_place(s, target, staged)) return;
    if (!finish_table_swap(s, target)) return;
    if (!copy_table(s, std::string(template_folder) + name, staged)) return;

    AliasCloser closer(s, {"stary", "nowy"});
    if (!OTWORZ(s, old_folder, name, "stary")) return;
    table::WorkArea& stary = area_of(s, "stary");
    const table::Structure st = stary.structure();
    if (!OTWORZ(s, work_folder, name, "nowy")) return;
    table::WorkArea& nowy = area_of(s, "nowy");
    for (stary.go_top(); !stary.eof(); stary.skip()) {
        note_table_write(nowy.path(), "append");
        nowy.append_blank();
        for (std::size_t i = 0; i < st.size(); ++i) {
            const int pos = static_cast<int>(i) + 1;
            const rt::Value v = stary.field_get(pos);
            if (v.is_num() && is_id(id_fields, st[i].name)) {
                // 42 becomes "0000000042"; zero or a negative id leaves the new field blank.
                if (v.num() > 0.0000001) nowy.field_put(pos, rt::STRZERO(v.num(), 10, 0));
            } else {
                nowy.field_put(pos, v);
            }
        }
    }
    ZAMKNIJ(s, "stary");
    ZAMKNIJ(s, "nowy");
    // The work folder may lie on another file system, where no rename reaches the table: the
    // converted table is first copied beside it, into a folder of its own.
    const std::string beside = make_work_folder(s, old_folder);
    // An empty name means no work folder could be made.
    if (beside.empty()) return;
    WorkFolder keep_or_drop(s, beside);
    if (!copy_table(s, staged, beside + name)) return;
    if (!swap_in_table(s, beside + name, target)) {
        // The failed swap may still need its table beside the target, so the folder stays.
        keep_or_drop.keep();
        return;
    }
    // The staged copy in the work folder goes only once the swap succeeded.
    drop_table(s, staged);
}

// Turns numeric id fields into ten-character text in place. The ids are exported to part_a and the
// other fields to part_b, and nowy.dbf is created with the ids as C(10,0). nowy is filled from
// part_b, or with one blank record per part_a record when there are no other fields, and then gets
// each id from part_a.
void ZMIEN_ID(Session& s, std::string_view folder_in, std::string_view file, const std::vector<std::string>& id_fields) {
    const std::string folder(folder_in);
    const std::string target = folder + std::string(file);
    if (!finish_table_swap(s, target)) return;
    if (!s.files->file_exists(target)) return;
    // The work files lie in a folder of their own beside the table: never in the kit folder, and
    // never where a table of that name could be.
    const std::string work = make_work_folder(s, folder);
    if (work.empty()) return;
    WorkFolder keep_or_drop(s, work);
    const std::string part_a = work + "part_a.dbf", part_b = work + "part_b.dbf", nowy_dbf = work + "nowy.dbf";

    AliasCloser closer(s, {"stary", "parta", "nowy"});
    if (!OTWORZ(s, folder, file, "stary")) return;
    table::WorkArea& stary = area_of(s, "stary");
    table::Structure st = stary.structure();
    std::vector<std::string> ids, others;
    for (const auto& f : st) (is_id(id_fields, f.name) ? ids : others).push_back(f.name);
    // A table without id fields is left untouched.
    if (ids.empty()) return;
    const auto host_a = host_file(s, part_a, "export"), host_b = host_file(s, part_b, "export");
    stary.export_to(host_a, ids);
    if (!others.empty()) {
        stary.export_to(host_b, others);
    }
    for (auto& f : st)
        if (is_id(id_fields, f.name)) f.type = 'C', f.len = 10, f.dec = 0;
    ZAMKNIJ(s, "stary");
    const auto host_nowy = host_file(s, nowy_dbf, "create");
    table::Workspace::create_table(host_nowy, st);

    const bool opened =
        retry(s, {.attempts = 100, .pause_hundredths = 5}, [&] { return OTWORZ(s, work, "nowy.dbf", "nowy"); });
    if (!opened || !OTWORZ(s, work, "part_a.dbf", "parta")) return;
    table::WorkArea& parta = area_of(s, "parta");
    table::WorkArea& nowy = area_of(s, "nowy");
    if (others.empty()) {
        note_table_write(nowy.path(), "append");
        for (parta.go_top(); !parta.eof(); parta.skip()) nowy.append_blank();
    } else {
        nowy.import_from(host_b);
    }
    for (nowy.go_top(); !nowy.eof(); nowy.skip()) {
        // Records are paired by record number, which holds as long as both exports wrote the rows
        // in the same order.
        parta.go_to(nowy.recno());
        for (const auto& id : ids) {
            const rt::Value v = parta.value(id);
            // Text ids are copied as they are; a numeric id above 0.000001 is zero-padded, and
            // zero or a negative one stays blank.
            if (!v.is_num()) {
                nowy.put(id, v);
            } else if (v.num() > 0.000001) {
                nowy.put(id, rt::STRZERO(v.num(), 10, 0));
            }
        }
    }
    ZAMKNIJ(s, "nowy");
    ZAMKNIJ(s, "parta");
    // A swap that stopped half way needs the new table where its note says it is.
    if (!swap_in_table(s, nowy_dbf, target)) keep_or_drop.keep();
}

// Rebuilds the table with new lengths for the fields at the given 1-based positions, staging it as
// "a" + file in the same folder. A table whose lengths already match is left as it is.
void ZMIEN_DL_POLA(Session& s, std::string_view folder_in, std::string_view file_in, const LengthChanges& changes,
                   bool keep_deleted) {
    const std::string folder(folder_in), file(file_in);
    const std::string target = folder + file;
    const std::string staged = folder + "a" + file;
    if (!finish_table_swap(s, target)) return;
    if (!s.files->file_exists(target)) return;
    // A staged table left by an earlier run is cleared before LBCREATE makes a new one.
    drop_table(s, staged);

    DeletedSetting hidden(s, !keep_deleted, true);
    AliasCloser closer(s, {"robo0", "robo1"});
    if (!OTWORZ(s, folder, file, "robo0")) return;
    table::Structure st = area_of(s, "robo0").structure();
    bool changed = false;
    for (const auto& [pos, len] : changes) {
        // Positions outside 1..field count are skipped silently.
        if (pos < 1 || pos > static_cast<int>(st.size())) continue;
        auto& f = st[static_cast<std::size_t>(pos - 1)];
        if (f.len != len) f.len = len, changed = true;
    }
    if (!changed) return;
    if (!LBCREATE(s, staged, st)) return;
    if (!OTWORZ(s, folder, "a" + file, "robo1")) return;
    table::WorkArea& robo0 = area_of(s, "robo0");
    for (robo0.go_top(); !robo0.eof(); robo0.skip()) {
        const auto values = WEZ_REKORD(s);
        // The deleted mark is read from robo0 before the selection moves to robo1.
        const bool deleted = keep_deleted && robo0.deleted();
        table::WorkArea& robo1 = area_of(s, "robo1");
        note_table_write(robo1.path(), "append");
        robo1.append_blank();
        PUT_REKORD(s, values);
        if (deleted) robo1.delete_record();
        // area_of also makes its alias current. WEZ_REKORD reads the current area and PUT_REKORD
        // writes it, so robo0 is selected again before the next read.
        area_of(s, "robo0");
    }
    ZAMKNIJ(s, "robo0");
    ZAMKNIJ(s, "robo1");
    s.settings.deleted = true;
    swap_in_table(s, staged, target);
}

// Appends the records of source that meet condition to the caller's selected table. False when
// nothing is selected, the source is missing, or opening or importing failed after ten attempts.
bool APPENDALL(Session& s, std::string_view source, const table::RecordFilter& condition) {
    table::WorkArea* caller = s.workspace.current();
    if (!caller || !s.files->file_exists(source)) return false;
    const std::string alias = caller->alias();
    // Any apendix left open is closed before the source is reopened under that alias.
    ZAMKNIJ(s, "apendix");
    const bool opened = retry_trapped(s, {.attempts = 10}, [&] {
        s.workspace.use(host_file(s, source, "use"), "apendix", table::OpenMode{.shared = true, .readonly = true});
    });
    // The caller's area is selected again before any return, so the caller keeps its selection
    // whatever the outcome.
    table::WorkArea& target = s.workspace.select(alias);
    if (!opened) return false;
    const bool imported =
        retry_trapped(s, {.attempts = 10}, [&] { target.import_from(host_file(s, source, "import"), condition); });
    ZAMKNIJ(s, "apendix");
    s.workspace.select(alias);
    return imported;
}

std::vector<rt::Value> WEZ_REK(Session& s) { return values_of(current(s, "WEZ_REK")); }

void PUT_REK(Session& s, const std::vector<rt::Value>& values) {
    put_values(current(s, "PUT_REK"), values, values.size());
}

// With blank set, the values come from the phantom record past the last one, read as empty values
// of each field's type. The record pointer is then put back where it was.
std::vector<rt::Value> WEZ_REKORD(Session& s, bool blank) {
    table::WorkArea& a = current(s, "WEZ_REKORD");
    if (!blank) return values_of(a);
    const std::uint32_t was = a.recno();
    a.go_bottom();
    a.skip();
    auto out = values_of(a);
    a.go_to(was);
    return out;
}

void PUT_REKORD(Session& s, const std::vector<rt::Value>& values, std::optional<int> max) {
    table::WorkArea& a = current(s, "PUT_REKORD");
    std::size_t n = std::min(values.size(), static_cast<std::size_t>(a.field_count()));
    // A negative max writes nothing. Example: 5 values, 8 fields and max 3 write fields 1 to 3.
    if (max) n = std::min(n, static_cast<std::size_t>(std::max(*max, 0)));
    put_values(a, values, n);
}

}  // namespace qrv::lib
