#include "lib/tables/fields.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "lib/engine/retry.h"
#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/table_access.h"
#include "platform/fs/held_writes.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/plain.h"

namespace qrv::lib {
namespace {

void pause(Session& s, int hundredths) { s.pauser->sleep_hundredths(hundredths); }

bool has_field(const table::Structure& st, const std::string& name) {
    return std::any_of(st.begin(), st.end(), [&](const table::FieldDef& f) { return f.name == name; });
}

// Deletes the file and waits for it to be gone: ten tests, 0.10 s after each that still finds it.
// A failure reported by the result, with the host's error number of the call that failed in errno
// (0 when none was told).
bool refused(int os_code) {
    errno = os_code;
    return false;
}

// A look the host refuses raises refused_read: the file may well be there still.
bool delete_and_wait(Session& s, const std::string& file) {
    if (!file_there(s, file)) return true;
    DEL_FILE(s, file);
    const int error = s.files->last_error();
    return retry(s, {.attempts = 10, .pause_hundredths = 10}, [&] { return !file_there(s, file); }) ||
           !file_there(s, file) || refused(error);
}

// Up to ten attempts to create the table, with the pause after each that fails.
bool create_table(Session& s, const std::string& file, const table::Structure& structure, int pause_after) {
    int error = 0;
    return retry_trapped(s, {.attempts = 10, .pause_hundredths = pause_after},
                         [&] {
                             try {
                                 table::Workspace::create_table(host_file(s, file, "create"), structure);
                             } catch (const rt::RuntimeError& e) {
                                 error = e.osCode;
                                 throw;
                             }
                         }) ||
           refused(error);
}

// VAL: the number at the start of the text, 0 when there is none.
int number_of(const std::string& t) { return std::atoi(t.c_str()); }

}  // namespace

std::filesystem::path host_file(Session& s, std::string_view name, const char* operation) {
    auto p = s.files->host_path(name);
    if (!p) throw rt::RuntimeError("Cannot map the path", rt::kGenOpen, std::string(name), operation);
    handed_to_engine(s, *p, name);
    return *p;
}

namespace {

// Where the extension of a host path or a Windows-form name begins (its end when it has none).
std::size_t extension_at(std::string_view path, char separator) {
    const auto dot = path.find_last_of('.');
    const auto cut = path.find_last_of(separator);
    return dot == std::string_view::npos || (cut != std::string_view::npos && dot < cut) ? path.size() : dot;
}

}  // namespace

void handed_to_engine(Session& s, const std::string& host, std::string_view name) {
    const std::size_t ext = extension_at(host, '/');
    s.engine_names[host.substr(0, ext)] = {std::string(name), host.substr(ext)};
}

rt::RuntimeError named_for_user(const Session& s, rt::RuntimeError e) {
    // Host paths are absolute; the system's own names begin with a drive, a "." or a "\".
    if (e.filename.empty() || e.filename.front() != '/') return e;
    const std::string& host = e.filename;
    const std::size_t ext = extension_at(host, '/');
    if (auto it = s.engine_names.find(host.substr(0, ext)); it != s.engine_names.end()) {
        const std::string& name = it->second.windows;
        const std::string extension = host.substr(ext);
        e.filename = extension == it->second.host_extension
                         ? name
                         : name.substr(0, extension_at(name, '\\')) + text::lower852(text::utf8_to_cp852(extension));
    } else if (auto name = s.files->windows_path(host)) {
        e.filename = *name;
    } else {
        e.filename = text::utf8_to_cp852(host);
    }
    return e;
}

void note_table_write(const std::filesystem::path& file, const char* operation) {
    io::write_out_held();  // a held write that fails is raised as its own table's error
    if (!fs::note_mutation(operation, file.string()))
        throw rt::RuntimeError("Write error", rt::kGenWrite, file.string(), operation, errno);
}

table::WorkArea& area_of(Session& s, std::string_view alias) { return s.workspace.select(alias); }

AliasCloser::~AliasCloser() {
    for (const auto& a : aliases_) {
        try {
            ZAMKNIJ(s_, a);
        } catch (const rt::RuntimeError&) {  // closing after a failure; the failure is what counts
        }
    }
}

void AliasCloser::close() {
    std::optional<rt::RuntimeError> first;
    for (const auto& a : std::exchange(aliases_, {})) {
        try {
            ZAMKNIJ(s_, a);
        } catch (const rt::RuntimeError& e) {
            if (!first) first = e;
        }
    }
    if (first) throw *first;
}

bool EXPORTUJ(Session& s, std::string_view target, const std::vector<std::string>& fields,
              const table::RecordFilter& condition) {
    const std::string file(target);
    if (!delete_and_wait(s, file)) return false;
    if (!delete_and_wait(s, memo_of(file))) return false;
    int error = 0;
    const bool exported = retry_trapped(s, {.attempts = 10, .pause_hundredths = 20}, [&] {
        table::WorkArea* area = s.workspace.current();
        if (!area) throw rt::RuntimeError("Work area not in use", rt::kGenNoAlias, {}, "export");
        try {
            area->export_to(host_file(s, file, "export"), fields, condition);
        } catch (const rt::RuntimeError& e) {
            error = e.osCode;
            throw;
        }
    });
    return (exported && file_there(s, file)) || refused(error);
}

bool LBCREATE(Session& s, std::string_view file_in, const table::Structure& structure) {
    const std::string file(file_in);
    auto& fs = *s.files;
    DEL_FILE(s, file);
    for (int pass = 1; pass <= 10; ++pass) {
        if (!file_there(s, file)) break;
        pause(s, 10);
        fs.change_attributes(file, "-R-S-H");
        pause(s, 10);
        DEL_FILE(s, file);
    }
    return create_table(s, file, structure, 10) && file_there(s, file);
}

bool DODAJ_POLE(Session& s, const table::Structure& new_fields, const std::vector<rt::Value>& initial,
                std::string_view folder_in, std::string_view file, const LengthChanges& lengths,
                bool* table_changed) {
    if (table_changed) *table_changed = false;
    const std::string folder(folder_in);
    const std::string name = text::lower852(file);
    const std::string target = folder + name;
    const std::string copy = folder + "z" + name;
    const std::string fresh = folder + "x" + name;
    if (int os = 0; !finish_table_swap(s, target, nullptr, &os)) return refused(os);

    AliasCloser closer(s, {"robo", "robo0", "robo1"});
    rt::RuntimeError why{""};
    if (!OTWORZ(s, folder, name, "robo", {}, &why)) return refused(why.osCode);
    table::Structure st = area_of(s, "robo").structure();
    for (const auto& [pos, len] : lengths)
        if (pos >= 1 && pos <= static_cast<int>(st.size())) st[static_cast<std::size_t>(pos - 1)].len = len;

    std::vector<bool> present;
    for (const auto& f : new_fields) present.push_back(has_field(st, f.name));
    if (std::all_of(present.begin(), present.end(), [](bool p) { return p; })) {
        ZAMKNIJ(s, "robo");
        // Work files of a run that was stopped after its table was already in place. A look the
        // host refuses raises refused_read: the file may well be there.
        for (const auto& f : {copy, fresh})
            if (file_there(s, f) || file_there(s, memo_of(f))) {
                DEL_FILE(s, f);
                DEL_FILE(s, memo_of(f));
            }
        return true;
    }
    area_of(s, "robo");
    if (!EXPORTUJ(s, copy)) {
        const int error = errno;
        ZAMKNIJ(s, "robo");
        return refused(error);
    }
    ZAMKNIJ(s, "robo");

    // Each new field with its initial value, at its position behind the old fields.
    std::vector<std::pair<int, rt::Value>> initial_at;
    for (std::size_t i = 0; i < new_fields.size(); ++i) {
        if (present[i]) continue;
        st.push_back(new_fields[i]);
        if (i < initial.size() && !initial[i].is_nil()) initial_at.emplace_back(static_cast<int>(st.size()), initial[i]);
    }
    if (!LBCREATE(s, fresh, st)) return false;

    if (!OTWORZ(s, folder, "z" + name, "robo0", {}, &why)) return refused(why.osCode);
    table::WorkArea& from = area_of(s, "robo0");
    if (!OTWORZ(s, folder, "x" + name, "robo1", {}, &why)) return refused(why.osCode);
    table::WorkArea& to = area_of(s, "robo1");
    to.append_values_from(from, initial_at, [&] { note_table_write(to.path(), "append"); });
    ZAMKNIJ(s, "robo0");
    ZAMKNIJ(s, "robo1");

    if (int os = 0; !swap_in_table(s, fresh, target, &os, nullptr, table_changed)) return refused(os);
    DEL_FILE(s, copy);
    DEL_FILE(s, memo_of(copy));
    return true;
}

bool DODAJ_POLA(Session& s, std::string_view folder_in, std::string_view file_in, const table::Structure& new_fields) {
    const std::string folder(folder_in), file(file_in);
    const std::string target = folder + file;
    if (!finish_table_swap(s, target)) return false;
    if (!file_there(s, target)) return true;

    // The new table is built in a folder of its own, where no table of the folder can be in its
    // way; so is the copy of a table that is itself named "stary.dbf".
    const std::string work = make_work_folder(s, folder);
    if (work.empty()) return false;
    WorkFolder keep_or_drop(s, work);
    const std::string copy_folder = text::upper852(file) == "STARY.DBF" ? work : folder;
    const std::string copy = copy_folder + "stary.dbf";
    const std::string fresh = work + "nowy.dbf";

    retry(s, {.attempts = 10}, [&] { return DEL_FILE(s, copy); });
    pause(s, 10);

    AliasCloser closer(s, {"ala", "stary0", "nowy"});
    table::Structure st;
    {
        DeletedSetting visible(s, false);
        if (!OTWORZ(s, folder, file, "ala")) return false;
        table::WorkArea& ala = area_of(s, "ala");
        st = ala.structure();
        const auto host = host_file(s, copy, "export");
        ala.export_to(host);
        ZAMKNIJ(s, "ala");
    }

    bool appended = false;
    for (const auto& f : new_fields) {
        table::FieldDef def = f;
        def.name = text::upper852(f.name);
        if (has_field(st, def.name)) continue;
        st.push_back(def);
        appended = true;
    }
    if (!appended) return true;

    DeletedSetting visible(s, false);
    // An attempt that opened the table and then failed leaves its area open; the next starts afresh.
    if (!retry(s, {.attempts = 10, .pause_hundredths = 5}, [&] {
            if (S_OTWORZ(s, copy_folder, "stary.dbf", "stary0")) return true;
            ZAMKNIJ(s, "stary0");
            return false;
        }))
        return false;

    // The old table stays as it is: the new one is built beside it and swapped in when complete.
    pause(s, 10);
    if (!create_table(s, fresh, st, 5)) return false;

    pause(s, 50);
    if (!retry(s, {.attempts = 10, .pause_hundredths = 5}, [&] { return OTWORZ(s, work, "nowy.dbf", "nowy"); }))
        return false;
    table::WorkArea& nowy = area_of(s, "nowy");
    nowy.import_from(host_file(s, copy, "import"));
    ZAMKNIJ(s, "nowy");
    ZAMKNIJ(s, "stary0");
    // A swap that stopped half way needs the new table where its note says it is.
    if (!swap_in_table(s, fresh, target)) {
        keep_or_drop.keep();
        return false;
    }
    return true;
}

bool SA_POLA(Session& s, std::string_view folder, std::string_view file, const std::vector<std::string>& names) {
    const std::string table = std::string(folder) + std::string(file);
    if (!finish_table_swap(s, table)) return false;
    if (!file_there(s, table)) return true;
    AliasCloser closer(s, {"rob"});
    // A table that cannot be opened cannot be shown to have the fields.
    if (!OTWORZ(s, folder, file, "rob")) return false;
    const table::Structure st = area_of(s, "rob").structure();
    ZAMKNIJ(s, "rob");
    for (const auto& n : names)
        if (!has_field(st, text::upper852(n))) return false;
    return true;
}

void DBF_CREATE(Session& s, std::string_view file, std::string_view structure_text) {
    DEL_FILE(s, memo_of(file));
    DEL_FILE(s, file);
    table::Structure st;
    for (auto end = structure_text.find('\x04'); end != std::string_view::npos; end = structure_text.find('\x04')) {
        const std::string entry(text::trim(structure_text.substr(0, end)));
        structure_text.remove_prefix(end + 1);
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (int cut = 0; cut < 3; ++cut) {
            auto bar = entry.find('|', from);
            if (bar == std::string::npos) break;
            parts.emplace_back(text::trim(std::string_view(entry).substr(from, bar - from)));
            from = bar + 1;
        }
        parts.emplace_back(text::trim(std::string_view(entry).substr(from)));
        parts.resize(4);
        table::FieldDef f;
        f.name = parts[0];
        f.type = parts[1].empty() ? ' ' : parts[1][0];
        f.len = number_of(parts[2]);
        f.dec = number_of(parts[3]);
        st.push_back(f);
    }
    const auto host = host_file(s, file, "create");
    table::Workspace::create_table(host, st);
}

}  // namespace qrv::lib
