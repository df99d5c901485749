#include "lib/tables/indeksuj.h"

#include <array>
#include <string>

#include "lib/files/files.h"
#include "lib/tables/catalogue.h"
#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"

namespace qrv::lib {
namespace {

// Work files of a company that the re-index deletes and nothing rebuilds, each group deleted after
// the catalogue row it follows.
struct WorkFiles {
    std::size_t after_row;
    std::array<std::string_view, 5> names;  // unused places empty
};
constexpr std::array<WorkFiles, 3> kWorkFiles{{
    {19, {{"dsto.dbf", "dsto.lpp", "st_dd.dbf"}}},
    {105, {{"ppk_tree.dbf"}}},
    {120, {{"p_wyp1.dbf", "wpu.dbf", "wp.dbf", "wh.dbf", "whw.dbf"}}},
}};

}  // namespace

bool INDEKSUJ(Session& s, std::string_view company_in, rt::RuntimeError* first_failure) {
    const std::string company(company_in);
    DEL_KAT(s, company, "*.cdx");

    bool every_one = true;
    const auto rows = company_catalogue();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CatalogueRow& row = rows[i];
        const std::string path = company + std::string(row.table);
        const bool present = s.files->file_exists(path + ".dbf");
        if (const int refused = present ? 0 : s.files->look_error()) {
            // Whether the company has the table the host would not tell: its index is not made.
            if (every_one && first_failure) *first_failure = refused_read(path + ".dbf", refused);
            every_one = false;
        } else if (present || !row.only_when_present) {
            std::string cause, file;
            int os = 0;
            // A table the company does not have has no index to be wrong.
            if (INDEXON(s, path, row.tags(), &cause, &os, &file) != 0 && present) {
                if (every_one && first_failure) *first_failure = index_rebuild_error(path, cause, os, file);
                every_one = false;
            }
        }
        for (const auto& w : kWorkFiles)
            if (w.after_row == i + 1)
                for (std::string_view name : w.names)
                    if (!name.empty()) DEL_FILE(s, company + std::string(name));
    }
    // The accounting program takes `ok` as the word that the indexes are whole: after a rebuild
    // that left an index incomplete, a true of an earlier run would say so of files now gone.
    const table::OpenMode mode{.shared = !s.settings.exclusive};
    AliasCloser closer(s, {"entex"});
    table::WorkArea& entex = s.workspace.use(host_file(s, company + "ntx.dbf", "use"), "entex", mode);
    s.workspace.select("entex");
    for (entex.go_top(); !entex.eof(); entex.skip()) entex.put("ok", every_one);
    // Written out before the close, which keeps a failed write to itself: the file would go on
    // giving the word of an earlier rebuild.
    entex.commit();
    return every_one;
}

}  // namespace qrv::lib
