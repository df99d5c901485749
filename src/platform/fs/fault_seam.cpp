// Fault injection: the test seam every operation of this layer passes (see fs.h).
#include "platform/fs/fault_seam.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <new>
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

// refuse_for_good: armed for the operation of its kind whose count reaches `at`; once met, the
// operation it refused, whose every later repetition it refuses too.
struct ForGood {
    Op kind = Op::Any;
    long at = 0;  // 0: not armed
    int error = 0;
    std::optional<Refusal> met;  // its host lexically normal
};

struct FaultState {
    std::array<long, kOpCount> seen{};
    std::vector<Arm> arms;
    std::vector<Refused> refused;
    ForGood for_good;
    MutationHook hook;
    ChangeHook change_hook;
};

// The one mutable process-wide state of this layer (see the header).
FaultState& faults() {
    static FaultState state;
    return state;
}

}  // namespace

namespace detail {

// Counts one operation, calls the hook for a mutation; the error number an armed fault gives it,
// 0 when it may go on.
int enter(Op op, const std::string& host, const char* label) {
    bool mutation = is_mutation(op);
    const bool change = mutation || op == Op::RecordLock;
    // Held writes go out before any other change, and before a read that might meet their file.
    // A failed one fails this operation with its error number: these operations report failure
    // by their result, and some run in destructors.
    if (op != Op::Noted && (mutation || op == Op::Open || op == Op::Read))
        if (int err = io::write_out_held_quietly()) return err;
    auto& f = faults();
    if (mutation && f.hook) f.hook(label ? label : op_name(op), host);
    if (change && f.change_hook) f.change_hook(op, label ? label : op_name(op), host);
    ++f.seen[static_cast<std::size_t>(Op::Any)];
    ++f.seen[static_cast<std::size_t>(op)];
    if (mutation) ++f.seen[static_cast<std::size_t>(Op::Mutation)];
    if (change) ++f.seen[static_cast<std::size_t>(Op::Change)];
    if (is_access(op)) ++f.seen[static_cast<std::size_t>(Op::Access)];
    if (ForGood& g = f.for_good; g.at != 0) {
        const char* name = label ? label : op_name(op);
        if (g.met) {
            if (g.met->op == op && g.met->label == name &&
                g.met->host == std::filesystem::path(host).lexically_normal().string())
                return g.error;
        } else if (counts_as(g.kind, op) && f.seen[static_cast<std::size_t>(g.kind)] == g.at) {
            g.met = Refusal{op, name, std::filesystem::path(host).lexically_normal().string()};
            return g.error;
        }
    }
    if (mutation && !f.refused.empty()) {
        const std::string normal = std::filesystem::path(host).lexically_normal().string();
        for (const Refused& r : f.refused)
            if (r.host == normal) return r.error;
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

}  // namespace detail

void fail_nth(Op kind, long n, int os_error, long times) {
    auto& f = faults();
    long at = f.seen[static_cast<std::size_t>(kind)] + n;
    f.arms.push_back({kind, at, at + std::max(times, 1L) - 1, os_error});
}

void refuse_changes_to(const std::string& host_path, int os_error) {
    faults().refused.push_back({std::filesystem::path(host_path).lexically_normal().string(), os_error});
}

void refuse_for_good(Op kind, long n, int os_error) {
    auto& f = faults();
    f.for_good = ForGood{kind, f.seen[static_cast<std::size_t>(kind)] + std::max(n, 1L), os_error, std::nullopt};
}

std::optional<Refusal> refused_for_good() { return faults().for_good.met; }

void set_mutation_hook(MutationHook hook) { faults().hook = std::move(hook); }

void set_change_hook(ChangeHook hook) { faults().change_hook = std::move(hook); }

void reset_faults() {
    refuse_held_writes(false);
    auto& f = faults();
    f.arms.clear();
    f.refused.clear();
    f.for_good = ForGood{};
    f.hook = nullptr;
    f.change_hook = nullptr;
    f.seen.fill(0);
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
