#pragma once
// A work area's records written out into a new table, or taken in from another table's file: each
// opens the other table in a work area of its own, outside the workspace's aliases, and copies
// through BulkCopy.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/table/workspace.h"

namespace qrv::table {

class TableTransfer {
public:
    // As WorkArea::export_to and WorkArea::import_from tell.
    static void export_to(WorkArea& area, const std::filesystem::path& target, const std::vector<std::string>& fields,
                          const RecordFilter& for_cond);
    static void import_from(WorkArea& area, const std::filesystem::path& source, const RecordFilter& for_cond);
};

}  // namespace qrv::table
