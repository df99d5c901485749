#include "upgrade/shared_indexes.h"

#include <array>
#include <set>

#include "lib/engine/retry.h"
#include "lib/files/files.h"
#include "lib/screen/ui.h"
#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;

// An amount, or here a sum of results, counts as zero below this.
constexpr double prog_zera = 0.000001;

constexpr const char* kFolders[] = {"public\\", "str\\", "pit\\"};

// The tables the payment sums read; without one of them there is nothing to sum.
constexpr const char* kSumTables[] = {"fpit.dbf", "wpit.dbf", "pit_zap.dbf", "wf.dbf"};

// Every index file of the three folders but those named in keep (upper case, folder and name). A
// folder the host will not let be listed raises lib::refused_read: its old indexes would stay,
// unknown, beside the tables.
void delete_other_indexes(Session& s, const std::string& cDbDir, const std::set<std::string>& keep) {
    for (const char* folder : kFolders) {
        const std::string dir = cDbDir + folder;
        for (const auto& e : lib::listing(s, dir + "*.cdx")) {
            if (keep.count(text::upper852(std::string(folder) + e.name))) continue;
            retry(s, {.attempts = 4}, [&] { return lib::DEL_FILE(s, dir + e.name); });
        }
    }
}

}  // namespace

SharedIndexOutcome NTX_PUB(Session& s, ui::Ui& ui, const std::string& cDbDir, bool skip_sums) {
    SharedIndexOutcome out;
    ui.LICZNIK_NEW(15, std::string("Tworzenie indeksów..."_pl));
    double errors = 0;
    std::set<std::string> indexed;  // the index files of the tables that are there
    for (const SharedIndexRow& r : shared_index_catalogue()) {
        const std::string name = std::string(r.folder) + std::string(r.row.table);
        const std::string table = cDbDir + name;
        const bool there = s.files->file_exists(table + ".dbf");
        if (const int refused = there ? 0 : s.files->look_error()) {
            // Whether the table is there the host would not tell: it is no missing table, and its
            // index stays as it is.
            indexed.insert(text::upper852(name + ".cdx"));
            const rt::RuntimeError e = lib::refused_read(table + ".dbf", refused);
            errors += 1;
            out.failed.push_back({table + ".dbf", e.description, refused});
        } else if (there) {
            indexed.insert(text::upper852(name + ".cdx"));
            std::string cause;
            int os_code = 0;
            const int result = lib::rebuild_index_keeping_old(s, table, r.row.tags(), &cause, &os_code);
            if (r.counted) {
                errors += result;
                if (result != 0) out.failed.push_back({table + ".dbf", cause, os_code});
            }
        } else if (!r.row.only_when_present) {
            out.missing.push_back(table + ".dbf");
        }
        for (int i = 0; i < r.bar_steps; ++i) ui.LICZNIK();
    }
    try {
        delete_other_indexes(s, cDbDir, indexed);
    } catch (const rt::RuntimeError& e) {
        errors += 1;
        out.failed.push_back({e.filename, e.description, e.osCode});
    }
    if (errors > prog_zera || skip_sums) return out;
    const std::string sums_failed = std::string("Nie można otworzyć na wyłączność tabel zapłat w "_pl) + cDbDir + "public\\";
    // Without one of its tables there are no payments to sum; that table is reported as missing.
    // One the host will not let be looked at may be there: the sums are not done, and it is named.
    for (const char* t : kSumTables) {
        const std::string table = cDbDir + "public\\" + t;
        if (s.files->file_exists(table)) continue;
        if (const int refused = s.files->look_error())
            out.sums_failed = sums_failed + ";" + table + lib::host_code(refused);
        return out;
    }
    rt::RuntimeError why("");
    if (!shared_payment_sums(s, ui, cDbDir, &why)) {
        out.sums_failed = sums_failed;
        // The table the host refused, when it told one: a table that cannot be read is not one
        // another workstation holds.
        if (!why.filename.empty()) out.sums_failed += ";" + lib::named_for_user(s, why).filename + lib::host_code(why.osCode);
    }
    return out;
}

}  // namespace qrv::upgrade
