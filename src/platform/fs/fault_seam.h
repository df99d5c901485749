#pragma once
// The fault seam's entry, for the operations of this layer (the seam itself is declared in fs.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fs/fs.h"

namespace qrv::fs::detail {

// Counts one operation and calls the mutation hook for a mutation; first writes out held writes
// before a change or a read that might meet their file. The error number an armed fault (or a
// failed held write) gives the operation, 0 when it may go on.
int enter(Op op, const std::string& host, const char* label = nullptr);

// An open of an existing file by a layer that then reads and locks through its own descriptor (a
// table engine's file, a numbered handle): counted as Op::Open when `counted` (a file made anew is
// a change, reported as such, and its open is no look at what a file holds). `seen` receives the
// open's name, under which its reads and locks are told to the seam (enter_read, enter_lock) until
// leave_open. The error number an armed fault gives the open (the caller closes what it opened and
// fails with it; seen is then 0), 0 when it may go on. Held writes are not sent out here: the
// caller does that where another writer's held bytes could meet this open.
int enter_open(const std::string& host, int& seen, bool counted = true);
// How the host answers a read the seam lets through: as asked, or cut short once
// (short_read_once): no byte at all, or half the bytes asked.
enum class ReadCut { none, empty, half };
// The bytes one read of n asks of the host under that answer (0: none is asked, the end is given).
inline std::size_t bytes_asked(ReadCut cut, std::size_t n) {
    return cut == ReadCut::none ? n : cut == ReadCut::half ? n / 2 : 0;
}
// A read through an open (Op::Read), a lock taken through it (Op::Lock): the error number an armed
// fault gives it, 0 when it may go on. seen 0: an open the seam was not told of. cut, when given,
// receives how the host answers the read's first call (ReadCut::none when nothing is armed).
// label: the reader's kind as the hooks and refused_for_good() tell it ("read" when none is given).
int enter_read(int seen, ReadCut* cut = nullptr, const char* label = nullptr);
int enter_lock(int seen);
void leave_open(int seen);
// Whether the seam answers the next physical write to this file (a host path, or the open the seam
// was told of) with 0 bytes (zero_write); false when nothing is armed.
bool write_answered_empty(const std::string& host);
bool write_answered_empty(int seen);

}  // namespace qrv::fs::detail
