#pragma once
// The indexes of the database's shared tables in "str\" and "public\" ("pit\" keeps none), rebuilt
// from one catalogue at the end of every upgrade run; for databases older than "026.01.048" also
// the duplicate rows and payment sums of the shared PIT tables.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "lib/tables/catalogue.h"
#include "platform/runtime/error.h"

namespace qrv::ui {
class Ui;
}

namespace qrv::upgrade {

struct SharedIndexRow {
    std::string_view folder;  // "str\" or "public\"
    lib::CatalogueRow row;    // table name without extension, presence condition, tags in order
    bool counted = true;      // its result goes into the error sum
    int bar_steps = 0;        // progress-bar steps made after the row
};

// The 43 rows in the order of the rebuild.
std::span<const SharedIndexRow> shared_index_catalogue();

// What the rebuild of the shared indexes left undone.
struct SharedIndexOutcome {
    struct Failure {
        std::string table;  // the table's file, "C:\db\public\own.dbf"
        std::string cause;  // why, in words for the user
        int os_code = 0;    // the host's error number of the call that failed (0 when none was told)
    };
    // Catalogued tables that are not there: passed over, they have no index to rebuild.
    std::vector<std::string> missing;
    // Counted tables that are there and could not be indexed; each keeps the index it had.
    std::vector<Failure> failed;
    // The duplicates and payment sums were asked for and could not be done, and why.
    std::string sums_failed;
    bool ok() const { return failed.empty() && sums_failed.empty(); }
};

// Rebuilds the catalogue's indexes in "str\" and "public\": each table's new index is built whole
// beside the old one and renamed over it, so no table loses its index before the new one is
// complete, and a table that cannot be indexed keeps the one it had. A catalogued table that is
// not there is passed over; one the host will not let be looked at fails, its index kept. Then
// every other index file of "public\", "str\" and "pit\" goes.
// Unless skip_sums, and only when every counted table was indexed, duplicate PIT rows are marked
// deleted and the payment sums recomputed.
SharedIndexOutcome NTX_PUB(Session& s, ui::Ui& ui, const std::string& cDbDir, bool skip_sums);

// The duplicates and the three payment passes over the freshly indexed "public\" tables. False,
// with nothing further done, when one of the four tables cannot be opened exclusively (why, when
// given, then holds the open's error); a write the host refuses, the last ones at the tables' close
// included, raises its error.
bool shared_payment_sums(Session& s, ui::Ui& ui, const std::string& cDbDir, rt::RuntimeError* why = nullptr);

}  // namespace qrv::upgrade
