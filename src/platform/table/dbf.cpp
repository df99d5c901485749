#include "platform/table/dbf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/fs/byte_order.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/text/codepage.h"
#include "platform/text/plain.h"
#include "platform/table/dbf_layout.h"

namespace qrv::table {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kHeadRead = 16 * 1024;  // the first read of an open
constexpr std::uint64_t kRecordsRun = 64 * 1024;  // bytes past the count read at once for their records' first bytes
constexpr std::uint32_t kCacheBytes = 256 * 1024;  // gathered writes at their largest; longer memos are read whole
// Blocks a walk reads after the one it needs, at most: 1 MB in one read.
constexpr unsigned kMostAhead = 63;
// Records passed over that a forward walk still reads through: about what one system call costs.
constexpr std::uint64_t kSkipBytes = 8 * 1024;

namespace dbf_at = dbf::header_at;
namespace field_at = dbf::field_at;
namespace fpt_at = fpt::header_at;
namespace memo_at = fpt::block_at;
namespace dbt_at = fpt::dbt_block_at;
using dbf::kDescriptorsEnd;
using dbf::kEndOfFile;

using bytes::get_be16;
using bytes::get_be32;
using bytes::get_le16;
using bytes::get_le32;
using bytes::put_be16;
using bytes::put_be32;
using bytes::put_le16;
using bytes::put_le32;

std::string name_of(const fs::path& p) { return p.string(); }

[[noreturn]] void fail(const fs::path& p, int gen, const std::string& what, const char* op, int os_code) {
    throw rt::RuntimeError(what, gen, name_of(p), op, os_code);
}

[[noreturn]] void fail(const fs::path& p, int gen, const std::string& what, const char* op) { fail(p, gen, what, op, errno); }

// Reports a write to the file layer's mutation seam before it is made, so that a test can stop the
// process there or have the write refused as the host would refuse it. Held writes go out first,
// so that one of them that fails is raised as the error of its own table.
void noted(const fs::path& p, const char* op, int gen = rt::kGenWrite) {
    qrv::io::write_out_held();
    if (!qrv::fs::note_mutation(op, name_of(p))) fail(p, gen, gen == rt::kGenCreate ? "Create error" : "Write error", op);
}

std::uint64_t file_size(const qrv::io::FileHandle& fd) { return fd.size().value_or(0); }

// A table or memo file to be written anew, held by nothing else; raises when another open holds it
// (whose reads the cut would break) or when the host takes no lock, before anything is written.
qrv::io::FileHandle open_to_write_anew(const fs::path& p, int access) {
    bool lock_failed = false;
    qrv::io::FileHandle fd = qrv::io::open_to_write_anew(p, access, lock_failed);
    if (fd) return fd;
    if (!lock_failed) fail(p, rt::kGenCreate, "Create error", "create");
    if (errno == EBUSY) fail(p, rt::kGenCreate, "Create error: file in use", "create");
    fail(p, rt::kGenLock, "Lock error", "create");
}

// Today as the header's date of the last update: years since 1900 (as dBase and dbfread count),
// month, day.
void put_update_date(unsigned char* p) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    p[0] = static_cast<unsigned char>(tm.tm_year);
    p[1] = static_cast<unsigned char>(tm.tm_mon + 1);
    p[2] = static_cast<unsigned char>(tm.tm_mday);
}

std::string trim(std::string_view s) { return std::string(text::trim(s, text::kSpaceOrNul)); }

bool memo_type(char t) { return t == 'M' || t == 'G' || t == 'P'; }

// The first block of a memo file, the first after its header.
std::uint64_t first_block(std::uint64_t block_size) { return (fpt::header_at::size + block_size - 1) / block_size; }

// A text memo at the start of its blocks (zero-filled, as many as it needs).
void put_memo(char* at, std::string_view text) {
    auto* u = reinterpret_cast<unsigned char*>(at);
    put_be32(u + fpt::block_at::type, 1);
    put_be32(u + fpt::block_at::length, static_cast<std::uint32_t>(text.size()));
    std::memcpy(at + fpt::block_at::text, text.data(), text.size());
}

// A memo field of ten characters: the block number right-aligned, blanks for no memo.
void put_memo_pointer(char* dst, std::uint32_t block) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10u", block);
    if (block == 0)
        std::memset(dst, ' ', 10);
    else
        std::memcpy(dst, buf, 10);
}

// The text of a number as a DBF N/F field holds it: right-aligned, asterisks when it does not fit.
std::string number_text(double v, int len, int dec) {
    if (!std::isfinite(v)) return std::string(static_cast<std::size_t>(len), '*');
    return rt::STR(v, len, dec);
}

}  // namespace

fs::path find_sibling(const fs::path& wanted) {
    std::error_code ec;
    if (fs::exists(wanted, ec)) return wanted;
    const fs::path dir = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
    const std::string want = text::lower852(wanted.filename().string());
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (text::lower852(it->path().filename().string()) == want) return it->path();
    }
    return {};
}

// ---- DbfFile -------------------------------------------------------------------------------------

DbfFile::~DbfFile() {
    bool written = true;
    if (fd_) {
        try {
            flush();
        } catch (...) {  // closing must not throw; the data written so far stays
            written = false;
        }
    }
    io::let_go(this);
    // Held exclusively until now, with every write made: its blocks are the file's bytes, and
    // stay for its next open while nothing else changes it.
    if (fd_ && written && !rewrites_.lost() && access_ == Access::Exclusive) reads_.blocks.keep(fd_);
}

// Damage is found by looking at the bytes: errno then holds whatever an earlier call left, so the
// error carries no host code. A read that came back short stopped at the end of the file (errno 0),
// which is damage too; a read the host refused is the host's, told with its error number and never
// called damage (the file may be whole, and the office must not be sent to repair it).
void DbfFile::corrupt(const std::string& what) const { fail(path_, rt::kGenCorruption, "Corruption detected: " + what, "open", 0); }
void DbfFile::unreadable(const std::string& what) const {
    if (errno != 0) fail(path_, rt::kGenRead, "Read error", "read");
    corrupt(what);
}

std::unique_ptr<DbfFile> DbfFile::open(const fs::path& path, Access access, bool* missing) {
    std::unique_ptr<DbfFile> f(new DbfFile());
    f->path_ = path;
    f->access_ = access;
    const bool rw = access == Access::Exclusive || access == Access::Shared;
    f->fd_ = qrv::io::FileHandle::open_existing(path, rw ? O_RDWR : O_RDONLY);
    if (missing) *missing = !f->fd_ && errno == ENOENT;
    if (missing && *missing) return nullptr;
    if (!f->fd_) fail(path, rt::kGenOpen, "Open error", "open");
    if (access != Access::Unlocked) {
        const auto kind = access == Access::Exclusive ? qrv::io::LockKind::Exclusive : qrv::io::LockKind::Shared;
        if (!qrv::io::lock_in_use_byte(f->fd_, kind)) {
            // Only a lock another open holds means the table is in use (after the moment a closed
            // open may linger); a host that takes no lock at all (a network mount without a lock
            // service) must not be taken for another user.
            if (qrv::io::held_by_another_open(errno)) fail(path, rt::kGenOpen, "Open error: table in use", "open");
            fail(path, rt::kGenLock, "Lock error", "open");
        }
    }
    f->locks_.attach(f->fd_, access == Access::Exclusive ? DbfLocks::Mode::Exclusive
                             : access == Access::Shared  ? DbfLocks::Mode::Shared
                                                         : DbfLocks::Mode::None);
    f->parse_header();
    bool needs_memo = false;
    for (const auto& fd : f->fields_) needs_memo = needs_memo || memo_type(fd.type);
    if (needs_memo) {
        // dBase tables keep their memos in a DBT, FoxPro ones in an FPT; either is taken.
        const bool dbase = f->version_ == 0x83 || f->version_ == 0x8B || f->version_ == 0xCB || f->version_ == 0x8E;
        fs::path memo = path, other = path;
        memo.replace_extension(dbase ? ".dbt" : ".fpt");
        other.replace_extension(dbase ? ".fpt" : ".dbt");
        // Nearly every memo file is there under the name looked for first: its open is the look.
        bool memo_missing = false;
        f->fpt_ = FptFile::open(memo, rw, dbase, &memo_missing);
        if (memo_missing) {
            fs::path found = find_sibling(memo);
            if (found.empty()) found = find_sibling(other);
            // The looks under other names may leave another error (a folder that may be entered
            // but not listed); the cause is the one the memo file's open met.
            if (found.empty()) fail(memo, rt::kGenOpen, "Open error: memo file missing", "open", ENOENT);
            f->fpt_ = FptFile::open(found, rw, text::lower852(found.extension().string()) == ".dbt");
        }
        f->fpt_->set_read_ahead(access != Access::Shared, access == Access::Exclusive);
    }
    return f;
}

void DbfFile::parse_header() {
    // One read takes the header with the descriptors of all but the widest tables.
    std::string head(kHeadRead, '\0');
    const long got = fd_.pread_some(head.data(), head.size(), 0);
    if (got < 0) unreadable("header unreadable");
    if (got < 32) corrupt("file shorter than its header");
    head.resize(static_cast<std::size_t>(got));
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    // The size is taken after the count: a shared appender writes its record before the count, so
    // a count read first never runs past the size read after it. A read short of what it asked for
    // stopped at the end of the file, which nobody moves while the table is held exclusively.
    const bool whole = access_ == Access::Exclusive && static_cast<std::size_t>(got) < kHeadRead;
    struct stat st {};
    std::uint64_t size = static_cast<std::uint64_t>(got);
    if (!whole) {
        const bool known = fd_.stat(st);
        size = known ? static_cast<std::uint64_t>(st.st_size) : 0;
        // Blocks a close of this process kept of this very file, unchanged since.
        if (known && access_ == Access::Exclusive) reads_.blocks.adopt(st);
    }
    version_ = h[dbf_at::version];
    count_ = get_le32(h + dbf_at::count);
    header_len_ = get_le16(h + dbf_at::header_length);
    record_len_ = get_le16(h + dbf_at::record_length);
    flags_ = h[dbf_at::flags];
    std::memcpy(header_mid_, h + dbf_at::header_length, sizeof header_mid_);
    if (header_len_ < static_cast<int>(dbf_at::descriptors) + 1 || static_cast<std::uint64_t>(header_len_) > size) corrupt("wrong header length");
    if (record_len_ < 1) corrupt("wrong record length");
    std::string desc(static_cast<std::size_t>(header_len_) - dbf_at::descriptors, '\0');
    const std::size_t have = std::min(desc.size(), head.size() - dbf_at::descriptors);
    std::memcpy(desc.data(), head.data() + dbf_at::descriptors, have);
    if (have < desc.size() && !fd_.pread_all(desc.data() + have, desc.size() - have, dbf_at::descriptors + have))
        unreadable("header unreadable");
    int pos = 1;
    std::size_t at = 0;
    for (; at + field_at::size <= desc.size() && static_cast<unsigned char>(desc[at]) != kDescriptorsEnd;
         at += field_at::size) {
        const auto* d = reinterpret_cast<const unsigned char*>(desc.data() + at);
        const char* name = reinterpret_cast<const char*>(d + field_at::name);
        FieldDef fd;
        fd.name = std::string(name, strnlen(name, field_at::name_size));
        fd.type = static_cast<char>(text::upper852(d[field_at::type]));
        fd.len = d[field_at::length];
        fd.dec = d[field_at::decimals];
        if (fd.type == 'C' && fd.dec > 0) {  // long character fields keep the high byte there
            fd.len += fd.dec * 256;
            fd.dec = 0;
        }
        if (fd.name.empty() || fd.len == 0) corrupt("bad field descriptor");
        offsets_.push_back(pos);
        pos += fd.len;
        if (pos > record_len_) corrupt("fields longer than the record");
        fields_.push_back(std::move(fd));
    }
    if (at >= desc.size() && !fields_.empty() && desc.size() % field_at::size != 1 && desc.size() % field_at::size != 0)
        corrupt("field descriptors not terminated");
    if (fields_.empty()) corrupt("no fields");
    // After the descriptors' terminator the header holds at most a byte or two of padding, and in
    // Visual FoxPro tables (0x30 to 0x32) the 263-byte backlink; a longer header would put the
    // records somewhere the descriptors do not say.
    const std::size_t descriptors = field_at::size * fields_.size() + 1;
    std::size_t extra = desc.size() > descriptors ? desc.size() - descriptors : 0;
    if (extra >= 263 && version_ >= 0x30 && version_ <= 0x32) extra -= 263;
    if (extra > 2) corrupt("header length disagrees with the field descriptors");
    if (pos != record_len_) corrupt("record length disagrees with the field descriptors");
    count_ = records_held(count_, size);
    // The first block's records come from this read; bytes past the last record (the end mark,
    // where an append writes) are not held.
    if (access_ == Access::Exclusive)
        reads_.blocks.seed(head.data(), static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), record_offset(count_ + 1))));
}

// The records the file holds: the count, and whole records past it. Others that share these files
// count a table's records by its size, so records a program wrote and did not live to count may
// already have been read and changed: they are the table's. The next header this opener writes
// counts them. Only what begins with a record's deleted flag is a record: the zero fill a crash
// leaves where the file grew, or end-of-file bytes to the end of a block, would otherwise show as
// blank records and be counted for good by the next write. Counting stops at the first that is not
// a record; it and what follows are left as a partly written record is. A file that ends where a
// record ends holds that record whatever its last byte (a binary field may hold the end-of-file
// byte). A count past the end of the file is damage. No lock is waited for: a record of another
// opener's append between its write and its count's is whole and will be counted, and the append
// lock may be held for as long as an appended record waits for its values, by another area of
// this very process.
std::uint32_t DbfFile::records_held(std::uint32_t count, std::uint64_t size) const {
    const auto len = static_cast<std::uint64_t>(record_len_);
    const auto first = static_cast<std::uint64_t>(header_len_);
    if (first + static_cast<std::uint64_t>(count) * len > size) corrupt("record count beyond the end of the file");
    const std::uint64_t whole = std::min<std::uint64_t>((size - first) / len, UINT32_MAX);
    std::uint64_t held = count;
    // The bytes past the count are read a run of records at a time, for their first bytes.
    std::string run;
    while (held < whole) {
        const std::uint64_t n = std::min<std::uint64_t>(whole - held, std::max<std::uint64_t>(1, kRecordsRun / len));
        run.resize(static_cast<std::size_t>((n - 1) * len + 1));
        if (!fd_.pread_all(run.data(), run.size(), first + held * len)) fail(path_, rt::kGenRead, "Read error", "read");
        for (std::uint64_t i = 0; i < n; ++i, ++held) {
            const char flag = run[static_cast<std::size_t>(i * len)];
            if (flag != ' ' && flag != '*') return static_cast<std::uint32_t>(held);
        }
    }
    return static_cast<std::uint32_t>(held);
}

void DbfFile::refresh_count() {
    // A held append keeps the append lock: nobody else moved the count, and the disk's does not
    // yet take the held record in.
    if (locks_.holds_append()) return;
    write_rewrites();
    unsigned char h[4];
    if (!fd_.pread_all(h, 4, dbf_at::count)) unreadable("header unreadable");
    // An append goes behind the records the file holds, never over records past the count.
    count_ = records_held(get_le32(h), file_size(fd_));
}

void DbfFile::read_record(std::uint32_t recno, std::string& out) {
    write_pending();
    out.resize(static_cast<std::size_t>(record_len_));
    if (recno < 1 || recno > count_) {
        out = blank_record();
        return;
    }
    fetch(recno, out.data(), false);
}

std::string_view DbfFile::view_record(std::uint32_t recno, std::string& scratch) {
    write_pending();
    const auto n = static_cast<std::size_t>(record_len_);
    if (recno < 1 || recno > count_) {
        scratch = blank_record();
        return scratch;
    }
    scratch.resize(n);
    return {fetch(recno, scratch.data(), true), n};
}

// The record's bytes: where a kept block holds them whole and `view`, in that block; else copied
// into out.
const char* DbfFile::fetch(std::uint32_t recno, char* out, bool view) {
    const auto n = static_cast<std::size_t>(record_len_);
    const std::uint64_t off = record_offset(recno);
    // A walk runs forward in record order, now and then passing over a few records (a filter,
    // seeks for rising keys); it reads ahead in ever larger runs of blocks.
    const bool forward = reads_.walks_to(recno, static_cast<std::uint64_t>(record_len_), kSkipBytes);
    // A shared read-write opener reads every record from the file: others change records under
    // their locks. A read-only one keeps what its walk read ahead (without a lock nothing promised
    // it a fresher record) and lets it go at a read elsewhere; an exclusive one keeps any block.
    if (access_ != Access::Shared) {
        const auto held = [&](bool touch) -> const char* {
            if (const char* in = view ? reads_.blocks.look(off, n, touch) : nullptr) return in;
            return reads_.blocks.get(off, n, out, touch) ? out : nullptr;
        };
        if (const char* in = held(!forward)) return in;
        // A read here and there in a table more than twice the size of what all files' blocks may
        // hold takes the record alone: the block around it would seldom be read again before
        // making way, and would push out blocks of smaller tables that are. (In a table the pool
        // holds much of, the lookups of the steps come back to their blocks often enough.)
        const bool scattered = !forward && record_offset(count_ + 1) > 2 * FileBlocks::bound();
        if (forward || (access_ == Access::Exclusive && !scattered)) {
            const unsigned ahead = forward ? reads_.next_ahead(kMostAhead) : 0;
            write_rewrites();  // the blocks are read from the file
            if (reads_.blocks.fill(fd_, off, n, record_offset(count_ + 1), ahead, forward))
                if (const char* in = held(false)) return in;
        } else if (access_ != Access::Exclusive) {
            reads_.blocks.clear();
        }
    }
    write_rewrites();
    if (!fd_.pread_all(out, n, off)) unreadable("record beyond the end of the file");
    return out;
}

void DbfFile::write_record(std::uint32_t recno, std::string_view rec, bool may_wait) {
    if (!writable()) fail(path_, rt::kGenWrite, "Write error: table is read-only", "write");
    rewrites_.raise_lost();
    if (pending_.covers(recno, static_cast<std::size_t>(record_len_))) {
        pending_.put(recno, rec, static_cast<std::size_t>(record_len_));
        return;
    }
    const bool waits = may_wait && access_ == Access::Exclusive && recno >= 1 && recno <= count_ &&
                       rec.size() == static_cast<std::size_t>(record_len_) && gather(recno, rec);
    if (!waits) {
        write_rewrites();
        write_pending();
        noted(path_, "write");
        if (!fd_.pwrite_all(rec.data(), rec.size(), record_offset(recno))) fail(path_, rt::kGenWrite, "Write error", "write");
    }
    reads_.blocks.wrote(record_offset(recno), rec.data(), rec.size());
    dirty_header_ = true;
}

// A rewrite that continues the waiting run (or changes a record in it, or follows it closely) joins
// it; any other first sends the run out and starts a new one. Only rewrites with no other change
// between them merge, so a stop leaves either none or all of them, as it could leave without the
// wait. False when waiting is refused: the caller writes at once.
bool DbfFile::gather(std::uint32_t recno, std::string_view rec) {
    const auto len = static_cast<std::size_t>(record_len_);
    if (rewrites_.covers(recno, len)) {
        rewrites_.put(recno, rec, len);
        return true;
    }
    if (!rewrites_.empty()) {
        // A walk that passes over a few records (a condition, an order close to the record order)
        // takes them into the write as the blocks kept hold them, which is as the file holds them:
        // the same bytes reach the file, in one write instead of several.
        const std::uint32_t next = rewrites_.first() + static_cast<std::uint32_t>(rewrites_.records(len));
        const std::uint64_t gap = recno > next ? static_cast<std::uint64_t>(recno - next) * len : 0;
        bool joins = recno == next;
        if (gap > 0 && gap <= kSkipBytes) {
            const auto n = static_cast<std::size_t>(gap);
            joins = reads_.blocks.get(record_offset(next), n, rewrites_.grow(n), false);
            if (!joins) rewrites_.take_back(n);
        }
        if (!joins || rewrites_.size() + len > kCacheBytes) write_rewrites();
    }
    if (rewrites_.empty()) {
        write_pending();  // appends made before it reach the file before it
        if (!io::hold_writes(this)) return false;
    }
    rewrites_.add(recno, rec.substr(0, len));
    return true;
}

// The waiting rewrites in one write, reported once to the mutation seam. When it fails the records
// on disk stay as they were, and the blocks kept forget the values they took from the rewrites.
void DbfFile::write_rewrites() {
    if (rewrites_.empty()) return;
    io::let_go(this);
    const std::uint32_t first = rewrites_.first();
    std::string buf = rewrites_.take();
    try {
        noted(path_, "write");
        if (!fd_.pwrite_all(buf.data(), buf.size(), record_offset(first))) fail(path_, rt::kGenWrite, "Write error", "write");
    } catch (...) {
        reads_.blocks.clear();
        throw;
    }
    rewrites_.give_back(buf);
}

int DbfFile::write_held(bool report) {
    if (report) {
        write_rewrites();
        return 0;
    }
    try {
        write_rewrites();
    } catch (const rt::RuntimeError& e) {
        rewrites_.lose(e);
        return e.osCode != 0 ? e.osCode : EIO;
    }
    return 0;
}

// Everything this opener still holds in memory goes to the file: first an earlier lost write is
// raised, then the waiting rewrites, then the appends (in the order they were made).
void DbfFile::write_waiting() {
    rewrites_.raise_lost();
    write_rewrites();
    write_pending();
}

std::uint32_t DbfFile::append_record(std::string_view rec) {
    if (!writable()) fail(path_, rt::kGenWrite, "Write error: table is read-only", "append");
    rewrites_.raise_lost();
    write_rewrites();
    if (!shared()) {
        // Nobody else reads this file: appends gather in memory and go out in large writes. The
        // records before this one go first, so the new one stays in memory for its values.
        if (pending_.size() >= kCacheBytes || (fpt_ && fpt_->held_bytes() >= kCacheBytes)) write_pending();
        const std::uint32_t recno = count_ + 1;
        pending_.add(recno, rec);
        count_ = recno;
        dirty_header_ = true;
        return recno;
    }
    // The count moves only under the append lock, from the count read under it.
    const bool took = !locks_.header_held();
    if (took && !lock_header(true)) fail(path_, rt::kGenLock, "Lock error: append lock", "append");
    struct Release {
        DbfFile& f;
        bool took;
        ~Release() {
            if (took) f.unlock_header();
        }
    } release{*this, took};
    refresh_count();
    const std::uint32_t recno = count_ + 1;
    std::string buf(rec);
    buf.push_back('\x1A');
    noted(path_, "append");
    if (!fd_.pwrite_all(buf.data(), buf.size(), record_offset(recno))) {
        const int err = errno;
        drop_tail(count_);
        try {
            write_header();  // the end-of-file mark again
        } catch (...) {  // the first error is the one to report
        }
        errno = err;
        fail(path_, rt::kGenWrite, "Write error", "append");
    }
    count_ = recno;
    write_header();  // others must see the new count at once
    return recno;
}

std::uint32_t DbfFile::hold_append(std::string_view rec) {
    if (!shared()) return append_record(rec);
    if (!writable()) fail(path_, rt::kGenWrite, "Write error: table is read-only", "append");
    rewrites_.raise_lost();
    if (!locks_.header_held()) fail(path_, rt::kGenLock, "Lock error: append lock not held", "append");
    write_pending();
    refresh_count();
    const std::uint32_t recno = count_ + 1;
    pending_.add(recno, rec);  // empty after write_pending
    count_ = recno;
    dirty_header_ = true;
    locks_.hold_for_append();
    return recno;
}

std::uint64_t DbfFile::record_offset(std::uint32_t recno) const {
    return static_cast<std::uint64_t>(header_len_) + static_cast<std::uint64_t>(recno - 1) * record_len_;
}

// After a failed write at the end (a full disk): the file goes back to the records counted, so the
// count and the data agree and the table opens with every record written before.
void DbfFile::drop_tail(std::uint32_t count) {
    const std::uint64_t end = record_offset(count + 1);
    if (file_size(fd_) > end) (void)fd_.truncate(end);
}

// Writes the buffered appends and then the count that takes them in. When the records cannot be
// written they are dropped and the count goes back to the records on disk; the error names the file.
void DbfFile::write_pending() {
    if (pending_.empty()) {
        if (fpt_) fpt_->write_held();
        return;
    }
    const std::uint32_t first = pending_.first();
    std::string buf = pending_.take();
    try {
        // The memos first: no record on disk names a block not written. Held memos that cannot be
        // written go with the records that name them.
        if (fpt_) fpt_->write_held();
        noted(path_, "append");
        if (!fd_.pwrite_all(buf.data(), buf.size(), record_offset(first))) fail(path_, rt::kGenWrite, "Write error", "append");
        // A table written by appends (a rebuild) is read again soon after: its tags are built.
        if (access_ == Access::Exclusive) reads_.blocks.appended(record_offset(first), buf.data(), buf.size());
    } catch (...) {
        const int err = errno;
        count_ = first - 1;
        reads_.blocks.cut(record_offset(count_ + 1));
        drop_tail(count_);
        try {
            write_header();
        } catch (...) {  // the first error is the one to report
        }
        errno = err;
        locks_.release_held_append();
        throw;
    }
    // No hook between: a stop here leaves neither records nor count, or both.
    try {
        write_header();
    } catch (...) {
        locks_.release_held_append();
        throw;
    }
    locks_.release_held_append();
    pending_.give_back(buf);
}

void DbfFile::make_durable() {
    write_waiting();
    if (!shared() && writable() && dirty_header_) flush();
}

std::string DbfFile::blank_record() const { return std::string(static_cast<std::size_t>(record_len_), ' '); }

void DbfFile::truncate(std::uint32_t count) {
    if (!writable()) fail(path_, rt::kGenWrite, "Write error: table is read-only", "truncate");
    // Others' appends would be cut off: only an exclusive opener shortens the file.
    if (shared()) fail(path_, rt::kGenLock, "Lock error: table must be open exclusively", "truncate");
    write_waiting();
    count_ = std::min(count, count_);
    noted(path_, "truncate");
    if (!fd_.truncate(record_offset(count_ + 1))) fail(path_, rt::kGenWrite, "Write error", "truncate");
    reads_.blocks.cut(record_offset(count_ + 1));
    write_header();
}

void DbfFile::pack() {
    if (!writable()) fail(path_, rt::kGenWrite, "Write error: table is read-only", "pack");
    write_waiting();
    // The memo file is written anew with the memos of the records kept, when every memo field is
    // one this engine writes; otherwise the memos stay where they are.
    std::vector<int> memos;
    bool rewrite_memos = fpt_ != nullptr && !fpt_->dbt();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!memo_type(fields_[i].type)) continue;
        if (fields_[i].type != 'M' || fields_[i].len != 10) rewrite_memos = false;
        memos.push_back(static_cast<int>(i));
    }
    std::unique_ptr<FptFile> fresh;
    fs::path fresh_path;
    if (rewrite_memos) {
        fresh_path = fpt_->path();
        fresh_path += ".pack";
        FptFile::create(fresh_path, fpt_->block_size());
        fresh = FptFile::open(fresh_path, true);
    }
    std::string rec;
    std::uint32_t out = 0;
    for (std::uint32_t r = 1; r <= count_; ++r) {
        read_record(r, rec);
        if (rec[0] == '*') continue;
        if (fresh) {
            for (int i : memos) {
                const rt::Value text = decode(i, rec);
                char* dst = rec.data() + offsets_[static_cast<std::size_t>(i)];
                put_memo_pointer(dst, fresh->write(text.str(), 0));
            }
        }
        ++out;
        write_record(out, rec);
    }
    truncate(out);
    if (fresh) {
        const fs::path old = fpt_->path();
        noted(old, "pack");
        fresh.reset();
        fpt_.reset();
        std::error_code ec;
        fs::rename(fresh_path, old, ec);
        if (ec) fail(old, rt::kGenWrite, "Write error: memo file not replaced", "pack");
        fpt_ = FptFile::open(old, true);
    }
}

void DbfFile::flush() {
    write_waiting();
    if (!dirty_header_ || !writable()) return;
    noted(path_, "flush");
    write_header();
}

// Writes the header's date, count and flags and the end-of-file mark. In shared use the count is
// written only under the append lock, where it is re-read first and only ever moves forward, so a
// stale count of this opener never takes back another opener's appends. Without that lock (a
// commit after changes) only the date and the flags are written: every shared append writes its count itself.
void DbfFile::write_header() {
    const bool locked = !shared() || locks_.header_held();
    unsigned char h[dbf_at::header_length];  // the version, the date of the update and the count
    if (shared() && locked) {
        if (!fd_.pread_all(h, sizeof h, 0)) fail(path_, rt::kGenRead, "Read error", "flush");
        count_ = std::max(count_, get_le32(h + dbf_at::count));
    }
    h[dbf_at::version] = version_;
    put_update_date(h + dbf_at::updated);
    put_le32(h + dbf_at::count, count_);
    if (!locked) {
        if (!fd_.pwrite_all(h + dbf_at::updated, 3, dbf_at::updated) || !fd_.pwrite_all(&flags_, 1, dbf_at::flags))
            fail(path_, rt::kGenWrite, "Write error", "flush");
        dirty_header_ = false;
        return;
    }
    if (!shared()) {
        // Nobody else has the file open, so the bytes between the count and the flags are still
        // those read at the open: the whole start of the header goes in one write.
        unsigned char all[dbf_at::flags + 1];
        std::memcpy(all, h, sizeof h);
        std::memcpy(all + dbf_at::header_length, header_mid_, sizeof header_mid_);
        all[dbf_at::flags] = flags_;
        if (!fd_.pwrite_all(all, sizeof all, 0)) fail(path_, rt::kGenWrite, "Write error", "flush");
        reads_.blocks.wrote(0, reinterpret_cast<const char*>(all), sizeof all);
    } else {
        if (!fd_.pwrite_all(h, sizeof h, 0)) fail(path_, rt::kGenWrite, "Write error", "flush");
        if (!fd_.pwrite_all(&flags_, 1, dbf_at::flags)) fail(path_, rt::kGenWrite, "Write error", "flush");
    }
    // The mark goes where the file ends with the last record. A byte already there is the mark or
    // the start of a record written only in part, which is not ours to overwrite.
    const std::uint64_t end = record_offset(count_ + 1);
    const char eof = static_cast<char>(kEndOfFile);
    if (file_size(fd_) <= end) {
        if (!fd_.pwrite_all(&eof, 1, end)) fail(path_, rt::kGenWrite, "Write error", "flush");
        reads_.blocks.wrote(end, &eof, 1);
    }
    dirty_header_ = false;
}

void DbfFile::set_structural_cdx(bool on) {
    const unsigned char f = on ? (flags_ | 1) : (flags_ & ~1);
    if (f == flags_) return;
    flags_ = f;
    dirty_header_ = true;
}

void DbfFile::create(const fs::path& path, const Structure& in) {
    Structure fields = in;
    bool memo = false;
    int reclen = 1;
    for (auto& f : fields) {
        f.name = text::upper852(trim(f.name));
        f.type = static_cast<char>(text::upper852(static_cast<unsigned char>(f.type)));
        switch (f.type) {
            case 'C': if (f.len < 1 || f.len > 254) f.len = -1; f.dec = 0; break;
            case 'N': case 'F': if (f.len < 1 || f.len > 20 || f.dec < 0 || (f.dec > 0 && f.dec > f.len - 2)) f.len = -1; break;
            case 'D': f.len = 8; f.dec = 0; break;
            case 'L': f.len = 1; f.dec = 0; break;
            case 'M': f.len = 10; f.dec = 0; memo = true; break;
            default: f.len = -1;
        }
        if (f.name.empty() || f.name.size() > 10 || f.len < 0)
            fail(path, rt::kGenCreate, "Create error: bad field definition " + f.name, "create");
        reclen += f.len;
    }
    if (fields.empty()) fail(path, rt::kGenCreate, "Create error: no fields", "create");
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fields[i].name == fields[j].name)
                fail(path, rt::kGenCreate, "Create error: field name twice " + fields[i].name, "create");
    if (reclen > 65535) fail(path, rt::kGenCreate, "Create error: record too long", "create");
    const std::size_t hdrlen = dbf_at::descriptors + field_at::size * fields.size() + 1;
    std::string h(hdrlen + 1, '\0');
    auto* u = reinterpret_cast<unsigned char*>(h.data());
    u[dbf_at::version] = memo ? 0xF5 : 0x03;
    put_update_date(u + dbf_at::updated);
    put_le16(u + dbf_at::header_length, static_cast<std::uint16_t>(hdrlen));
    put_le16(u + dbf_at::record_length, static_cast<std::uint16_t>(reclen));
    u[dbf_at::code_page] = dbf::kCodePage852;
    int off = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char* d = u + dbf_at::descriptors + field_at::size * i;
        std::memcpy(d + field_at::name, fields[i].name.data(), fields[i].name.size());
        d[field_at::type] = static_cast<unsigned char>(fields[i].type);
        put_le32(d + field_at::offset, static_cast<std::uint32_t>(off));
        d[field_at::length] = static_cast<unsigned char>(fields[i].len);
        d[field_at::decimals] = static_cast<unsigned char>(fields[i].dec);
        off += fields[i].len;
    }
    u[hdrlen - 1] = kDescriptorsEnd;
    u[hdrlen] = kEndOfFile;
    fs::path memo_path = path;
    memo_path.replace_extension(".fpt");
    noted(path, "create", rt::kGenCreate);
    qrv::io::FileHandle fd = open_to_write_anew(path, O_WRONLY);
    std::error_code ec;
    fs::remove(memo_path, ec);
    if (!fd.truncate(0) || !fd.pwrite_all(h.data(), h.size(), 0)) fail(path, rt::kGenCreate, "Create error", "create");
    // Made while the table is still held here, so that nobody opens it without its memo file.
    if (memo) FptFile::create(memo_path);
    if (!fd.close()) fail(path, rt::kGenCreate, "Create error", "create");
}

rt::Value DbfFile::blank_value(int index) const {
    const FieldDef& f = fields_[static_cast<std::size_t>(index)];
    switch (f.type) {
        case 'C': return rt::Value(std::string(static_cast<std::size_t>(f.len), ' '));
        case 'N': case 'F': case 'I': case 'B': case 'Y': return rt::Value(0.0);
        case 'D': case 'T': return rt::Value(rt::Date());
        case 'L': return rt::Value(false);
        case 'M': case 'G': case 'P': return rt::Value(std::string());
        default: return rt::Value(std::string(static_cast<std::size_t>(f.len), ' '));
    }
}

rt::Value DbfFile::decode(int index, std::string_view rec) const {
    const FieldDef& f = fields_[static_cast<std::size_t>(index)];
    const std::string_view raw = rec.substr(static_cast<std::size_t>(offsets_[static_cast<std::size_t>(index)]),
                                            static_cast<std::size_t>(f.len));
    const auto* u = reinterpret_cast<const unsigned char*>(raw.data());
    switch (f.type) {
        case 'C': return rt::Value(std::string(raw));
        case 'N': case 'F': {
            return rt::Value(rt::parse_number(raw));
        }
        case 'D': return rt::Value(rt::Date::from_dtos(raw));
        case 'L': return rt::Value(raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y');
        case 'I':
            if (f.len == 4) return rt::Value(static_cast<double>(static_cast<std::int32_t>(get_le32(u))));
            break;
        case 'B':
            if (f.len == 8) {
                double d;
                std::memcpy(&d, raw.data(), 8);
                return rt::Value(std::isfinite(d) ? d : 0.0);
            }
            break;
        case 'Y':
            if (f.len == 8) {
                const std::int64_t v = static_cast<std::int64_t>(static_cast<std::uint64_t>(get_le32(u)) |
                                                                 static_cast<std::uint64_t>(get_le32(u + 4)) << 32);
                return rt::Value(static_cast<double>(v) / 10000.0);
            }
            break;
        case 'T':
            if (f.len == 8) {
                const std::uint32_t day = get_le32(u);
                return rt::Value(day == 0 || day > 5373484 ? rt::Date() : rt::Date::from_day_number(day));
            }
            break;
        case 'M': case 'G': case 'P': {
            std::uint32_t block = 0;
            if (f.len == 4) {
                block = get_le32(u);
            } else {
                const std::string t = trim(raw);
                if (t.empty()) return rt::Value(std::string());
                char* end = nullptr;
                const unsigned long v = std::strtoul(t.c_str(), &end, 10);
                if (*end != '\0' || v > 0xFFFFFFFFUL) corrupt("bad memo pointer");
                block = static_cast<std::uint32_t>(v);
            }
            if (block == 0) return rt::Value(std::string());
            if (!fpt_) corrupt("memo field without memo file");
            return rt::Value(fpt_->read(block));
        }
        default: break;
    }
    return rt::Value(std::string(raw));
}

void DbfFile::encode(int index, const rt::Value& v, std::string& rec) {
    const FieldDef& f = fields_[static_cast<std::size_t>(index)];
    char* dst = rec.data() + offsets_[static_cast<std::size_t>(index)];
    const auto len = static_cast<std::size_t>(f.len);
    auto type_error = [&]() {
        rt::RuntimeError e("Data type error: field " + f.name, rt::kGenArgument, name_of(path_), "replace");
        throw e;
    };
    switch (f.type) {
        case 'C': {
            if (!v.is_char()) type_error();
            const std::string& s = v.str();
            const std::size_t n = std::min(len, s.size());
            std::memcpy(dst, s.data(), n);
            std::memset(dst + n, ' ', len - n);
            return;
        }
        case 'N': case 'F': {
            if (!v.is_num()) type_error();
            const std::string s = number_text(v.num(), f.len, f.dec);
            std::memcpy(dst, s.data(), len);
            return;
        }
        case 'D': {
            if (!v.is_date()) type_error();
            const std::string s = v.date().dtos();
            std::memcpy(dst, s.data(), 8);
            return;
        }
        case 'L':
            if (!v.is_logical()) type_error();
            dst[0] = v.logical() ? 'T' : 'F';
            return;
        case 'M': {
            if (!v.is_char()) type_error();
            if (!fpt_) corrupt("memo field without memo file");
            std::uint32_t old = 0;
            if (f.len == 10) {
                const std::string t = trim(std::string_view(dst, len));
                old = t.empty() ? 0 : static_cast<std::uint32_t>(std::strtoul(t.c_str(), nullptr, 10));
            }
            put_memo_pointer(dst, fpt_->write(v.str(), old));
            return;
        }
        default:
            rt::RuntimeError e("Unsupported field type for writing: " + f.name, rt::kGenUnsupported, name_of(path_),
                               "replace");
            throw e;
    }
}

std::uint64_t DbfFile::lock_offset(std::uint32_t recno) const {
    return static_cast<std::uint64_t>(header_len_) + static_cast<std::uint64_t>(recno - 1) * record_len_;
}

bool DbfFile::lock_record(std::uint32_t recno) {
    // The host may refuse a shared open's lock of a record about to be written; so may a test.
    if (access_ == Access::Shared && !qrv::fs::note_record_lock(name_of(path_))) return false;
    return locks_.lock(lock_offset(recno));
}
void DbfFile::unlock_record(std::uint32_t recno) { locks_.unlock(lock_offset(recno)); }
bool DbfFile::lock_file() { return locks_.lock_file(); }
void DbfFile::unlock_file() { locks_.unlock_file(); }
bool DbfFile::lock_header(bool wait) { return locks_.lock_header(wait); }
void DbfFile::unlock_header() { locks_.unlock_header(); }

// ---- DbfLocks ------------------------------------------------------------------------------------

bool DbfLocks::lock(std::uint64_t at) {
    if (mode_ != Mode::Shared) return mode_ == Mode::Exclusive;
    return fd_->lock(kBase + at, 1, io::LockKind::Exclusive);
}

// An unlock the host refuses leaves the lock to the close of the open, which lets go of them all;
// the caller has nothing better to do.
void DbfLocks::unlock(std::uint64_t at) {
    if (mode_ == Mode::Shared) (void)fd_->unlock(kBase + at, 1);
}

bool DbfLocks::lock_file() {
    if (mode_ != Mode::Shared) return mode_ == Mode::Exclusive;
    if (!fd_->lock(kBase, kFileLength, io::LockKind::Exclusive)) return false;
    file_locked_ = true;
    return true;
}

void DbfLocks::unlock_file() {
    if (mode_ == Mode::Shared) (void)fd_->unlock(kBase, kFileLength);
    file_locked_ = false;
    header_locked_ = false;  // its byte lay inside the file lock
}

bool DbfLocks::lock_header(bool wait) {
    if (file_locked_ || header_locked_) return true;
    if (mode_ != Mode::Shared) return mode_ == Mode::Exclusive;
    if (!fd_->lock(kBase, 1, io::LockKind::Exclusive, wait)) return false;
    header_locked_ = true;
    return true;
}

void DbfLocks::unlock_header() {
    if (!header_locked_ || file_locked_ || release_after_write_) return;  // a held append keeps it
    (void)fd_->unlock(kBase, 1);
    header_locked_ = false;
}

void DbfLocks::release_held_append() {
    if (!release_after_write_) return;
    release_after_write_ = false;
    if (header_locked_ && !file_locked_) {
        (void)fd_->unlock(kBase, 1);
        header_locked_ = false;
    }
}

// ---- FptFile -------------------------------------------------------------------------------------

FptFile::~FptFile() {
    try {
        write_held();
    } catch (...) {  // closing must not throw; the records naming these memos were not written either
    }
}

void DbfFile::hold_memos(bool on) {
    if (!fpt_ || access_ != Access::Exclusive) return;
    if (!on) {
        try {
            write_pending();
        } catch (...) {
            fpt_->hold_appends(false);
            throw;
        }
    }
    fpt_->hold_appends(on);
}

void FptFile::hold_appends(bool on) { hold_ = on && writable_ && !dbt_; }

// The held blocks, then the free pointer that takes them in. Until both are written no record
// names them, so a stop in between leaves only space the next append takes again.
void FptFile::write_held() {
    if (held_.empty()) return;
    const auto bs = static_cast<std::uint64_t>(block_size_);
    std::string blocks;
    blocks.swap(held_);
    noted(path_, "memo");
    if (!fd_.pwrite_all(blocks.data(), blocks.size(), held_first_ * bs)) fail(path_, rt::kGenWrite, "Write error", "memo");
    unsigned char h[4];
    put_be32(h, held_next_);
    if (!fd_.pwrite_all(h, 4, fpt_at::next_free)) fail(path_, rt::kGenWrite, "Write error", "memo");
    blocks.clear();
    blocks.swap(held_);  // keeps the capacity
}

void FptFile::corrupt(const std::string& what) const {
    fail(path_, rt::kGenCorruption, "Corruption detected: " + what, "memo", 0);
}
void FptFile::unreadable(const std::string& what) const {
    if (errno != 0) fail(path_, rt::kGenRead, "Read error", "memo");
    corrupt(what);
}

std::unique_ptr<FptFile> FptFile::open(const fs::path& path, bool writable, bool dbt, bool* missing) {
    std::unique_ptr<FptFile> f(new FptFile());
    f->path_ = path;
    f->writable_ = writable && !dbt;
    f->dbt_ = dbt;
    f->fd_ = qrv::io::FileHandle::open_existing(path, f->writable_ ? O_RDWR : O_RDONLY);
    if (missing) *missing = !f->fd_ && errno == ENOENT;
    if (missing && *missing) return nullptr;
    if (!f->fd_) fail(path, rt::kGenOpen, "Open error", "open");
    // Tells the file layer that the file is held (it refuses to delete or rename it meanwhile).
    if (!qrv::io::lock_in_use_byte(f->fd_, qrv::io::LockKind::Shared)) fail(path, rt::kGenLock, "Lock error: memo file", "open");
    unsigned char h[fpt_at::dbt_block_size + 4];
    if (file_size(f->fd_) < fpt_at::size) f->corrupt("memo header too short");
    if (!f->fd_.pread_all(h, sizeof h, 0)) f->unreadable("memo header too short");
    if (dbt) {
        const int bs = get_le16(h + fpt_at::dbt_block_size);  // dBase IV writes its block size here, dBase III nothing
        f->block_size_ = bs >= 64 ? bs : 512;
    } else {
        f->block_size_ = get_be16(h + fpt_at::block_size);
        if (f->block_size_ == 0) f->block_size_ = 512;
    }
    return f;
}

void FptFile::create(const fs::path& path, int block_size) {
    std::string h(fpt_at::size, '\0');
    auto* u = reinterpret_cast<unsigned char*>(h.data());
    put_be32(u + fpt_at::next_free, static_cast<std::uint32_t>(first_block(static_cast<std::uint64_t>(block_size))));
    put_be16(u + fpt_at::block_size, static_cast<std::uint16_t>(block_size));
    noted(path, "create", rt::kGenCreate);
    qrv::io::FileHandle fd = open_to_write_anew(path, O_WRONLY);
    if (!fd.truncate(0) || !fd.pwrite_all(h.data(), h.size(), 0) || !fd.close())
        fail(path, rt::kGenCreate, "Create error", "create");
}

std::uint32_t FptFile::next_free() const {
    unsigned char h[4];
    if (!fd_.pread_all(h, 4, fpt_at::next_free)) unreadable("memo header unreadable");
    return get_be32(h);
}

// A memo among the held blocks is read where it waits: reading leaves the file as it is.
bool FptFile::read_held(std::uint32_t block, std::string& out) const {
    if (held_.empty() || block < held_first_ || block >= held_next_) return false;
    const std::size_t at = static_cast<std::size_t>(block - held_first_) * static_cast<std::size_t>(block_size_);
    const auto* h = reinterpret_cast<const unsigned char*>(held_.data() + at);
    const std::uint32_t len = get_be32(h + memo_at::length);
    if (len > held_.size() - at - memo_at::text) corrupt("memo length past the end");
    out.assign(held_.data() + at + memo_at::text, len);
    return true;
}

std::string FptFile::read(std::uint32_t block) const {
    if (dbt_) return read_dbt(block);
    if (std::string held; read_held(block, held)) return held;
    const std::uint64_t off = static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(block_size_);
    // Memos read in file order (a walk of the table) read ahead like the table's records, and are
    // let go at a memo read elsewhere unless nobody else writes the file. A long memo is read
    // whole below.
    if (read_ahead_ && off >= memo_at::text) {
        const unsigned ahead = off >= reads_.last_end && off - reads_.last_end < kCacheBytes ? kMostAhead : 0;
        const bool may_fill = keep_all_ || ahead > 0;
        const auto held = [&](std::uint64_t at, std::size_t n, char* to) {
            return reads_.blocks.get(at, n, to, ahead == 0) ||
                   (may_fill && reads_.blocks.fill(fd_, at, n, UINT64_MAX, ahead, ahead > 0) && reads_.blocks.get(at, n, to, false));
        };
        unsigned char h[memo_at::text];
        if (held(off, sizeof h, reinterpret_cast<char*>(h)) && get_be32(h + memo_at::length) <= kCacheBytes) {
            std::string out(get_be32(h + memo_at::length), '\0');
            if (held(off + memo_at::text, out.size(), out.data())) {
                reads_.last_end = off + memo_at::text + out.size();
                return out;
            }
        }
        if (!may_fill) reads_.blocks.clear();
    }
    const std::uint64_t size = file_size(fd_);
    unsigned char h[memo_at::text];
    if (off < sizeof h || off + sizeof h > size) corrupt("memo pointer past the end");
    if (!fd_.pread_all(h, sizeof h, off)) unreadable("memo pointer past the end");
    const std::uint32_t len = get_be32(h + memo_at::length);
    if (len > size - off - memo_at::text) corrupt("memo length past the end");
    std::string out(len, '\0');
    if (len > 0 && !fd_.pread_all(out.data(), len, off + memo_at::text)) unreadable("memo unreadable");
    reads_.last_end = off + memo_at::text + len;
    return out;
}

// dBase IV blocks start FF FF 08 00 and their length (header included); dBase III memos run to
// the first 0x1A.
std::string FptFile::read_dbt(std::uint32_t block) const {
    const std::uint64_t size = file_size(fd_);
    const std::uint64_t off = static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(block_size_);
    if (off < fpt_at::size || off >= size) corrupt("memo pointer past the end");
    unsigned char h[dbt_at::text] = {};
    static constexpr unsigned char kMark[] = {0xFF, 0xFF, 0x08, 0x00};
    if (off + sizeof h <= size && !fd_.pread_all(h, sizeof h, off)) unreadable("memo unreadable");
    const bool has_header = off + sizeof h <= size && std::memcmp(h + dbt_at::mark, kMark, sizeof kMark) == 0;
    if (has_header) {
        const std::uint32_t len = get_le32(h + dbt_at::length);
        if (len < dbt_at::text || len - dbt_at::text > size - off - dbt_at::text) corrupt("memo length past the end");
        std::string out(len - dbt_at::text, '\0');
        if (!out.empty() && !fd_.pread_all(out.data(), out.size(), off + dbt_at::text)) unreadable("memo unreadable");
        return out;
    }
    std::string out;
    char buf[512];
    for (std::uint64_t at = off; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - at));
        if (!fd_.pread_all(buf, n, at)) unreadable("memo unreadable");
        const char* end = static_cast<const char*>(std::memchr(buf, kEndOfFile, n));
        out.append(buf, end ? static_cast<std::size_t>(end - buf) : n);
        if (end) break;
        at += n;
    }
    return out;
}

std::uint32_t FptFile::write(std::string_view text, std::uint32_t old_block) {
    if (dbt_) fail(path_, rt::kGenUnsupported, "Write error: dBase memo files are read only here", "memo");
    if (!writable_) fail(path_, rt::kGenWrite, "Write error: memo file is read-only", "memo");
    if (text.empty()) return 0;
    noted(path_, "memo");
    const auto bs = static_cast<std::uint64_t>(block_size_);
    const std::uint64_t need_blocks = (text.size() + memo_at::text + bs - 1) / bs;
    reads_.blocks.clear();
    if (hold_ && old_block == 0) {
        // The same blocks, with the same free pointer after them, as the writes below would leave.
        std::uint64_t block = held_.empty() ? next_free() : held_next_;
        const std::uint64_t first = first_block(bs);
        if (block < first) block = first;
        if (block + need_blocks > 0xFFFFFFFFULL) fail(path_, rt::kGenWrite, "Write error: memo file full", "memo");
        if (held_.empty()) held_first_ = static_cast<std::uint32_t>(block);
        const std::size_t at = held_.size();
        held_.resize(at + static_cast<std::size_t>(need_blocks * bs), '\0');
        put_memo(held_.data() + at, text);
        held_next_ = static_cast<std::uint32_t>(block + need_blocks);
        return static_cast<std::uint32_t>(block);
    }
    write_held();
    // Guards the header's free pointer against other writers of the same file: without it two
    // writers would place their memos in the same blocks.
    if (!fd_.lock(0, 4, qrv::io::LockKind::Exclusive, true)) fail(path_, rt::kGenLock, "Lock error: memo file", "memo");
    struct Unlock {
        const qrv::io::FileHandle& fd;
        ~Unlock() { (void)fd.unlock(0, 4); }  // else let go of at the close
    } unlock{fd_};
    std::uint32_t block = 0;
    if (old_block != 0) {
        const std::uint64_t off = old_block * bs;
        unsigned char h[memo_at::text];
        if (off + sizeof h <= file_size(fd_) && fd_.pread_all(h, sizeof h, off)) {
            const std::uint64_t have = (get_be32(h + memo_at::length) + memo_at::text + bs - 1) / bs;
            if (have >= need_blocks) block = old_block;
        }
    }
    if (block == 0) {
        block = next_free();
        const std::uint64_t first = first_block(bs);
        if (block < first) block = static_cast<std::uint32_t>(first);
        if (block + need_blocks > 0xFFFFFFFFULL) fail(path_, rt::kGenWrite, "Write error: memo file full", "memo");
        unsigned char h[4];
        put_be32(h, static_cast<std::uint32_t>(block + need_blocks));
        if (!fd_.pwrite_all(h, 4, fpt_at::next_free)) fail(path_, rt::kGenWrite, "Write error", "memo");
    }
    std::string buf(static_cast<std::size_t>(need_blocks * bs), '\0');
    put_memo(buf.data(), text);
    if (!fd_.pwrite_all(buf.data(), buf.size(), block * bs)) fail(path_, rt::kGenWrite, "Write error", "memo");
    return block;
}

void FptFile::clear() {
    if (!writable_) fail(path_, rt::kGenWrite, "Write error: memo file is read-only", "memo");
    held_.clear();  // the records naming them are gone with the rest
    reads_.blocks.clear();
    const std::uint64_t bs = static_cast<std::uint64_t>(block_size_);
    const std::uint64_t first = first_block(bs);
    unsigned char h[4];
    put_be32(h, static_cast<std::uint32_t>(first));
    noted(path_, "memo");
    if (!fd_.pwrite_all(h, 4, fpt_at::next_free) || !fd_.truncate(std::max<std::uint64_t>(fpt_at::size, first * bs)))
        fail(path_, rt::kGenWrite, "Write error", "memo");
}

}  // namespace qrv::table
