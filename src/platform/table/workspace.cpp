#include "platform/table/workspace.h"

#include <algorithm>
#include <optional>

#include "platform/runtime/error.h"
#include "platform/table/cdx.h"
#include "platform/table/counters.h"
#include "platform/table/bulk_copy.h"
#include "platform/table/dbf.h"
#include "platform/table/field_names.h"
#include "platform/table/keyexpr.h"
#include "platform/table/table_transfer.h"
#include "platform/text/codepage.h"

namespace qrv::table {
namespace fs = std::filesystem;
namespace {

std::string upper(std::string_view s) { return text::upper852(s); }

[[noreturn]] void raise(const std::string& what, int gen, const fs::path& file, const char* op) {
    throw rt::RuntimeError(what, gen, file.string(), op);
}

// Whether two paths name one file (an index bag already in the list). Where the host would not let
// either be looked at (but did not say it is not there), the same text is the same file: a bag is
// never taken for another and opened a second time beside itself.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const bool refused = ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    return refused && a.lexically_normal() == b.lexically_normal();
}

}  // namespace

namespace {

// A record seen through another, noting which fields a key expression takes from it.
class ReadsView : public RecordSource {
public:
    ReadsView(const RecordSource& inner, std::vector<int>& reads) : inner_(inner), reads_(reads) {}
    const Structure& structure() const override { return inner_.structure(); }
    rt::Value field_value(int index) const override {
        reads_.push_back(index);
        return inner_.field_value(index);
    }

private:
    const RecordSource& inner_;
    std::vector<int>& reads_;
};

}  // namespace

// One record buffer seen as key expressions see it.
class WorkArea::View : public RecordSource {
public:
    View(const DbfFile& dbf, std::string_view rec) : dbf_(dbf), rec_(rec) {}
    const Structure& structure() const override { return dbf_.structure(); }
    rt::Value field_value(int index) const override { return dbf_.decode(index, rec_); }
    std::string_view bytes() const override { return rec_; }
    int field_offset(int index) const override { return dbf_.field_offset(index); }

private:
    const DbfFile& dbf_;
    std::string_view rec_;
};

// What key expressions need of the other work areas: their structures when compiling alias->field,
// their current records when evaluating it.
struct AreaAccess {
    static StructureResolver structures(Workspace& ws) {
        return [&ws](std::string_view a) -> const Structure* {
            WorkArea* w = ws.area(a);
            return w ? &w->structure() : nullptr;
        };
    }
    // The views live in `views` as long as the resolver is used.
    static AliasResolver records(Workspace& ws, std::vector<std::unique_ptr<WorkArea::View>>& views) {
        return [&ws, &views](std::string_view a) { return current(ws.area(a), views); };
    }
    // For keys made of a record in hand (one being indexed, or the old or new form of a changed
    // one), which need not be the area's current record: the area's own alias names that record,
    // as its bare field names do. `record` may be pointed at another record between keys.
    struct InHand {
        Workspace& ws;
        std::vector<std::unique_ptr<WorkArea::View>>& views;
        const WorkArea& self;
        const RecordSource* record;
    };
    // One pointer captured: the resolver is made for every changed record and stays off the heap.
    static AliasResolver records(const InHand& h) {
        return [&h](std::string_view a) -> const RecordSource* {
            WorkArea* w = h.ws.area(a);
            return w == &h.self ? h.record : current(w, h.views);
        };
    }

private:
    static const RecordSource* current(WorkArea* w, std::vector<std::unique_ptr<WorkArea::View>>& views) {
        if (!w) return nullptr;
        views.push_back(std::make_unique<WorkArea::View>(*w->dbf_, w->record()));
        return views.back().get();
    }
};

struct WorkArea::Relation {
    std::string child;
    KeyExpr expr;
};

struct OpenTag {
    TagInfo info;
    KeyExpr expr;
    bool has_expr = true;    // false: a foreign expression this engine cannot evaluate
    bool maintained = true;  // false: such an expression or a FOR condition; read, never changed
    // The fields of the own record the key is made of, once known (never for a key over another
    // alias, whose fields depend on which areas are open).
    std::vector<int> reads = {};
    bool reads_known = false;
    bool reads_usable = false;
};

struct OpenBag {
    std::unique_ptr<CdxFile> cdx;
    std::vector<OpenTag> tags;
};

struct AreaOrders {
    std::vector<OpenBag> bags;
    int bag = -1, tag = -1;  // the controlling order
    std::optional<CdxFile::Cursor> cursor;
    bool synced = false;  // the cursor stands on the current record

    const OpenTag* focus() const {
        return bag < 0 ? nullptr : &bags[static_cast<std::size_t>(bag)].tags[static_cast<std::size_t>(tag)];
    }
};

// ---- Workspace -----------------------------------------------------------------------------------

Workspace::Workspace(const rt::Settings& settings) : settings_(settings), collation_(text::polish_collation()) {}

Workspace::~Workspace() {
    try {
        close_all();
    } catch (...) {  // nothing can be reported from here; what was written stays written
    }
}

WorkArea& Workspace::use(const fs::path& dbf, std::string_view alias_in, OpenMode mode) {
    std::string alias(alias_in);
    if (alias.empty()) alias = upper(dbf.stem().string());
    if (used(alias)) raise("Alias already in use: " + alias, rt::kGenOpen, dbf, "use");
    if (!dbe_.usable()) raise("Database engine not available: FOXCDX", rt::kGenOpen, dbf, "use");
    DbfFile::Access access = DbfFile::Access::Exclusive;
    if (mode.readonly)
        access = DbfFile::Access::ReadOnly;
    else if (mode.shared)
        access = DbfFile::Access::Shared;
    // Nearly every table is named as it is spelt on the disk: the open is the look for it.
    bool missing = false;
    auto file = DbfFile::open(dbf, access, &missing);
    if (missing) {
        const fs::path found = find_sibling(dbf);
        if (found.empty()) raise("Open error", rt::kGenOpen, dbf, "use");
        file = DbfFile::open(found, access);
    }
    std::unique_ptr<WorkArea> area(new WorkArea(*this, alias, std::move(file), mode));
    // A table whose first record cannot be read is not opened: the caller is told the open failed,
    // and an area left behind would hold the table (every exclusive open of it refused as in use)
    // and its alias (every later attempt refused as an alias in use, the first cause lost).
    area->go_top();
    areas_.push_back(std::move(area));
    current_ = areas_.back().get();
    return *current_;
}

bool Workspace::used(std::string_view alias) const {
    return std::any_of(areas_.begin(), areas_.end(), [&](const auto& a) { return same_name(a->alias(), alias); });
}

WorkArea* Workspace::area(std::string_view alias) {
    for (auto& a : areas_)
        if (same_name(a->alias(), alias)) return a.get();
    return nullptr;
}

WorkArea& Workspace::select(std::string_view alias) {
    WorkArea* a = area(alias);
    if (!a) throw rt::RuntimeError("Alias does not exist: " + std::string(alias), rt::kGenNoAlias, {}, "select");
    current_ = a;
    return *a;
}

void Workspace::select_none() { current_ = nullptr; }

void Workspace::close(std::string_view alias) {
    auto it = std::find_if(areas_.begin(), areas_.end(), [&](const auto& a) { return same_name(a->alias(), alias); });
    if (it == areas_.end()) return;
    std::unique_ptr<WorkArea> a = std::move(*it);
    areas_.erase(it);
    if (current_ == a.get()) current_ = nullptr;
    a->flush_record();
    a->flush_files();
}

void Workspace::close_all() {
    while (!areas_.empty()) close(areas_.front()->alias());
}

std::vector<std::string> Workspace::aliases() const {
    std::vector<std::string> out;
    for (const auto& a : areas_) out.push_back(a->alias());
    return out;
}

void Workspace::create_table(const fs::path& dbf, const Structure& fields) { DbfFile::create(dbf, fields); }

// ---- WorkArea: basics ----------------------------------------------------------------------------

WorkArea::WorkArea(Workspace& ws, std::string alias, std::unique_ptr<DbfFile> dbf, OpenMode mode)
    : ws_(ws),
      alias_(std::move(alias)),
      mode_(mode),
      dbf_(std::move(dbf)),
      names_(dbf_->structure()),
      orders_(std::make_unique<AreaOrders>()) {
    load_eof();
}

WorkArea::~WorkArea() = default;

const fs::path& WorkArea::path() const { return dbf_->path(); }
const Structure& WorkArea::structure() const { return dbf_->structure(); }
int WorkArea::field_count() const { return static_cast<int>(dbf_->structure().size()); }

int WorkArea::field_pos(std::string_view name) const { return names_.find(name); }

const FieldDef& WorkArea::field(int pos) const {
    if (pos < 1 || pos > field_count())
        raise("Field position out of range: " + std::to_string(pos), rt::kGenBound, path(), "field");
    return dbf_->structure()[static_cast<std::size_t>(pos - 1)];
}

std::uint32_t WorkArea::reccount() const { return dbf_->record_count(); }

void WorkArea::require_writable(const char* op) const {
    if (!dbf_->writable()) raise("Table is read-only", rt::kGenWrite, path(), op);
}

void WorkArea::require_exclusive(const char* op) const {
    require_writable(op);
    if (dbf_->shared()) raise("Table must be open exclusively", rt::kGenLock, path(), op);
}

// ---- record buffer -------------------------------------------------------------------------------

// Most records a walk or a seek stands on are only read: they are read where the table keeps them,
// and copied only when changed.
void WorkArea::load(std::uint32_t recno) {
    flush_changes();
    recno_ = recno;
    eof_ = false;
    cur_ = dbf_->view_record(recno, copy_);
    own_ = false;
}

void WorkArea::own() {
    if (own_) return;
    if (cur_.data() != copy_.data()) copy_.assign(cur_);
    orig_ = copy_;
    own_ = true;
}

void WorkArea::load_eof() {
    flush_changes();
    recno_ = dbf_->record_count() + 1;
    // Seeks that miss come here time and again: the blank record goes into the room the buffers
    // have rather than into a string made for it.
    copy_.assign(static_cast<std::size_t>(dbf_->record_length()), ' ');
    orig_.assign(copy_);
    own_ = true;
    eof_ = true;
}

// The keys change first and the record after them. When either fails, the keys already changed go
// back and the change of the record is undone, so that record and tags agree after any error.
void WorkArea::flush_record() {
    if (fresh_) {
        // A new record goes out with its values, its count and then its keys, once.
        fresh_ = dirty_ = false;
        dbf_->write_record(recno_, copy_);
        orig_ = copy_;
        if (!orders_->bags.empty())
            add_keys(recno_, copy_);
        else if (dbf_->shared())
            dbf_->make_durable();
        return;
    }
    if (!dirty_) return;
    dirty_ = false;
    std::vector<KeyStep> done;
    try {
        tag_keys_changed(recno_, orig_, copy_, false, &done);
        // A record whose keys moved is written at once, so that its keys go back should the write
        // fail; one whose keys stayed may wait to go out with the records after it.
        dbf_->write_record(recno_, copy_, done.empty());
    } catch (...) {
        undo_keys(done);
        copy_ = orig_;
        throw;
    }
    orig_ = copy_;
}

// A record number read from the controlling order: one past the table's count is damage of the
// index (or keys a stopped writer left), reported with the index file's name, never a blank row.
void WorkArea::load_keyed(std::uint32_t recno) {
    if (recno < 1 || recno > dbf_->record_count()) {
        if (dbf_->shared()) dbf_->refresh_count();
        if (recno < 1 || recno > dbf_->record_count())
            raise("Index names record " + std::to_string(recno) + " past the end of the table (" +
                      std::to_string(dbf_->record_count()) + " records)",
                  rt::kGenCorruption, orders_->bags[static_cast<std::size_t>(orders_->bag)].cdx->path(), "skip");
    }
    load(recno);
}

// After a lock is won the record is read again: what was read before the lock may have been
// changed by its holder, and the key bookkeeping must start from what is on disk.
void WorkArea::reread_locked(std::uint32_t recno) {
    if (!dbf_->shared() || fresh_ || eof_ || recno != recno_ || recno < 1 || recno > dbf_->record_count()) return;
    std::string disk;
    dbf_->read_record(recno, disk);
    orig_ = disk;
    if (!dirty_) copy_ = std::move(disk);
    own_ = true;
    orders_->synced = false;
}

rt::Value WorkArea::field_get(int pos) const {
    field(pos);
    return dbf_->decode(pos - 1, record());
}

std::string_view WorkArea::field_bytes(int pos) const {
    const FieldDef& f = field(pos);
    return record().substr(static_cast<std::size_t>(dbf_->field_offset(pos - 1)),
                                         static_cast<std::size_t>(f.len));
}

void WorkArea::field_put(int pos, const rt::Value& v) {
    field(pos);
    require_writable("replace");
    if (eof_ || recno_ < 1 || recno_ > dbf_->record_count()) return;  // the blank record takes nothing
    own();
    dbf_->encode(pos - 1, v, copy_);
    dirty_ = true;
}

rt::Value WorkArea::value(std::string_view name) const {
    const int pos = field_pos(name);
    if (pos == 0) raise("Field does not exist: " + std::string(name), rt::kGenNoField, path(), "field");
    return dbf_->decode(pos - 1, record());  // a position found by name is in range
}

void WorkArea::put(std::string_view name, const rt::Value& v) {
    const int pos = field_pos(name);
    if (pos == 0) raise("Field does not exist: " + std::string(name), rt::kGenNoField, path(), "field");
    field_put(pos, v);
}

bool WorkArea::deleted() const {
    const std::string_view r = record();
    return !r.empty() && r[0] == '*';
}

void WorkArea::delete_record() {
    require_writable("delete");
    if (eof_ || recno_ > dbf_->record_count()) return;
    own();
    copy_[0] = '*';
    dirty_ = true;
}

void WorkArea::recall() {
    require_writable("recall");
    if (eof_ || recno_ > dbf_->record_count()) return;
    own();
    copy_[0] = ' ';
    dirty_ = true;
}

void WorkArea::commit() {
    flush_record();
    flush_files();
}

void WorkArea::flush_files() {
    dbf_->flush();
    for (auto& b : orders_->bags) b.cdx->flush();
}

void WorkArea::return_to(std::uint32_t recno, bool eof) {
    if (eof) {
        load_eof();
    } else {
        load(recno);
        eof_ = false;
    }
    orders_->synced = false;
}

void WorkArea::rollback() {
    if (own_) copy_ = orig_;
    dirty_ = false;
}

// ---- locks and append ----------------------------------------------------------------------------

bool WorkArea::rlock() {
    if (eof_ || recno_ < 1 || recno_ > dbf_->record_count()) return false;
    return rlock(recno_);
}

bool WorkArea::rlock(std::uint32_t recno) {
    if (recno < 1) return false;
    if (std::find(locks_.begin(), locks_.end(), recno) != locks_.end() || file_locked_) return true;
    if (!dbf_->lock_record(recno)) return false;
    locks_.push_back(recno);
    reread_locked(recno);
    return true;
}

bool WorkArea::flock() {
    if (file_locked_) return true;
    unlock();
    if (!dbf_->lock_file()) return false;
    file_locked_ = true;
    reread_locked(recno_);
    return true;
}

void WorkArea::unlock() {
    flush_record();
    for (std::uint32_t r : locks_) dbf_->unlock_record(r);
    locks_.clear();
    if (file_locked_) dbf_->unlock_file();
    file_locked_ = false;
}

bool WorkArea::append_blank() {
    require_writable("append");
    flush_record();
    neterr_ = false;
    const bool shared = dbf_->shared();
    if (shared) {
        if (!file_locked_) unlock();
        if (!dbf_->lock_header()) {
            neterr_ = true;
            return false;
        }
    }
    struct HeaderLock {
        DbfFile* dbf;
        bool held;
        ~HeaderLock() {
            if (held) dbf->unlock_header();
        }
    } guard{dbf_.get(), shared};
    const std::string blank = dbf_->blank_record();
    if (shared) {
        dbf_->refresh_count();
        if (!file_locked_ && !dbf_->lock_record(dbf_->record_count() + 1)) {
            neterr_ = true;
            return false;
        }
    }
    // Held in memory until its values are in: a stop before then leaves no blank record behind,
    // and no other opener ever reads one.
    const std::uint32_t recno = dbf_->hold_append(blank);
    if (shared && !file_locked_) locks_.push_back(recno);
    recno_ = recno;
    copy_ = blank;
    orig_ = blank;
    own_ = true;
    fresh_ = true;
    eof_ = bof_ = found_ = false;
    orders_->synced = false;
    moved();
    return true;
}

// ---- navigation ----------------------------------------------------------------------------------

bool WorkArea::ordered() const { return orders_->bag >= 0; }

bool WorkArea::visible() {
    if (eof_) return true;
    if (ws_.settings().deleted && deleted()) return false;
    if (filter_ && !filter_(*this)) return false;
    return true;
}

void WorkArea::sync_cursor() {
    AreaOrders& o = *orders_;
    if (!ordered() || o.synced) return;
    const OpenTag* t = o.focus();
    CdxFile::Cursor& c = *o.cursor;
    o.synced = true;
    if (eof_) {
        c.last();
        c.next();
        return;
    }
    if (t->has_expr) {
        std::vector<std::unique_ptr<View>> views;
        const AliasResolver resolve = AreaAccess::records(ws_, views);
        if (c.seek_entry(t->expr.key(View(*dbf_, record()), &resolve), recno_)) return;
    }
    // The key cannot be computed, or no longer matches what the tag holds (a key over another
    // alias): the record is looked for along the tag.
    for (bool ok = c.first(); ok; ok = c.next())
        if (c.recno() == recno_) return;
    c.last();
    c.next();
}

// One record on in the order (natural or controlling); false, without moving, at its end.
bool WorkArea::step(bool forward) {
    flush_changes();
    if (ordered()) {
        sync_cursor();
        CdxFile::Cursor& c = *orders_->cursor;
        if (!(forward ? c.next() : c.prev())) return false;
        load_keyed(c.recno());
        orders_->synced = true;
        return true;
    }
    if (forward && recno_ >= dbf_->record_count() && dbf_->shared()) dbf_->refresh_count();
    const std::uint32_t n = forward ? recno_ + 1 : recno_ - 1;
    if (n < 1 || n > dbf_->record_count()) return false;
    load(n);
    return true;
}

// One record on; past the end of the order eof (forward) or bof (backward), and false.
bool WorkArea::advance(bool forward) {
    if (step(forward)) return true;
    if (forward)
        load_eof();
    else
        hit_bof();
    return false;
}

// Past the beginning: the area stands on the first visible record (at eof when there is none)
// with bof set.
void WorkArea::hit_bof() {
    if (ordered()) {
        CdxFile::Cursor& c = *orders_->cursor;
        if (c.first()) {
            load_keyed(c.recno());
            orders_->synced = true;
        } else {
            load_eof();
        }
    } else if (dbf_->record_count() == 0) {
        load_eof();
    } else {
        load(1);
    }
    if (!eof_) settle(true);
    bof_ = true;
}

// From the record the area stands on to the nearest visible one in the given direction; past the
// end of the order eof (forward) or bof (backward).
void WorkArea::settle(bool forward) {
    while (!eof_ && !visible() && advance(forward)) {
    }
}

void WorkArea::go_top() { go_end(true); }
void WorkArea::go_bottom() { go_end(false); }

void WorkArea::go_end(bool top) {
    flush_record();
    if (dbf_->shared()) dbf_->refresh_count();
    found_ = bof_ = eof_ = false;
    const std::uint32_t count = dbf_->record_count();
    if (ordered()) {
        CdxFile::Cursor& c = *orders_->cursor;
        if (top ? c.first() : c.last()) {
            load_keyed(c.recno());
            orders_->synced = true;
        } else {
            load_eof();
        }
    } else if (count == 0) {
        load_eof();
    } else {
        load(top ? 1 : count);
    }
    if (!eof_) settle(top);
    if (!top && bof_) load_eof();  // nothing visible before the end
    if (eof_) bof_ = true;
    moved();
}

void WorkArea::go_to(std::uint32_t recno) {
    flush_record();
    if (dbf_->shared() && recno > dbf_->record_count()) dbf_->refresh_count();
    found_ = false;
    bof_ = false;
    if (recno < 1 || recno > dbf_->record_count()) {
        load_eof();
    } else {
        load(recno);
        eof_ = false;
    }
    orders_->synced = false;
    moved();
}

void WorkArea::skip(long n) {
    flush_changes();
    found_ = false;
    if (n == 0) {
        if (!eof_) load(recno_);
        moved();
        return;
    }
    const bool forward = n > 0;
    long steps = forward ? n : -n;
    bof_ = false;
    if (eof_ && !forward) {  // back from the end: the last visible record is the first step
        go_end(false);
        if (eof_ || --steps == 0) return;
    }
    while (steps-- > 0 && !eof_) {
        if (!advance(forward)) break;
        settle(forward);
        if (bof_) break;
    }
    moved();
}

bool WorkArea::seek(const rt::Value& key, std::optional<bool> soft_opt, bool last) {
    flush_record();
    const OpenTag* t = orders_->focus();
    if (!t) raise("No controlling order for a seek", rt::kGenArgument, path(), "seek");
    if (!t->has_expr)
        raise("Key expression of order " + t->info.name + " cannot be evaluated", rt::kGenUnsupported, path(), "seek");
    const bool soft = soft_opt.value_or(ws_.settings().softseek);
    const std::string enc = t->expr.encode(key);
    CdxFile::Cursor& c = *orders_->cursor;
    bof_ = false;
    eof_ = false;
    bool hit = c.seek(enc, true);
    auto matches = [&]() { return !c.eof() && c.key().compare(0, enc.size(), enc) == 0; };
    if (hit && last) {
        while (c.next() && matches()) {
        }
        if (c.eof()) c.last(); else c.prev();
    }
    if (c.eof()) {
        load_eof();
    } else {
        load_keyed(c.recno());
        if (last) {
            while (!visible()) {
                if (!c.prev() || !matches()) {
                    c.seek(enc, true);
                    load_keyed(c.recno());
                    break;
                }
                load_keyed(c.recno());
            }
        }
        orders_->synced = true;
        settle(true);
    }
    hit = !eof_ && matches();
    found_ = hit;
    if (!hit && !soft && !eof_) load_eof();
    orders_->synced = !eof_;
    moved();
    return found_;
}

// ---- filter and relations ------------------------------------------------------------------------

void WorkArea::set_filter(RecordFilter f) { filter_ = std::move(f); }
void WorkArea::clear_filter() { filter_ = nullptr; }

void WorkArea::set_relation(std::string_view child_alias, std::string_view key_expr) {
    if (!ws_.area(child_alias)) raise("Alias does not exist: " + std::string(child_alias), rt::kGenNoAlias, path(), "relation");
    KeyExpr expr = KeyExpr::compile(key_expr, structure(), AreaAccess::structures(ws_), ws_.collation());
    relations_.push_back(Relation{std::string(child_alias), std::move(expr)});
    moved();
}

void WorkArea::clear_relation() { relations_.clear(); }

void WorkArea::moved() {
    // Relations that lead back to this area (directly or round a ring) stop here.
    if (relations_.empty() || moving_) return;
    moving_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{moving_};
    std::vector<std::unique_ptr<View>> views;
    const AliasResolver resolve = AreaAccess::records(ws_, views);
    for (const Relation& r : relations_) {
        WorkArea* child = ws_.area(r.child);
        if (!child || child == this) continue;
        const rt::Value v = r.expr.evaluate(View(*dbf_, record()), &resolve);
        if (child->ordered()) {
            child->seek(v, false);
        } else if (v.is_num()) {
            child->go_to(static_cast<std::uint32_t>(std::max(0.0, v.num())));
        } else {
            child->go_to(0);
        }
    }
}

// ---- orders --------------------------------------------------------------------------------------

void WorkArea::ord_list_add(const fs::path& cdx) {
    flush_record();
    const fs::path found = find_sibling(cdx);
    if (found.empty()) raise("Open error", rt::kGenOpen, cdx, "ordlistadd");
    for (const auto& b : orders_->bags)
        if (same_file(b.cdx->path(), found)) return;
    // Nobody else reaches the index of a table held exclusively: its opens skip the sharing locks.
    add_bag(CdxFile::open(found, dbf_->writable(), ws_.collation(), &structure(), !dbf_->shared()));
    if (orders_->bag < 0 && !orders_->bags.back().tags.empty()) {
        ord_set_focus(orders_->bags.back().tags.front().info.name);
        go_top();
    }
}

void WorkArea::add_bag(std::unique_ptr<CdxFile> cdx) {
    OpenBag bag;
    bag.cdx = std::move(cdx);
    DbfFile* dbf = dbf_.get();
    bag.cdx->set_record_count([dbf](bool reread) {
        if (reread && dbf->shared()) dbf->refresh_count();
        return dbf->record_count();
    });
    const StructureResolver structures = AreaAccess::structures(ws_);
    for (const TagInfo& info : bag.cdx->tags()) {
        OpenTag t{info, KeyExpr(), true, info.for_expression.empty()};
        try {
            t.expr = KeyExpr::compile(info.expression, structure(), structures, ws_.collation());
        } catch (const rt::RuntimeError&) {
            // A tag another program made over names or functions unknown here still walks.
            t.has_expr = t.maintained = false;
        }
        bag.tags.push_back(std::move(t));
    }
    orders_->bags.push_back(std::move(bag));
}

std::string WorkArea::ord_focus() const {
    const OpenTag* t = orders_->focus();
    return t ? t->info.name : std::string();
}

std::string WorkArea::ord_set_focus(std::string_view tag) {
    flush_record();
    std::string previous = ord_focus();
    if (tag.empty()) {
        orders_->bag = orders_->tag = -1;
        orders_->cursor.reset();
        return previous;
    }
    for (std::size_t b = 0; b < orders_->bags.size(); ++b) {
        auto& tags = orders_->bags[b].tags;
        for (std::size_t t = 0; t < tags.size(); ++t) {
            if (same_name(tags[t].info.name, tag)) {
                orders_->bag = static_cast<int>(b);
                orders_->tag = static_cast<int>(t);
                orders_->cursor.emplace(orders_->bags[b].cdx->cursor(tags[t].info.name));
                orders_->synced = false;
                return previous;
            }
        }
    }
    raise("Order does not exist: " + std::string(tag), rt::kGenArgument, path(), "ordsetfocus");
}

void WorkArea::ord_list_clear() {
    flush_record();
    for (auto& b : orders_->bags) b.cdx->flush();
    orders_ = std::make_unique<AreaOrders>();
}

std::vector<std::string> WorkArea::ord_names() const {
    std::vector<std::string> out;
    for (const auto& b : orders_->bags)
        for (const auto& t : b.tags) out.push_back(t.info.name);
    return out;
}

// Keys of a new record go in only once the record and the count that takes it in are on disk: a
// stop in between leaves at most keys missing for the last records, never keys of records that do
// not exist.
void WorkArea::add_keys(std::uint32_t recno, const std::string& rec) {
    if (orders_->bags.empty()) return;
    dbf_->make_durable();
    std::vector<KeyStep> done;
    try {
        tag_keys_changed(recno, rec, rec, true, &done);
    } catch (...) {
        undo_keys(done);
        throw;
    }
}

void WorkArea::undo_keys(const std::vector<KeyStep>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        try {
            if (it->inserted)
                it->cdx->remove(it->tag, it->key, it->recno);
            else
                it->cdx->insert(it->tag, it->key, it->recno);
        } catch (...) {  // the first error is the one reported; a reindex mends what stays
        }
    }
    orders_->synced = false;
}

// A key made only of fields whose bytes did not change is the same key: the tag needs no change
// and neither key has to be computed.
bool WorkArea::key_fields_unchanged(OpenTag& t, const std::string& before, const std::string& after) const {
    if (!t.reads_known) {
        t.reads_known = true;
        if (!t.has_expr || t.expr.reads_aliases()) return false;
        std::vector<int> reads;
        const View record(*dbf_, after);
        try {
            t.expr.key(ReadsView(record, reads));
        } catch (const rt::RuntimeError&) {
            return false;  // the update reports it
        }
        const auto& s = structure();
        for (int i : reads) {
            const char type = s[static_cast<std::size_t>(i)].type;
            if (type == 'M' || type == 'G' || type == 'P') return false;  // the text lies outside the record
        }
        std::sort(reads.begin(), reads.end());
        reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
        t.reads = std::move(reads);
        t.reads_usable = true;
    }
    if (!t.reads_usable) return false;
    for (int i : t.reads) {
        const auto off = static_cast<std::size_t>(dbf_->field_offset(i));
        const auto len = static_cast<std::size_t>(structure()[static_cast<std::size_t>(i)].len);
        if (std::string_view(before).substr(off, len) != std::string_view(after).substr(off, len)) return false;
    }
    return true;
}

void WorkArea::tag_keys_changed(std::uint32_t recno, const std::string& before, const std::string& after, bool is_new,
                                std::vector<KeyStep>* done) {
    if (orders_->bags.empty()) return;
    std::vector<std::unique_ptr<View>> views;
    const View old_view(*dbf_, before), new_view(*dbf_, after);
    const AreaAccess::InHand old_record{ws_, views, *this, &old_view}, new_record{ws_, views, *this, &new_view};
    const AliasResolver resolve_old = AreaAccess::records(old_record);
    const AliasResolver resolve_new = AreaAccess::records(new_record);
    for (auto& b : orders_->bags) {
        for (auto& t : b.tags) {
            if (!t.maintained)
                raise("Order " + t.info.name + " has a FOR condition and cannot be kept up to date", rt::kGenUnsupported,
                      b.cdx->path(), "update");
            if (!is_new && key_fields_unchanged(t, before, after)) continue;
            const std::string nk = t.expr.key(new_view, &resolve_new);
            if (is_new) {
                b.cdx->insert(t.info.name, nk, recno);
                if (done) done->push_back(KeyStep{b.cdx.get(), t.info.name, nk, recno, true});
                continue;
            }
            const std::string ok = t.expr.key(old_view, &resolve_old);
            if (ok == nk) continue;
            b.cdx->remove(t.info.name, ok, recno);
            if (done) done->push_back(KeyStep{b.cdx.get(), t.info.name, ok, recno, false});
            b.cdx->insert(t.info.name, nk, recno);
            if (done) done->push_back(KeyStep{b.cdx.get(), t.info.name, nk, recno, true});
        }
    }
    orders_->synced = false;
}

void WorkArea::build_tags(std::size_t bag_index, const std::vector<TagInfo>& infos_in) {
    OpenBag& bag = orders_->bags[bag_index];
    const StructureResolver structures = AreaAccess::structures(ws_);
    std::vector<KeyExpr> exprs;
    std::vector<TagInfo> infos = infos_in;
    for (TagInfo& info : infos) {
        exprs.push_back(KeyExpr::compile(info.expression, structure(), structures, ws_.collation()));
        info.key_type = exprs.back().type();
        info.key_length = exprs.back().length();
    }
    const std::uint32_t count = dbf_->record_count();
    CdxFile::Builder keys = bag.cdx->rebuild(infos, count);
    ws_.counters().tag_builds += infos.size();
    ws_.counters().tag_keys += static_cast<std::uint64_t>(count) * infos.size();
    std::vector<std::unique_ptr<View>> views;
    AreaAccess::InHand in_hand{ws_, views, *this, nullptr};
    const AliasResolver resolve = AreaAccess::records(in_hand);
    const bool follow = !relations_.empty();
    // Every record comes from this table: the fields' places are checked once, not per record.
    std::vector<KeyExpr::Places> places;
    for (const KeyExpr& e : exprs) places.push_back(e.places(View(*dbf_, std::string_view())));
    if (!follow) own();  // the records read below take the place of the one the area stands on
    std::string rec, key;
    for (std::uint32_t r = 1; r <= count; ++r) {
        views.clear();
        std::string_view bytes;
        if (follow) {
            load(r);
            eof_ = false;
            moved();
            bytes = record();
        } else {
            bytes = dbf_->view_record(r, rec);
        }
        const View record(*dbf_, bytes);
        in_hand.record = &record;
        for (std::size_t t = 0; t < exprs.size(); ++t) {
            exprs[t].key(record, key, &resolve, places[t]);
            keys.add(t, key, r);
        }
    }
    keys.commit();
    for (std::size_t t = 0; t < infos.size(); ++t) {
        OpenTag built{infos[t], std::move(exprs[t]), true};
        auto existing = std::find_if(bag.tags.begin(), bag.tags.end(),
                                     [&](const OpenTag& o) { return same_name(o.info.name, built.info.name); });
        if (existing != bag.tags.end())
            *existing = std::move(built);
        else
            bag.tags.push_back(std::move(built));
    }
}

void WorkArea::ord_create(const fs::path& bag_path, std::string_view tag, std::string_view key_expr, bool descending,
                          bool unique) {
    TagInfo info;
    info.name = upper(tag);
    info.expression = std::string(key_expr);
    info.descending = descending;
    info.unique = unique;
    create_tags(bag_path, {info});
}

void WorkArea::ord_create(const fs::path& bag_path, std::span<const NewTag> tags, bool scratch_bag) {
    std::vector<TagInfo> infos;
    for (const NewTag& t : tags) {
        TagInfo info;
        info.name = upper(t.name);
        info.expression = std::string(t.key);
        // A name given twice: the later key replaces the earlier in its place.
        auto same = std::find_if(infos.begin(), infos.end(), [&](const TagInfo& i) { return i.name == info.name; });
        if (same != infos.end())
            *same = std::move(info);
        else
            infos.push_back(std::move(info));
    }
    create_tags(bag_path, infos, scratch_bag);
    if (!tags.empty()) ord_set_focus(tags.back().name);
}

void WorkArea::create_tags(const fs::path& bag_path, const std::vector<TagInfo>& infos, bool scratch_bag) {
    require_writable("ordcreate");
    flush_record();
    std::size_t index = orders_->bags.size();
    for (std::size_t b = 0; b < orders_->bags.size(); ++b) {
        if (same_file(orders_->bags[b].cdx->path(), bag_path)) index = b;
    }
    if (index == orders_->bags.size()) {
        // A scratch bag lies in a folder of its maker's own, where no other spelling of its name can
        // be: one look for the name as written answers, without a listing of the folder.
        std::error_code ec;
        const fs::path existing =
            scratch_bag ? (fs::exists(bag_path, ec) ? bag_path : fs::path()) : find_sibling(bag_path);
        const bool exclusive = !dbf_->shared();
        add_bag(existing.empty() ? CdxFile::create(bag_path, ws_.collation(), exclusive, scratch_bag)
                                 : CdxFile::open(existing, true, ws_.collation(), &structure(), exclusive));
    }
    if (infos.empty()) return;
    build_tags(index, infos);
    if (upper(bag_path.stem().string()) == upper(path().stem().string()) && upper(bag_path.extension().string()) == ".CDX")
        dbf_->set_structural_cdx(true);
    orders_->bags[index].cdx->flush();
    ord_set_focus(infos.back().name);
    go_top();
}

void WorkArea::reindex() {
    require_writable("reindex");
    flush_record();
    for (std::size_t b = 0; b < orders_->bags.size(); ++b) {
        std::vector<TagInfo> infos;
        for (const OpenTag& t : orders_->bags[b].tags) {
            if (!t.maintained)
                raise("Order " + t.info.name + " has a FOR condition and cannot be rebuilt", rt::kGenUnsupported,
                      orders_->bags[b].cdx->path(), "reindex");
            infos.push_back(t.info);
        }
        if (!infos.empty()) build_tags(b, infos);
        orders_->bags[b].cdx->flush();
    }
    if (ordered()) ord_set_focus(ord_focus());
    go_top();
}

// ---- pack, zap, transfers ------------------------------------------------------------------------

void WorkArea::pack() {
    require_exclusive("pack");
    flush_record();
    own();  // the table's records move under the one the area stands on
    ++ws_.counters().table_rewrites;
    dbf_->pack();
    ws_.counters().rewritten_bytes += static_cast<std::uint64_t>(dbf_->record_count()) * dbf_->record_length();
    reindex();
}

void WorkArea::zap() {
    require_exclusive("zap");
    own();
    dirty_ = fresh_ = false;
    dbf_->truncate(0);
    if (dbf_->memo()) dbf_->memo()->clear();
    reindex();
}

void WorkArea::export_to(const fs::path& target, const std::vector<std::string>& fields, const RecordFilter& for_cond) {
    TableTransfer::export_to(*this, target, fields, for_cond);
}

void WorkArea::import_from(const fs::path& source, const RecordFilter& for_cond) {
    TableTransfer::import_from(*this, source, for_cond);
}

void WorkArea::append_values_from(WorkArea& src, const std::vector<std::pair<int, rt::Value>>& fixed,
                                  const std::function<void()>& before_each) {
    require_writable("append");
    BulkCopy::by_position(*this, src, fixed, before_each);
    go_bottom();
}

}  // namespace qrv::table
