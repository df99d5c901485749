#pragma once
// One DBF file (with its FPT memo file) on disk: header, field descriptors, records, the field
// codec and the file's locks. Work areas stand on it; tabledump and the fuzzer use it directly.
//
// Locks are Linux open-file-description locks, so they hold between processes and between two
// opens in one process. Records and the whole file are locked on FoxPro's offsets (from
// 0x40000000); who has the table open at all is told by one byte far beyond any table, read-locked
// by every shared opener and write-locked by the exclusive one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_handle.h"
#include "platform/fs/held_writes.h"
#include "platform/runtime/error.h"
#include "platform/runtime/value.h"
#include "platform/table/blocks.h"
#include "platform/table/dbf_parts.h"
#include "platform/table/structure.h"

namespace qrv::table {

class FptFile;

// Finds a file whose name differs only in case from `wanted` (in the same folder): the wanted path
// itself when it exists, else the first case-insensitive match, else an empty path.
std::filesystem::path find_sibling(const std::filesystem::path& wanted);

class DbfFile final : private io::HeldWrites {
public:
    enum class Access { Exclusive, Shared, ReadOnly /* shared, read only */, Unlocked /* read only, no lock */ };

    // Throws rt::RuntimeError: kGenOpen when the file is missing or held by another opener in a way
    // that conflicts, kGenCorruption for a damaged file. missing: when given, a file that is not
    // there is told through it, with no table, instead of thrown.
    static std::unique_ptr<DbfFile> open(const std::filesystem::path& path, Access access, bool* missing = nullptr);
    // Creates an empty table (version 0x03, or 0xF5 with an FPT for memo fields), replacing files of
    // those names. Throws kGenCreate.
    static void create(const std::filesystem::path& path, const Structure& fields);
    ~DbfFile();
    DbfFile(const DbfFile&) = delete;
    DbfFile& operator=(const DbfFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const Structure& structure() const { return fields_; }
    int field_offset(int index) const { return offsets_[static_cast<std::size_t>(index)]; }
    int record_length() const { return record_len_; }
    int header_length() const { return header_len_; }
    unsigned char version() const { return version_; }
    bool writable() const { return access_ == Access::Exclusive || access_ == Access::Shared; }
    bool shared() const { return access_ != Access::Exclusive; }

    std::uint32_t record_count() const { return count_; }
    // Re-reads the record count from the header (another opener may have appended).
    void refresh_count();

    // Raw records: record_length() bytes, the deleted mark first. A read first writes the
    // appends and rewrites waiting in memory, as the record is read from the file's blocks.
    void read_record(std::uint32_t recno, std::string& out);
    // The same bytes without a copy where the blocks kept hold the record whole (else read into
    // `scratch`). Valid until the next view_record or the close of this file, whatever other
    // files read meanwhile; a write of this record changes what it shows.
    std::string_view view_record(std::uint32_t recno, std::string& scratch);
    // An exclusive opener's rewrite may wait in memory (may_wait), joined by the rewrites of the
    // records after it, and go out with them in one write before anything else is written or this
    // file is read (see held_writes.h). Reads of it meanwhile are served from memory. Should that
    // write fail, the error is raised by whatever sent it out; when that was an operation of the
    // file layer, by this table's next write, flush or close instead.
    void write_record(std::uint32_t recno, std::string_view rec, bool may_wait = true);
    // Writes the record behind the last one and counts it. Returns its number.
    std::uint32_t append_record(std::string_view rec);
    // The same, but the record stays in memory until the pending records are written (the next
    // write_pending, make_durable or flush), so that it reaches the file with the values given to
    // it meanwhile (write_record). In shared use the caller holds the append lock; it stays held,
    // so the number stays this record's, and is let go once the record is written.
    std::uint32_t hold_append(std::string_view rec);
    std::string blank_record() const;
    // Keeps the first `count` records (zap), truncating the file.
    void truncate(std::uint32_t count);
    // Removes the records marked deleted and writes the memo file anew with the memos still used.
    void pack();
    // Writes the header (record count, date of the last update) and the end-of-file mark.
    void flush();

    // Field codec (0-based field index).
    rt::Value decode(int index, std::string_view rec) const;
    void encode(int index, const rt::Value& v, std::string& rec);
    rt::Value blank_value(int index) const;
    bool has_memo() const { return fpt_ != nullptr; }
    FptFile* memo() { return fpt_.get(); }
    void set_structural_cdx(bool on);  // header byte 28 bit 0

    bool lock_record(std::uint32_t recno);
    void unlock_record(std::uint32_t recno);
    bool lock_file();
    void unlock_file();
    // The append lock, held across an append; the header's count moves only under it.
    bool lock_header(bool wait = false);
    void unlock_header();
    // Writes buffered appends and the header count that takes them in, so that index keys may
    // name those records.
    void make_durable();
    // A table held exclusively: while on, memos of appended records wait in memory with those
    // records and are written just before them; off writes what waits. For whole-table copies,
    // whose records are appended through append_record only.
    void hold_memos(bool on);

    [[noreturn]] void corrupt(const std::string& what) const;
    [[noreturn]] void unreadable(const std::string& what) const;

private:
    DbfFile() = default;
    void parse_header();
    std::uint32_t records_held(std::uint32_t count, std::uint64_t size) const;
    std::uint64_t lock_offset(std::uint32_t recno) const;

    std::filesystem::path path_;
    qrv::io::FileHandle fd_;
    Access access_ = Access::Unlocked;
    unsigned char version_ = 0x03;
    unsigned char flags_ = 0;
    unsigned char header_mid_[20] = {};  // header bytes 8 to 27 as read at the open
    std::uint32_t count_ = 0;
    int header_len_ = 0;
    int record_len_ = 0;
    Structure fields_;
    std::vector<int> offsets_;
    std::unique_ptr<FptFile> fpt_;
    bool dirty_header_ = false;
    DbfLocks locks_;
    // Any read of an exclusive opener, the walks in record order of a read-only one; never a
    // shared read-write opener's, whose records others may change under a lock.
    ReadCache reads_;
    const char* fetch(std::uint32_t recno, char* out, bool view);
    PendingAppends pending_;  // exclusive opens, and a shared opener's held append
    void write_pending();
    GatheredRewrites rewrites_;  // exclusive opens only; held (held_writes.h) while not empty
    bool gather(std::uint32_t recno, std::string_view rec);
    void write_rewrites();
    void write_waiting();
    int write_held(bool report) override;
    void write_header();
    void drop_tail(std::uint32_t count);
    std::uint64_t record_offset(std::uint32_t recno) const;
};

// FPT memo file: big-endian header (next free block, block size) and blocks of a type and a length.
// A dBase DBT memo file is read through the same class (and never written).
class FptFile {
public:
    // missing: as DbfFile::open's.
    static std::unique_ptr<FptFile> open(const std::filesystem::path& path, bool writable, bool dbt = false,
                                         bool* missing = nullptr);
    static void create(const std::filesystem::path& path, int block_size = 64);
    ~FptFile();
    FptFile(const FptFile&) = delete;
    FptFile& operator=(const FptFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    int block_size() const { return block_size_; }
    bool dbt() const { return dbt_; }
    // The text of the memo at a block (0: none). Throws kGenCorruption for a pointer or a length
    // beyond the file.
    std::string read(std::uint32_t block) const;
    // Stores a text, in place of the old block when it fits there, else at the end; 0 for "".
    std::uint32_t write(std::string_view text, std::uint32_t old_block);
    // Empties the file (zap); pack writes the memos still used into a fresh file instead.
    void clear();
    // For a table nobody else writes while it is open: memos read in file order come from a
    // read-ahead, and with `keep_all` (an exclusive opener) any memo read comes from blocks kept.
    void set_read_ahead(bool on, bool keep_all = false) {
        read_ahead_ = on;
        keep_all_ = on && keep_all;
    }
    // While on, memos appended wait in memory, and go out in one write at write_held, which the
    // table calls before it writes any record (see DbfFile::hold_memos). Held memos that cannot be
    // written are dropped.
    void hold_appends(bool on);
    std::size_t held_bytes() const { return held_.size(); }
    void write_held();

private:
    FptFile() = default;
    bool read_ahead_ = false, keep_all_ = false, hold_ = false;
    std::string held_;  // blocks appended and not yet written, from block held_first_ on
    std::uint32_t held_first_ = 0, held_next_ = 0;
    // Memos read ahead (with read_ahead_ only) and where the last read memo ended: what a read
    // keeps for the next, never anything the file does not hold.
    struct Reads {
        FileBlocks blocks;
        std::uint64_t last_end = 0;
    };
    mutable Reads reads_;
    bool read_held(std::uint32_t block, std::string& out) const;
    [[noreturn]] void corrupt(const std::string& what) const;
    [[noreturn]] void unreadable(const std::string& what) const;
    std::uint32_t next_free() const;
    std::string read_dbt(std::uint32_t block) const;
    std::filesystem::path path_;
    qrv::io::FileHandle fd_;
    bool writable_ = false;
    bool dbt_ = false;
    int block_size_ = 64;
};

}  // namespace qrv::table
