#pragma once
// Work areas: the tables a run has open, each under an alias (compared without regard to case),
// one of them current. A work area holds one DBF (with its FPT memo file), its order list of CDX
// tags, a record pointer, an optional filter and relations into other work areas.
//
// Conventions: field positions are 1-based as FIELDPOS / FIELDGET give them (0 = no such field);
// record numbers are 1-based, and reccount() + 1 is the blank record at the end of the file.
// Values: C as code page 852 bytes padded to the width, N/F as double, D as rt::Date, L as bool,
// M as the memo text. Every failure is an rt::RuntimeError carrying the file name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/settings.h"
#include "platform/runtime/value.h"
#include "platform/table/counters.h"
#include "platform/table/dbe.h"
#include "platform/table/field_names.h"
#include "platform/table/structure.h"
#include "platform/text/collation.h"

namespace qrv::table {

class Workspace;
class WorkArea;
class DbfFile;
class CdxFile;
struct AreaOrders;
struct AreaAccess;
struct TagInfo;
struct OpenTag;

// A condition on the record a work area stands on (filters, export and import conditions).
using RecordFilter = std::function<bool(const WorkArea&)>;

struct OpenMode {
    bool shared = false;    // false: exclusive, nobody else may have the table open
    bool readonly = false;  // read only; such an open is always shared
};

class WorkArea {
public:
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    const std::string& alias() const { return alias_; }
    const std::filesystem::path& path() const;  // the DBF file this area holds
    bool shared() const { return mode_.shared; }
    bool readonly() const { return mode_.readonly; }

    // Structure.
    const Structure& structure() const;
    int field_count() const;
    int field_pos(std::string_view name) const;  // any case; 0 when absent
    const FieldDef& field(int pos) const;        // throws for a position out of range
    int field_len(int pos) const { return field(pos).len; }
    int field_dec(int pos) const { return field(pos).dec; }

    // Navigation in the controlling order (natural order when none), skipping records hidden by
    // the filter and, with the deleted setting on, records marked deleted.
    void go_top();
    void go_bottom();
    void go_to(std::uint32_t recno);  // any number; past the end gives the blank record and eof
    void skip(long n = 1);
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool found() const { return found_; }
    std::uint32_t recno() const { return recno_; }
    std::uint32_t reccount() const;  // LASTREC

    // Seek in the controlling order. soft: nullopt follows the settings' softseek. A seek that
    // misses stands at the next greater key when soft, else at the end of file. last: the last of
    // equal keys.
    bool seek(const rt::Value& key, std::optional<bool> soft = std::nullopt, bool last = false);

    // The current record.
    rt::Value field_get(int pos) const;
    void field_put(int pos, const rt::Value& v);
    rt::Value value(std::string_view name) const;  // throws kGenNoField for an unknown name
    // The field's bytes in the record buffer, as the file holds them; valid until the record changes.
    std::string_view field_bytes(int pos) const;
    void put(std::string_view name, const rt::Value& v);
    bool deleted() const;
    void delete_record();
    void recall();

    // Appends a blank record and stands on it. In a shared area the new record is locked; when the
    // lock cannot be had, nothing is appended, the result is false and neterr() true. The record
    // reaches the file (with its keys) once, with the values put meanwhile, when the area next
    // writes its record (a move, commit, unlock or close); in shared use the append lock is held
    // until then, so other openers never see it blank.
    bool append_blank();
    bool neterr() const { return neterr_; }

    // Record locks (shared areas; always granted in exclusive ones). A lock fails while another
    // opener of the table, in this or another process, holds that record or the whole file.
    bool rlock();  // the current record
    bool rlock(std::uint32_t recno);
    bool flock();
    void unlock();  // every lock this area holds

    // Writes pending changes to the files (and the header's record count and date).
    void commit();
    // Discards the unsaved changes of the current record.
    void rollback();

    void set_filter(RecordFilter f);
    void clear_filter();
    bool has_filter() const { return static_cast<bool>(filter_); }

    // Orders. Tag names compare without regard to case.
    void ord_list_add(const std::filesystem::path& cdx);  // finds a case-different sibling name
    // Makes a tag the controlling order ("" = natural order); gives the previous one's name.
    std::string ord_set_focus(std::string_view tag);
    std::string ord_focus() const;
    void ord_list_clear();
    std::vector<std::string> ord_names() const;
    // Creates (or replaces) a tag in the given CDX, building it from every record; the bag is added
    // to the order list and the tag becomes the controlling order. A bag name ending in ".ntx"
    // is made by the same CDX engine.
    void ord_create(const std::filesystem::path& bag, std::string_view tag, std::string_view key_expr,
                    bool descending = false, bool unique = false);
    // Creates (or replaces) several tags from one pass over the records, as ord_create of each in
    // turn would leave them; the last becomes the controlling order. Should one fail, none is made.
    // `scratch_bag`: a bag not there yet is made as CdxFile::create's scratch file (a staging copy
    // that nobody else looks at).
    struct NewTag {
        std::string_view name;
        std::string_view key;
    };
    void ord_create(const std::filesystem::path& bag, std::span<const NewTag> tags, bool scratch_bag = false);
    void reindex();  // rebuilds every tag of every open bag

    // Relations: after every move of this area the child area is positioned by seeking the
    // value of key_expr (evaluated over this area's record, alias->field allowed) in the child's
    // controlling order, or by record number when key_expr is numeric and the child has no order.
    void set_relation(std::string_view child_alias, std::string_view key_expr);
    void clear_relation();

    // Removes the records marked deleted (rewriting the files), or all records; every open tag
    // is rebuilt. Needs an exclusive area.
    void pack();
    void zap();

    // Writes the visible records (deleted setting and filter honoured, in the controlling order)
    // into a new table at target, replacing one of that name: every field, or the named ones in
    // the given order; optionally only those that meet a condition. Memo texts are carried.
    void export_to(const std::filesystem::path& target, const std::vector<std::string>& fields = {},
                   const RecordFilter& for_cond = {});
    // Appends the records of another table, fields matched by name (absent ones blank, longer
    // texts cut). With the deleted setting on, deleted source records are skipped; with it off
    // they come along with their mark. The condition is asked of the source area.
    void import_from(const std::filesystem::path& source, const RecordFilter& for_cond = {});
    // Appends the visible records of src (from its top, in its order) with their deletion marks,
    // each as append_blank() and then field_put(i, src.field_get(i)) for every field i of src,
    // then field_put(pos, value) for each of `fixed`, would write it. before_each runs before each
    // record is appended (a failure it raises stops the copy there).
    void append_values_from(WorkArea& src, const std::vector<std::pair<int, rt::Value>>& fixed = {},
                            const std::function<void()>& before_each = {});

private:
    friend class Workspace;
    friend struct AreaAccess;
    friend class BulkCopy;
    friend class TableTransfer;
    struct Relation;
    class View;
    WorkArea(Workspace& ws, std::string alias, std::unique_ptr<DbfFile> dbf, OpenMode mode);

    // Record buffer and moves.
    void load(std::uint32_t recno);
    void load_eof();
    void flush_record();
    // The moves ask on every record; most records were only read and leave nothing to write.
    void flush_changes() {
        if (fresh_ || dirty_) flush_record();
    }
    bool visible();
    void settle(bool forward);
    void go_end(bool top);
    void moved();
    bool step(bool forward);
    bool advance(bool forward);
    void hit_bof();
    bool ordered() const;
    void sync_cursor();
    // Orders.
    struct KeyStep {  // one key written, so that it can be taken back
        CdxFile* cdx;
        std::string tag, key;
        std::uint32_t recno;
        bool inserted;
    };
    void tag_keys_changed(std::uint32_t recno, const std::string& before, const std::string& after, bool is_new,
                          std::vector<KeyStep>* done = nullptr);
    bool key_fields_unchanged(OpenTag& t, const std::string& before, const std::string& after) const;
    void add_keys(std::uint32_t recno, const std::string& rec);
    void undo_keys(const std::vector<KeyStep>& done);
    void load_keyed(std::uint32_t recno);
    void reread_locked(std::uint32_t recno);
    void build_tags(std::size_t bag, const std::vector<TagInfo>& infos);
    void create_tags(const std::filesystem::path& bag, const std::vector<TagInfo>& infos, bool scratch_bag = false);
    void add_bag(std::unique_ptr<CdxFile> cdx);
    void require_exclusive(const char* op) const;
    void require_writable(const char* op) const;
    // Writes the files' pending changes (records, header, tags) without the current record's.
    void flush_files();
    // Stands on a record again (or at the end) after the area's records were walked by a copy.
    void return_to(std::uint32_t recno, bool eof);
    Workspace& ws_;
    std::string alias_;
    OpenMode mode_;
    std::unique_ptr<DbfFile> dbf_;
    FieldNames names_;  // over dbf_'s structure
    std::unique_ptr<AreaOrders> orders_;
    std::vector<Relation> relations_;
    RecordFilter filter_;
    // The current record, as record() gives it: in copy_ (with its unchanged form in orig_) once the
    // area owns it, else the bytes at cur_, which the table keeps for the area until its next read
    // of a record. Changes take the copy first (own); readers go through record(), as copy_ is
    // stale while the area reads in place.
    std::string copy_, orig_;
    std::string_view cur_;
    bool own_ = true;
    std::string_view record() const { return own_ ? std::string_view(copy_) : cur_; }
    void own();
    bool dirty_ = false;
    bool fresh_ = false;  // the record was appended and is not in the file yet
    std::vector<std::uint32_t> locks_;
    bool file_locked_ = false;
    bool moving_ = false;  // relations are being followed from this area
    std::uint32_t recno_ = 0;
    bool eof_ = true, bof_ = true, found_ = false, neterr_ = false;
};

class Workspace {
public:
    explicit Workspace(const rt::Settings& settings);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const rt::Settings& settings() const { return settings_; }
    DbeRegistry& dbe() { return dbe_; }
    // SETCOLLATIONTABLE / SETCOLLATION: the weights that orders and seeks follow (the Polish
    // collation until set).
    void set_collation(const text::CollationTable& weights) { collation_ = weights; }
    const text::CollationTable& collation() const { return collation_; }
    // The whole-table work of this workspace's areas so far; a benchmark clears it before a run.
    EngineCounters& counters() { return counters_; }

    // DBUSEAREA: opens the table in a new work area under the alias and makes it current. Throws
    // when the alias is in use, the file cannot be opened in that mode (kGenOpen), or is damaged
    // (kGenCorruption).
    WorkArea& use(const std::filesystem::path& dbf, std::string_view alias, OpenMode mode = {});
    bool used(std::string_view alias) const;
    // DBSELECTAREA: throws kGenNoAlias for an alias not in use.
    WorkArea& select(std::string_view alias);
    void select_none();
    WorkArea* current() { return current_; }
    WorkArea* area(std::string_view alias);  // nullptr when not in use
    // Closes one work area (the current one stays none when it was that one); an alias not in use
    // does nothing.
    void close(std::string_view alias);
    void close_all();
    // WORKSPACELIST: the aliases in use, in the order their areas were opened.
    std::vector<std::string> aliases() const;

    // DBCREATE: creates an empty table (and an FPT when a memo field is among the fields),
    // replacing files of those names. Field names are upper-cased; a bad definition throws.
    static void create_table(const std::filesystem::path& dbf, const Structure& fields);

private:
    friend class WorkArea;
    const rt::Settings& settings_;
    DbeRegistry dbe_;
    text::CollationTable collation_;
    EngineCounters counters_;
    std::vector<std::unique_ptr<WorkArea>> areas_;
    WorkArea* current_ = nullptr;
};

}  // namespace qrv::table
