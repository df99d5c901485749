// Fault injection: the test seam every operation of this layer passes (see fs.h).
#include "platform/fs/fault_seam.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs/held_writes.h"

namespace qrv::fs {

namespace {

constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Access) + 1;

const char* op_name(Op op) {
    switch (op) {
        case Op::Any: return "any";
        case Op::Mutation: return "mutation";
        case Op::Change: return "change";
        case Op::Open: return "open";
        case Op::Create: return "create";
        case Op::Read: return "read";
        case Op::Write: return "write";
        case Op::Seek: return "seek";
        case Op::Close: return "close";
        case Op::Erase: return "erase";
        case Op::Rename: return "rename";
        case Op::Copy: return "copy";
        case Op::Attr: return "attr";
        case Op::MakeFolder: return "mkdir";
        case Op::RemoveFolder: return "rmdir";
        case Op::List: return "list";
        case Op::Lock: return "lock";
        case Op::Noted: return "noted";
        case Op::RecordLock: return "record lock";
        case Op::Look: return "look";
        case Op::Access: return "access";
    }
    return "?";
}

bool is_mutation(Op op) {
    switch (op) {
        case Op::Create:
        case Op::Write:
        case Op::Erase:
        case Op::Rename:
        case Op::Copy:
        case Op::Attr:
        case Op::MakeFolder:
        case Op::RemoveFolder:
        case Op::Noted: return true;
        default: return false;
    }
}

bool is_access(Op op) {
    return op == Op::Open || op == Op::List || op == Op::Look || op == Op::Lock || op == Op::RecordLock;
}

bool counts_as(Op kind, Op op) {
    const bool mutation = is_mutation(op);
    return kind == Op::Any || kind == op || (kind == Op::Mutation && mutation) ||
           (kind == Op::Change && (mutation || op == Op::RecordLock)) || (kind == Op::Access && is_access(op));
}

struct Arm {
    Op kind;
    long from, to;  // fires while the count of its kind lies in [from, to]
    int error;
};

struct Refused {
    std::string host;  // lexically normal
    int error;
};

// refuse_for_good and refuse_once: armed for the operation of its kind whose count reaches `at`;
// once met, the operation it refused, whose every later repetition it refuses too (for good).
struct ForGood {
    Op kind = Op::Any;
    long at = 0;  // 0: not armed
    int error = 0;
    bool once = false;
    std::optional<Refusal> met;  // its host lexically normal
    detail::ReadCut cut = detail::ReadCut::none;  // short_read_once: how the read is answered
    bool zero = false;        // zero_write: the writes to the met operation's file are answered with 0
    bool zero_spent = false;  // zero_write once: the one write so answered was made
};

// An open the seam was told of: its file, and the refusal its first read meets (refuse_once).
struct SeenOpen {
    std::string host;
    int refuse_read = 0;
};

struct FaultState {
    std::array<long, kOpCount> seen{};
    std::vector<Arm> arms;
    std::vector<Refused> refused;
    std::vector<Refused> unreadable;  // refuse_reads_of
    ForGood for_good;
    MutationHook hook;
    ChangeHook change_hook;
    AccessHook access_hook;
    AccessHook read_hook;
    // The answer short_read_once gives the read being counted, for enter_read to hand on.
    detail::ReadCut cut_now = detail::ReadCut::none;
    std::unordered_map<int, SeenOpen> opens;
    int next_open = 0;
};

// The one mutable process-wide state of this layer (see the header).
FaultState& faults() {
    static FaultState state;
    return state;
}

std::string normal(const std::string& host) { return std::filesystem::path(host).lexically_normal().string(); }

bool reads(Op op) { return op == Op::Open || op == Op::Read || op == Op::Look || op == Op::List; }

// Counts one operation and calls the hooks; the error number an armed fault gives it, 0 when it
// may go on. open_seen: the open an Op::Open is (its first read may be what refuse_once refuses).
int counted(Op op, const std::string& host, const char* label, int open_seen = 0) {
    const bool mutation = is_mutation(op);
    const bool change = mutation || op == Op::RecordLock;
    const bool access = is_access(op);
    auto& f = faults();
    const char* name = label ? label : op_name(op);
    if (mutation && f.hook) f.hook(name, host);
    if (change && f.change_hook) f.change_hook(op, name, host);
    if (access && f.access_hook) f.access_hook(op, name, host);
    if (op == Op::Read && f.read_hook && !host.empty()) f.read_hook(op, name, host);
    ++f.seen[static_cast<std::size_t>(Op::Any)];
    ++f.seen[static_cast<std::size_t>(op)];
    if (mutation) ++f.seen[static_cast<std::size_t>(Op::Mutation)];
    if (change) ++f.seen[static_cast<std::size_t>(Op::Change)];
    if (access) ++f.seen[static_cast<std::size_t>(Op::Access)];
    if (ForGood& g = f.for_good; g.at != 0) {
        if (g.met) {
            if (!g.once && !g.zero && g.met->host == normal(host) &&
                ((g.met->op == op && g.met->label == name) || (g.met->op == Op::Open && op == Op::Read)))
                return g.error;
        } else if (counts_as(g.kind, op) && f.seen[static_cast<std::size_t>(g.kind)] == g.at) {
            g.met = Refusal{op, name, normal(host)};
            if (g.zero) return 0;  // the operation goes on; its writes are answered with nothing
            if (g.cut != detail::ReadCut::none) {
                f.cut_now = g.cut;
                return 0;
            }
            if (g.once && op == Op::Open) {
                // Opened as the host opens it; its first read is what fails.
                if (auto it = f.opens.find(open_seen); it != f.opens.end()) it->second.refuse_read = g.error;
                return 0;
            }
            return g.error;
        }
    }
    if (mutation && !f.refused.empty()) {
        const std::string n = normal(host);
        for (const Refused& r : f.refused)
            if (r.host == n) return r.error;
    }
    if (reads(op) && !f.unreadable.empty()) {
        const std::string n = normal(host);
        for (const Refused& r : f.unreadable)
            if (r.host == n) return r.error;
    }
    for (auto it = f.arms.begin(); it != f.arms.end(); ++it) {
        const bool counts = counts_as(it->kind, op);
        long n = f.seen[static_cast<std::size_t>(it->kind)];
        if (counts && n >= it->from && n <= it->to) {
            int err = it->error;
            if (n == it->to) f.arms.erase(it);
            return err;
        }
    }
    return 0;
}

}  // namespace

namespace detail {

// Counts one operation, calls the hooks; the error number an armed fault gives it, 0 when it may
// go on.
int enter(Op op, const std::string& host, const char* label) {
    const bool mutation = is_mutation(op);
    // Held writes go out before any other change, and before a read that might meet their file.
    // A failed one fails this operation with its error number: these operations report failure
    // by their result, and some run in destructors.
    if (op != Op::Noted && (mutation || op == Op::Open || op == Op::Read))
        if (int err = io::write_out_held_quietly()) return err;
    return counted(op, host, label);
}

int enter_open(const std::string& host, int& seen, bool counted_open) {
    auto& f = faults();
    seen = ++f.next_open;
    if (seen <= 0) seen = f.next_open = 1;
    f.opens[seen] = SeenOpen{host, 0};
    if (!counted_open) return 0;
    const int err = counted(Op::Open, host, nullptr, seen);
    if (err != 0) {
        leave_open(seen);
        seen = 0;
    }
    return err;
}

int enter_read(int seen, ReadCut* cut, const char* label) {
    auto& f = faults();
    const auto it = f.opens.find(seen);
    const std::string host = it == f.opens.end() ? std::string() : it->second.host;
    const int once = it == f.opens.end() ? 0 : std::exchange(it->second.refuse_read, 0);
    const int err = counted(Op::Read, host, label);
    const ReadCut answer = std::exchange(f.cut_now, ReadCut::none);
    if (cut) *cut = answer;
    return once != 0 ? once : err;
}

int enter_lock(int seen) {
    auto& f = faults();
    const auto it = f.opens.find(seen);
    return counted(Op::Lock, it == f.opens.end() ? std::string() : it->second.host, nullptr);
}

void leave_open(int seen) {
    if (seen != 0) faults().opens.erase(seen);
}

bool write_answered_empty(const std::string& host) {
    ForGood& g = faults().for_good;
    if (!g.zero || !g.met || g.zero_spent || g.met->host != normal(host)) return false;
    if (g.once) g.zero_spent = true;
    return true;
}

bool write_answered_empty(int seen) {
    auto& f = faults();
    if (!f.for_good.zero || !f.for_good.met) return false;
    const auto it = f.opens.find(seen);
    return it != f.opens.end() && write_answered_empty(it->second.host);
}

}  // namespace detail

void fail_nth(Op kind, long n, int os_error, long times) {
    auto& f = faults();
    long at = f.seen[static_cast<std::size_t>(kind)] + n;
    f.arms.push_back({kind, at, at + std::max(times, 1L) - 1, os_error});
}

void refuse_changes_to(const std::string& host_path, int os_error) {
    faults().refused.push_back({normal(host_path), os_error});
}

void refuse_reads_of(const std::string& host_path, int os_error) {
    faults().unreadable.push_back({normal(host_path), os_error});
}

void refuse_for_good(Op kind, long n, int os_error) {
    auto& f = faults();
    f.for_good = ForGood{kind, f.seen[static_cast<std::size_t>(kind)] + std::max(n, 1L), os_error, false, std::nullopt};
}

void refuse_once(Op kind, long n, int os_error) {
    auto& f = faults();
    f.for_good = ForGood{kind, f.seen[static_cast<std::size_t>(kind)] + std::max(n, 1L), os_error, true, std::nullopt};
}

void short_read_once(long n, bool half) {
    auto& f = faults();
    f.for_good = ForGood{Op::Read, f.seen[static_cast<std::size_t>(Op::Read)] + std::max(n, 1L), 0, true, std::nullopt,
                         half ? detail::ReadCut::half : detail::ReadCut::empty};
}

void zero_write(Op kind, long n, bool for_good) {
    auto& f = faults();
    f.for_good = ForGood{kind, f.seen[static_cast<std::size_t>(kind)] + std::max(n, 1L), 0, !for_good, std::nullopt};
    f.for_good.zero = true;
}

std::optional<Refusal> refused_for_good() { return faults().for_good.met; }

void set_mutation_hook(MutationHook hook) { faults().hook = std::move(hook); }

void set_change_hook(ChangeHook hook) { faults().change_hook = std::move(hook); }

void set_access_hook(AccessHook hook) { faults().access_hook = std::move(hook); }

void set_read_hook(AccessHook hook) { faults().read_hook = std::move(hook); }

void reset_faults() {
    refuse_held_writes(false);
    auto& f = faults();
    f.arms.clear();
    f.refused.clear();
    f.unreadable.clear();
    f.for_good = ForGood{};
    f.hook = nullptr;
    f.change_hook = nullptr;
    f.access_hook = nullptr;
    f.read_hook = nullptr;
    f.cut_now = detail::ReadCut::none;
    f.seen.fill(0);
    for (auto& [id, open] : f.opens) open.refuse_read = 0;
}

long operations_seen(Op kind) { return faults().seen[static_cast<std::size_t>(kind)]; }

bool note_mutation(const char* op, const std::string& host_path) {
    // The callers report a failure by the result, and some run where an exception must not pass
    // (destructors, clean-ups): a held write that fails here fails this change with its error
    // number, and its holder raises its own error at its next use.
    int err = io::write_out_held_quietly();
    if (err == 0) {
        try {
            err = detail::enter(Op::Noted, host_path, op);
        } catch (const std::bad_alloc&) {
            err = ENOMEM;
        }
    }
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

bool note_record_lock(const std::string& host_path) {
    int err = 0;
    try {
        err = detail::enter(Op::RecordLock, host_path, "record lock");
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
    }
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

}  // namespace qrv::fs
