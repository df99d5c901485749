#include "steps/frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "steps/ksef.h"
#include "upgrade/shared_steps.h"

namespace qrv::steps {

using namespace qrv::literals;

namespace {

// os_code: the host's error number when the host refused.
[[noreturn]] void fail(std::string what, int gen, std::string file, std::string op, int os_code = 0) {
    throw rt::RuntimeError(std::move(what), gen, std::move(file), std::move(op), os_code);
}

// Copies source to destination; a copy that fails names the file the host refused (the source it
// would not let be read, else the copy) with the host's code.
void copy_or_fail(Session& s, const char* what, const std::string& source, const std::string& destination) {
    std::string failed;
    if (!lib::FCOPY(s, source, destination, &failed))
        fail(what, rt::kGenCreate, failed.empty() ? destination : failed, "FCOPY", errno);
}

// Puts the table staged at `staged` in the place of `target`; a swap that fails is a run-time error
// `what`, naming the file it failed on with the host's code, and one whose table another program
// changed meanwhile says so.
void swap_or_fail(Session& s, const char* what, const std::string& staged, const std::string& target) {
    std::string failed;  // the file whose look the host refused
    int os = 0;
    bool changed = false;
    if (lib::swap_in_table(s, staged, target, &os, &failed, &changed)) return;
    if (changed) throw lib::table_changed(target, "swap");
    fail(what, rt::kGenWrite, failed.empty() ? target : failed, "swap", os);
}

// "name.dbf" -> "name"
std::string_view stem(std::string_view file) { return file.substr(0, file.find('.')); }

}  // namespace

TemplateRebuild simple_rebuild(std::string table, std::string work, std::string alias, bool memo) {
    TemplateRebuild r;
    r.table = std::move(table);
    r.work = std::move(work);
    r.alias = std::move(alias);
    r.memo = memo;
    return r;
}

std::string version_of(std::string_view number) { return "026.01." + std::string(number); }

bool Step::has(std::string_view file) const { return lib::file_there(s, cFirmDir + std::string(file)); }

void Step::make_bak() { lib::MKDIR(s, cFirmDir + "bak"); }

void Step::empty_ksef_folders() {
    for (std::string_view f : ksef_folders()) lib::DEL_KAT(s, cFirmDir + std::string(f), "*.*");
}

table::WorkArea& Step::open_in(std::string_view folder, std::string_view file, std::string_view alias,
                               std::string_view tag) {
    // The report says why: damaged, memo file gone, no permission or held by another program.
    rt::RuntimeError why("");
    if (!lib::OTWORZ(s, folder, file, alias, tag, &why)) throw why;
    return lib::area_of(s, alias);
}

table::WorkArea& Step::open(std::string_view file, std::string_view alias, std::string_view tag) {
    return open_in(cFirmDir, file, alias, tag);
}

void Step::close(std::string_view alias) { lib::ZAMKNIJ(s, alias); }

int Step::field_count(std::string_view file, std::string_view alias) {
    lib::AliasCloser closer(s, {std::string(alias)});
    return open(file, alias).field_count();
}

int Step::field_width(std::string_view file, std::string_view alias, int field) {
    lib::AliasCloser closer(s, {std::string(alias)});
    return open(file, alias).field_len(field);
}

void Step::add_fields(std::string_view file, const table::Structure& fields, const std::vector<rt::Value>& initial) {
    bool changed = false;
    if (lib::DODAJ_POLE(s, fields, initial, cFirmDir, file, {}, &changed)) return;
    const int os = errno;
    const std::string table = cFirmDir + std::string(file);
    if (changed) throw lib::table_changed(table, "DODAJ_POLE");
    fail("Cannot add fields to the table", rt::kGenWrite, table, "DODAJ_POLE", os);
}

bool Step::add_fields_below(std::string_view file, std::string_view alias, int below, const table::Structure& fields,
                            const std::vector<rt::Value>& initial) {
    const bool adds = field_count(file, alias) < below;
    if (adds) add_fields(file, fields, initial);
    // Work copies that a stopped field addition left beside the table (the table already wide
    // enough), or whose removal the host refused to this one, go: a step stamped with one there
    // would leave it for good, a copy of the office's records beside the books.
    for (const char* prefix : {"z", "x"}) {
        const std::string work = cFirmDir + prefix + text::lower852(file);
        for (const std::string& f : {work, lib::memo_of(work)})
            if (lib::file_there(s, f) && !lib::DEL_FILE(s, f))
                fail(std::string("Nie można usunąć pliku"_pl), rt::kGenWrite, f, "DEL_FILE", s.files->last_error());
    }
    return adds;
}

void Step::rebuild_from_template(const TemplateRebuild& r) {
    const std::string folder = r.work_folder.empty() ? bak() : r.work_folder;
    const std::string tmpl = templates() + r.table;
    const std::string target = cFirmDir + r.table;
    const std::string work = folder + r.work;
    // A missing template ends the step before the company's table is touched.
    if (!lib::file_there(s, tmpl) || (r.memo && !lib::file_there(s, lib::memo_of(tmpl))))
        fail("Missing template", rt::kGenOpen, tmpl, "FCOPY");
    if (int os = 0; !lib::finish_table_swap(s, target, nullptr, &os))
        fail("Cannot finish an earlier swap", rt::kGenWrite, target, "swap", os);
    lib::MKDIR(s, folder);
    lib::DEL_FILE(s, lib::memo_of(work));
    copy_or_fail(s, "Cannot copy the template", tmpl, work);
    if (r.memo) copy_or_fail(s, "Cannot copy the template", lib::memo_of(tmpl), lib::memo_of(work));
    {
        lib::AliasCloser closer(s, {r.alias});
        table::WorkArea& a = open_in(folder, r.work, r.alias);
        a.import_from(lib::host_file(s, target, "APPEND FROM"), r.condition);
        a.commit();
    }
    swap_or_fail(s, "Cannot put the rebuilt table in place", work, target);
    lib::DEL_FILE(s, work);
    lib::DEL_FILE(s, lib::memo_of(work));
}

void Step::change_whole(std::string_view file, std::string_view work, std::string_view alias, std::string_view tag,
                        const std::function<void(table::WorkArea&)>& body) {
    const std::string target = cFirmDir + std::string(file);
    const std::string copy = bak() + std::string(work);
    if (int os = 0; !lib::finish_table_swap(s, target, nullptr, &os))
        fail("Cannot finish an earlier swap", rt::kGenWrite, target, "swap", os);
    lib::MKDIR(s, bak());
    const bool memo = lib::file_there(s, lib::memo_of(target));
    lib::DEL_FILE(s, lib::memo_of(copy));
    copy_or_fail(s, "Cannot copy the table", target, copy);
    if (memo) copy_or_fail(s, "Cannot copy the table", lib::memo_of(target), lib::memo_of(copy));
    const std::string copy_stem = bak() + std::string(stem(work));
    std::string why;
    if (int os = 0; lib::INDEXON(s, copy_stem, company_tags(stem(file)), &why, &os) != 0)
        throw lib::index_rebuild_error(copy_stem, why, os);
    {
        lib::AliasCloser closer(s, {std::string(alias)});
        table::WorkArea& a = open_in(bak(), work, alias, tag);
        body(a);
        a.commit();
    }
    swap_or_fail(s, "Cannot put the changed table in place", copy, target);
    for (const std::string& f : {copy, lib::memo_of(copy), copy_stem + ".cdx"}) lib::DEL_FILE(s, f);
}

void Step::replace_with_template(std::string_view file) {
    const std::string tmpl = templates() + std::string(file);
    const std::string target = cFirmDir + std::string(file);
    const std::string work = cFirmDir + "a" + std::string(file);
    if (!lib::file_there(s, tmpl)) fail("Missing template", rt::kGenOpen, tmpl, "FCOPY");
    if (int os = 0; !lib::finish_table_swap(s, target, nullptr, &os))
        fail("Cannot finish an earlier swap", rt::kGenWrite, target, "swap", os);
    const bool memo = lib::file_there(s, lib::memo_of(tmpl));
    lib::DEL_FILE(s, lib::memo_of(work));
    copy_or_fail(s, "Cannot copy the template", tmpl, work);
    if (memo) copy_or_fail(s, "Cannot copy the template", lib::memo_of(tmpl), lib::memo_of(work));
    swap_or_fail(s, "Cannot put the template in place", work, target);
    lib::DEL_FILE(s, work);
    lib::DEL_FILE(s, lib::memo_of(work));
}

void Step::retag(std::string_view table) {
    std::span<const lib::TagDef> tags = company_tags(table);
    if (tags.empty()) fail("No tags known for the table", rt::kGenArgument, std::string(table), "INDEXON");
    retag(table, tags);
}

void Step::retag(std::string_view table, std::span<const lib::TagDef> tags) {
    const std::string path = cFirmDir + std::string(table);
    if (!lib::file_there(s, path + ".dbf")) return;
    std::string why;
    if (int os = 0; lib::INDEXON(s, path, tags, &why, &os) != 0)
        throw lib::index_rebuild_error(path, why, os);
}

std::string Step::note(std::string_view name) {
    notes_.push_back(cFirmDir + std::string(name));
    return notes_.back();
}

std::string Step::wariant() {
    lib::AliasCloser closer(s, {"wer"});
    return open("wersja.dbf", "wer").value("wariant").str();
}

void Step::stamp(std::string_view number) {
    lib::AliasCloser closer(s, {"wer"});
    table::WorkArea& wer = open("wersja.dbf", "wer");
    wer.put("baza", rt::Value(version_of(number)));
    wer.put("nr", rt::Value(26.01));
    wer.put("wariant", rt::Value(std::string(number)));
    wer.commit();
}

bool Step::open_rates() {
    const std::string str = templates();
    if (!lib::file_there(s, str + "euro.dbf")) return false;
    // The index is built afresh from the table as it is now: one left from an older copy of the
    // table, one the run could not delete, or one a stopped rebuild left without its tag, would give
    // the rates of other days or none. One that cannot be built fails the step: amounts converted
    // without the right rates would be stamped for good.
    upgrade::rebuild_rates_index(s, str);
    open_in(str, "euro.dbf", "eur", "dat");
    return true;
}

void run_step(const StepDef& def, const std::function<Outcome(Step&)>& body, Session& s, const RunContext& run,
              const std::string& cFirmDir, const std::string& cProgDir, const std::string& cDataDir,
              const std::string& cWersja) {
    if (cWersja >= version_of(def.number)) return;
    Step step(s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    if (def.make_bak) step.make_bak();
    if (def.ksef == KsefFolders::first) step.empty_ksef_folders();
    const std::vector<std::string> open_before = s.workspace.aliases();
    Outcome outcome;
    try {
        outcome = body(step);
    } catch (...) {
        // The run goes on with the next company: nothing of this one stays open.
        for (const std::string& alias : s.workspace.aliases())
            if (std::find(open_before.begin(), open_before.end(), alias) == open_before.end()) lib::ZAMKNIJ(s, alias);
        throw;
    }
    if (outcome == Outcome::no_stamp) return;
    if (def.ksef == KsefFolders::last) step.empty_ksef_folders();
    const char* stamp = def.stamp_as ? def.stamp_as : def.number;
    try {
        step.stamp(stamp);
    } catch (const rt::RuntimeError&) {
        // A stamp whose record reached the disk before the rest of its write failed leaves the
        // company at the step's version: no run comes back to the step, nor to its notes.
        bool stamped = false;
        try {
            lib::AliasCloser closer(s, {"wer"});
            stamped = step.open("wersja.dbf", "wer").value("baza").str() == version_of(stamp);
        } catch (const rt::RuntimeError&) {
        }
        if (stamped)
            for (const std::string& note : step.notes()) lib::DEL_FILE(s, note);
        throw;
    }
    for (const std::string& note : step.notes()) lib::DEL_FILE(s, note);
}

std::optional<lib::Kurs> rate_on_or_before(Session& s, rt::Date day, std::string_view currency) {
    if (auto kurs = lib::WEZ_KURS(s, day, currency)) return kurs;
    table::WorkArea* eur = s.workspace.area("eur");
    if (!eur || day.empty()) return std::nullopt;
    // A soft seek stands on the first later day, or past the last one.
    eur->seek(rt::Value(day.dtos()), true);
    if (eur->eof()) {
        eur->go_bottom();
    } else {
        eur->skip(-1);
    }
    // A record whose rate is 0 or blank is as no record: the search goes on to the day before it.
    const std::string code = text::upper852(currency);
    for (; !eur->bof() && !eur->eof(); eur->skip(-1)) {
        const rt::Date earlier = eur->value("data").date();
        if (earlier.empty() || earlier >= day) return std::nullopt;
        if (auto kurs = lib::rate_in_record(*eur, code)) return kurs;
    }
    return std::nullopt;
}

void for_each_line(Session& s, std::string_view line_alias, std::string_view header_alias,
                   const std::function<void(table::WorkArea&)>& fn) {
    table::WorkArea& header = lib::area_of(s, header_alias);
    const rt::Value lpp = header.value("lpp");
    table::WorkArea& lines = s.workspace.select(line_alias);
    if (lines.seek(lpp)) {
        while (!lines.eof() && lines.value("lppf") == lpp) {
            fn(lines);
            lines.skip();
        }
    }
    s.workspace.select(header_alias);
}

std::string text_of(const table::WorkArea& area, std::string_view field) {
    const int pos = area.field_pos(field);
    if (pos > 0 && area.field(pos).type == 'C') {
        // A character field's value is its bytes: no copy of the whole field is needed to trim it.
        // Most are padded far past their text, so the blanks go eight at a time.
        const std::string_view v = area.field_bytes(pos);
        std::size_t n = v.size();
        for (std::uint64_t word; n >= 8; n -= 8) {
            std::memcpy(&word, v.data() + n - 8, 8);
            if (word != 0x2020202020202020ULL) break;
        }
        while (n > 0 && v[n - 1] == ' ') --n;
        return std::string(v.substr(0, n));
    }
    const std::string v = area.value(field).str();
    return v.substr(0, v.find_last_not_of(' ') + 1);
}

bool in_list(std::string_view code, std::string_view list) {
    return !code.empty() && list.find(code) != std::string_view::npos;
}

}  // namespace qrv::steps
