#pragma once
// Aligned blocks of a table or memo file kept in memory for its reads. All files share one bound
// on the bytes held, so that a run over tables of any size keeps a small, fixed footprint: when it
// is reached the block used least recently goes, whichever file it belongs to.
//
// The pool behind that bound is one per process, not one per workspace, on purpose: the bound is
// on the process's memory, whoever opens tables (the session's workspace, a transfer's own work
// area, tabledump, the fuzzer), and the blocks a close keeps serve the next open of the same file
// by any opener (the steps close and open the same tables again and again). It only ever holds
// bytes the file holds, so sharing it changes what is read from the disk, never a result. Tests
// that need another bound set it and put back what set_bound returned; refuse_watches(false)
// undoes its seam.
//
// Blocks are only what the file held when they were read, plus what the owner wrote since
// (wrote); the owner decides which reads may come from them (a file others may change must not
// use them) and tells of every change of the file's bytes or length.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fs/file_handle.h"

namespace qrv::table {

class FileBlocks {
public:
    static constexpr std::size_t kBlockBytes = 16 * 1024;

    FileBlocks() = default;
    ~FileBlocks() {
        if (closed_) return;  // let go under the pool's lock by the pool itself
        clear();
        release();
    }
    FileBlocks(const FileBlocks&) = delete;
    FileBlocks& operator=(const FileBlocks&) = delete;

    // Copies the n bytes at off into out when held. `touch` marks the blocks as just used; a walk
    // in file order passes without it, so that it does not push out what random reads come back to.
    bool get(std::uint64_t off, std::size_t n, char* out, bool touch = true);
    // Where the n bytes at off lie when one held block holds them all, else null. That block is
    // kept, whatever other files read meanwhile, until this file's next look or release: its
    // owner hands the bytes out without a copy. A clear or cut leaves the bytes in memory
    // until then; only a write of the owner (wrote) changes them.
    const char* look(std::uint64_t off, std::size_t n, bool touch = true);
    void release();
    // Reads from the file the blocks holding the n bytes at off and up to `ahead` blocks after
    // them (stopping at one already held), holding no byte at or past `limit`. A `walk` (reads in
    // file order) gives up the blocks of its previous fill first when room is needed. False when
    // the file gave less than the n bytes (its end, an error) or n does not fit the bound; the
    // caller then reads for itself.
    bool fill(const io::FileHandle& fd, std::uint64_t off, std::size_t n, std::uint64_t limit, unsigned ahead,
              bool walk);
    // The file's bytes at off are now these: held blocks take them in.
    void wrote(std::uint64_t off, const char* data, std::size_t n);
    // The same for bytes written at the file's end, which ends with them now: the blocks they
    // fill from their start (or from where a held block stops) are held as well, so that a read
    // soon after (a rebuilt table's tags) finds them.
    void appended(std::uint64_t off, const char* data, std::size_t n);
    // The file ends at `size` now: nothing at or past it is held any more.
    void cut(std::uint64_t size);
    void clear();
    // The n bytes at the start of the file, just read by the owner (at most a block): held as its
    // first block unless it is held already.
    void seed(const char* data, std::size_t n);

    // At the close of a file that nobody else could change while it was open, after its last write
    // and before its descriptor closes: its blocks stay in memory, under the same bound, for a later
    // open of the same file. Only a file holding enough of them to pay for the watch keeps them.
    void keep(const io::FileHandle& fd);
    // At an open, holding nothing yet: takes the blocks kept of the file `st` (its fstat) tells of,
    // when nothing has written, cut, touched or erased that file since they were kept.
    bool adopt(const struct stat& st);
    // For tests: every watch is refused, as the host refuses one past its limit; and whether the
    // blocks of the closed file `st` (its stat) are kept now.
    static void refuse_watches(bool on);
    static bool keeps(const struct stat& st);

    // The bound on the bytes all files hold together; returns the previous one. For tests, which
    // run tables bigger than the bound without writing tens of megabytes.
    static std::size_t set_bound(std::size_t bytes);
    static std::size_t bound();

    struct Block;

private:
    // The blocks held, by block number (null: not held); none at or past low_ and high_'s ends.
    std::vector<Block*> slots_;
    std::size_t held_ = 0;
    std::uint64_t low_ = 0, high_ = 0;
    Block* kept_ = nullptr;                            // the block of the last look
    bool closed_ = false;                              // the blocks a closed file left
    std::uint64_t walk_first_ = 0, walk_end_ = 0;      // the blocks of a walk's last fill
    Block* find(std::uint64_t index) const { return index < slots_.size() ? slots_[index] : nullptr; }
    void hold(Block* b);
    void drop(Block* b);
    void clear_locked();
    void take_from(FileBlocks& other);
    friend struct Pool;
};

}  // namespace qrv::table
