#pragma once
// Another process that keeps a table open, as the accounting program on a workstation keeps the
// tables it works with: it holds the table from construction until release(), and then writes to
// it (append, rewrite) before it lets go, through the same engine the program's writes go through.
// Killed and reaped when the object goes without release().
#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "platform/table/workspace.h"

namespace qrv::testkit::process {

class TableHolder {
public:
    using Writes = std::function<void(table::WorkArea&)>;

    // Forks the holder and returns once it has the table (host path of its ".dbf") open shared, with
    // the index file when one is named, and has done `at_open` with it (a lock it takes then, it
    // keeps; should `at_open` throw, the holder ends without holding). `writes` is what it does with
    // the open table when released.
    explicit TableHolder(const std::filesystem::path& dbf, Writes writes = {}, const std::filesystem::path& index = {},
                         Writes at_open = {});
    ~TableHolder();
    TableHolder(const TableHolder&) = delete;
    TableHolder& operator=(const TableHolder&) = delete;

    // Whether the holder has the table open.
    bool holding() const { return pid_ > 0; }
    // Has the holder run its writes, close the table and end. True when the writes went through and
    // the holder ended cleanly.
    bool release();

private:
    pid_t pid_ = -1;
    int go_ = -1;  // the holder waits on it for the word to write and let go
};

// Another program's write that falls inside a swap of the table: the first time the table (host
// path of its ".dbf") is read once its swap's note is in place, between the state the swap took and
// its judgement, its first record is marked deleted in place. Set through the fault seam's read
// hook, so a FaultScope ends it; `written`, when given, tells whether it was made.
void delete_first_record_during_its_swap(const std::filesystem::path& dbf, bool* written = nullptr);

}  // namespace qrv::testkit::process
