#pragma once
// What a DbfFile keeps beside its descriptor between writes and reads, one part each: the appended
// records not yet written, the rewrites gathered into one write, the blocks reads come from, and
// the locks the opener holds. The table decides when each goes to the file; the parts only keep.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/file_handle.h"
#include "platform/runtime/error.h"
#include "platform/table/blocks.h"

namespace qrv::table {

// Whole records from record first() on, in memory, in record order.
class RecordRun {
public:
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::uint32_t first() const { return first_; }
    // The records held, for records of `len` bytes.
    std::size_t records(std::size_t len) const { return bytes_.size() / len; }
    bool covers(std::uint32_t recno, std::size_t len) const {
        return !bytes_.empty() && recno >= first_ && recno - first_ < records(len);
    }
    // A record inside the run takes new bytes.
    void put(std::uint32_t recno, std::string_view rec, std::size_t len) {
        std::memcpy(bytes_.data() + static_cast<std::size_t>(recno - first_) * len, rec.data(), rec.size());
    }
    // Bytes at the run's end; an empty run starts at recno.
    void add(std::uint32_t recno, std::string_view bytes) {
        if (bytes_.empty()) first_ = recno;
        bytes_.append(bytes.data(), bytes.size());
    }
    // Room for n bytes at the run's end, filled by the caller; take_back gives it up again.
    char* grow(std::size_t n) {
        bytes_.resize(bytes_.size() + n);
        return bytes_.data() + bytes_.size() - n;
    }
    void take_back(std::size_t n) { bytes_.resize(bytes_.size() - n); }
    // The run's bytes, taken out for their write: the run is empty meanwhile. give_back hands the
    // buffer back empty, so that its room stays for the next run.
    std::string take() {
        std::string out;
        out.swap(bytes_);
        return out;
    }
    void give_back(std::string& buf) {
        buf.clear();
        buf.swap(bytes_);
    }

private:
    std::string bytes_;
    std::uint32_t first_ = 0;
};

// Appended records not yet written: an exclusive opener's appends, going out in large writes, or
// a shared opener's one held append, going out once its values are in.
class PendingAppends : public RecordRun {};

// Rewrites of records that follow one another, waiting (an exclusive opener's only) to go out as
// one write, and the error of such a write that the file layer sent out and could not make.
class GatheredRewrites : public RecordRun {
public:
    void lose(const rt::RuntimeError& e) { lost_ = e; }
    bool lost() const { return lost_.has_value(); }
    // Raises the lost write's error once, for the table's next write, flush or close.
    void raise_lost() {
        if (!lost_) return;
        rt::RuntimeError e = std::move(*lost_);
        lost_.reset();
        throw e;
    }

private:
    std::optional<rt::RuntimeError> lost_;
};

// The blocks of the table file that reads come from, and where the last read stood: a walk in
// record order reads ahead in ever larger runs of blocks.
class ReadCache {
public:
    FileBlocks blocks;

    // Notes a read of record recno; true when it walks on forward from the last one, passing over
    // at most `gap_limit` bytes of records (of `len` bytes each).
    bool walks_to(std::uint32_t recno, std::uint64_t len, std::uint64_t gap_limit) {
        const bool forward = recno > last_read_ && static_cast<std::uint64_t>(recno - (last_read_ + 1)) * len <= gap_limit;
        last_read_ = recno;
        if (!forward) ahead_ = 0;
        return forward;
    }
    // The blocks this miss of a walk reads after its own; the next miss reads twice as many and
    // one more, up to `most`.
    unsigned next_ahead(unsigned most) {
        const unsigned ahead = ahead_;
        ahead_ = std::min(2 * ahead_ + 1, most);
        return ahead;
    }

private:
    std::uint32_t last_read_ = 0;
    unsigned ahead_ = 0;  // blocks the next miss of a walk reads after its own
};

// The locks one opener holds on a table: records and the whole file on FoxPro's offsets, and the
// append lock (the file lock's first byte). An exclusive opener is granted every lock without
// asking; a read-only one none.
class DbfLocks {
public:
    static constexpr std::uint64_t kBase = 0x40000000ULL;
    static constexpr std::uint64_t kFileLength = 0x3FFFFFFDULL;
    enum class Mode { Exclusive, Shared, None };

    void attach(const io::FileHandle& fd, Mode mode) {
        fd_ = &fd;
        mode_ = mode;
    }
    // One byte at kBase + at.
    bool lock(std::uint64_t at);
    void unlock(std::uint64_t at);
    bool lock_file();
    void unlock_file();
    // The append lock's byte lies inside the file lock's range: under a file lock it is held
    // already, and taking or dropping it on its own would cut a hole in the file lock.
    bool lock_header(bool wait);
    void unlock_header();
    // Whether the append lock is held, on its own or inside the file lock.
    bool header_held() const { return header_locked_ || file_locked_; }
    // A held append keeps the append lock until its record is written (hold_for_append), whatever
    // unlock_header is asked meanwhile; release_held_append lets it go then.
    void hold_for_append() { release_after_write_ = header_locked_ && !file_locked_; }
    bool holds_append() const { return release_after_write_; }
    void release_held_append();

private:
    const io::FileHandle* fd_ = nullptr;
    Mode mode_ = Mode::None;
    bool header_locked_ = false;
    bool file_locked_ = false;
    bool release_after_write_ = false;  // the append lock waits for a held append
};

}  // namespace qrv::table
