#include "platform/table/table_transfer.h"

#include "platform/runtime/error.h"
#include "platform/table/bulk_copy.h"
#include "platform/table/dbf.h"

namespace qrv::table {
namespace fs = std::filesystem;

void TableTransfer::export_to(WorkArea& area, const fs::path& target, const std::vector<std::string>& fields,
                              const RecordFilter& for_cond) {
    area.flush_record();
    Structure s;
    if (fields.empty()) {
        s = area.structure();
    } else {
        for (const auto& name : fields) {
            const int pos = area.field_pos(name);
            if (pos == 0) throw rt::RuntimeError("Field does not exist: " + name, rt::kGenNoField, area.path().string(), "export");
            s.push_back(area.field(pos));
        }
    }
    DbfFile::create(target, s);
    const std::uint32_t keep = area.recno_;
    const bool keep_eof = area.eof_;
    {
        WorkArea out(area.ws_, std::string(), DbfFile::open(target, DbfFile::Access::Exclusive), OpenMode{});
        BulkCopy::by_name(out, area, for_cond);
    }
    area.return_to(keep, keep_eof);
}

void TableTransfer::import_from(WorkArea& area, const fs::path& source, const RecordFilter& for_cond) {
    area.require_writable("import");
    const fs::path found = find_sibling(source);
    if (found.empty()) throw rt::RuntimeError("Open error", rt::kGenOpen, source.string(), "import");
    WorkArea src(area.ws_, std::string(), DbfFile::open(found, DbfFile::Access::ReadOnly), OpenMode{true, true});
    BulkCopy::by_name(area, src, for_cond);
    area.go_bottom();
}

}  // namespace qrv::table
