#pragma once
// Whole runs of records appended to one work area from the visible records of another (import,
// export, the steps' copies of tables). A copy makes once a plan of how each field's bytes cross;
// most records then go over as a few runs of bytes, and only fields that need it are decoded and
// encoded. The target's tags take every record's keys as it goes in.
#include <functional>
#include <utility>
#include <vector>

#include "platform/runtime/value.h"
#include "platform/table/workspace.h"

namespace qrv::table {

class BulkCopy {
public:
    // The visible records of `from` (from its top, in its order) that meet the condition, fields
    // matched by name: absent ones stay blank, others are fitted to the target's type and width.
    static void by_name(WorkArea& to, WorkArea& from, const RecordFilter& for_cond);
    // The same records with their deletion marks, each as append_blank() and field_put(i,
    // from.field_get(i)) for every field i of `from`, then field_put(pos, value) for each of
    // `fixed`, would write it. before_each runs before each record.
    static void by_position(WorkArea& to, WorkArea& from, const std::vector<std::pair<int, rt::Value>>& fixed,
                            const std::function<void()>& before_each);

private:
    struct Carry;
    BulkCopy(WorkArea& to, WorkArea& from) : to_(to), from_(from) {}
    void write(const std::vector<Carry>& plan, const std::vector<std::pair<int, rt::Value>>& fixed,
               const RecordFilter& for_cond, const std::function<void()>& before_each);

    WorkArea& to_;
    WorkArea& from_;
};

}  // namespace qrv::table
