#include "upgrade/shared_indexes.h"

#include <array>

#include "lib/files/files.h"
#include "lib/screen/ui.h"
#include "lib/tables/indexon.h"
#include "platform/text/literal.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;

// An amount, or here a sum of results, counts as zero below this.
constexpr double prog_zera = 0.000001;

void delete_shared_indexes(Session& s, const std::string& cDbDir) {
    for (const char* folder : {"public\\", "str\\", "pit\\"}) lib::DEL_KAT(s, cDbDir + folder, "*.cdx");
}

}  // namespace

bool NTX_PUB(Session& s, ui::Ui& ui, const std::string& cDbDir, bool skip_sums) {
    delete_shared_indexes(s, cDbDir);
    ui.LICZNIK_NEW(15, std::string("Tworzenie indeksów..."_pl));
    double errors = 0;
    for (const SharedIndexRow& r : shared_index_catalogue()) {
        const std::string table = cDbDir + std::string(r.folder) + std::string(r.row.table);
        if (!r.row.only_when_present || s.files->file_exists(table + ".dbf")) {
            const int result = lib::INDEXON(s, table, r.row.tags());
            if (r.counted) errors += result;
        }
        for (int i = 0; i < r.bar_steps; ++i) ui.LICZNIK();
    }
    if (errors > prog_zera) {
        delete_shared_indexes(s, cDbDir);
        return false;
    }
    return skip_sums || shared_payment_sums(s, ui, cDbDir);
}

}  // namespace qrv::upgrade
