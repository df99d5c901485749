#pragma once
// The indexes of the database's shared tables in "str\" and "public\" ("pit\" keeps none), rebuilt
// from one catalogue at the end of every upgrade run; for databases older than "026.01.048" also
// the duplicate rows and payment sums of the shared PIT tables.
#include <span>
#include <string>
#include <string_view>

#include "lib/engine/session.h"
#include "lib/tables/catalogue.h"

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

// Deletes every index file of "public\", "str\" and "pit\", rebuilds the catalogue and, unless
// skip_sums, marks duplicate PIT rows deleted and recomputes the payment sums. When any counted
// rebuild fails, every index file of the three folders is deleted again and the sums are left
// alone. True when the counted rebuilds all succeeded and the sums, when asked for, were done.
bool NTX_PUB(Session& s, ui::Ui& ui, const std::string& cDbDir, bool skip_sums);

// The duplicates and the three payment passes over the freshly indexed "public\" tables. False,
// with nothing further done, when one of the four tables cannot be opened exclusively.
bool shared_payment_sums(Session& s, ui::Ui& ui, const std::string& cDbDir);

}  // namespace qrv::upgrade
