/*
 * Builds a test company folder: for each catalogue table it writes a .dbf under the folder, shaped
 * by the schema entry the catalogue row names, and fills it with records whose values all come
 * from one std::mt19937 seeded by the caller, so the same seed and record count give the same
 * tables. Character fields draw from the collation samples, dates and numbers from small ranges. A
 * three-record ntx.dbf at the folder's root is written last.
 */
#include "testkit/company/company.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/date.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/schema/schema.h"
#include "testkit/tables/tables.h"

namespace qrv::testkit::company {
namespace stdfs = std::filesystem;
using namespace qrv::literals;

namespace {

// Texts whose order under the Polish collation differs from their byte order, blanks and equal
// values included, so that each key orders the records its own way.
const std::vector<std::string>& samples() {
    static const std::vector<std::string> s = {
        std::string("Zofia"),         std::string("\xa5"),       std::string("abc"),
        std::string("Ab"),            std::string(""),           std::string("zz"),
        std::string("Łódź"_pl),       std::string("łąka"_pl),    std::string("Ćma"_pl),
        std::string("ćma"_pl),        std::string("0001"),       std::string("Ąb"_pl),
        std::string("ab "),           std::string("Żuk"_pl),     std::string("9"),
    };
    return s;
}

}  // namespace

table::Structure catalogue_structure(const lib::CatalogueRow& row) {
    return schema::structure(*schema::find(row.table));
}

void make_company(const stdfs::path& folder, int records, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // Draws a value in 0..n-1 as the generator's output modulo n; every random choice goes through
    // it, so the order of calls fixes the values.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    stdfs::create_directories(folder / "klient");
    for (const auto& row : lib::company_catalogue()) {
        const table::Structure st = catalogue_structure(row);
        std::vector<tables::Row> rows;
        for (int r = 0; r < records; ++r) {
            tables::Row values;
            for (const auto& f : st) {
                if (f.type == 'D') {
                    // One empty date in six.
                    rt::Date d;
                    // pick(6) is 0 one time in six; otherwise years run 2020 to 2026, and days
                    // stay within 1..28 so that every month accepts them.
                    if (pick(6) != 0)
                        d = rt::Date::from_ymd(2020 + static_cast<int>(pick(7)), 1 + static_cast<int>(pick(12)),
                                               1 + static_cast<int>(pick(28)));
                    values.emplace_back(d);
                } else if (f.type == 'N') {
                    // Whole numbers from 0 to 12.
                    const double n = static_cast<double>(pick(13));
                    values.emplace_back(n);
                } else {
                    std::string v = samples()[pick(samples().size())];
                    // Cut to the field's width: "Zofia" in a field of length 3 becomes "Zof".
                    v.resize(std::min<std::size_t>(v.size(), static_cast<std::size_t>(f.len)));
                    values.emplace_back(std::move(v));
                }
            }
            rows.push_back(std::move(values));
        }
        std::string rel(row.table);
        // Catalogue names use backslashes; with slashes, a name with a folder part lands in that
        // subfolder, and "klient" is created up front.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const stdfs::path dbf = folder / (rel + ".dbf");
        // The last argument is a number from 1 to records, drawn after the rows.
        tables::make_table(dbf.parent_path(), dbf.filename().string(), st, rows,
                           {static_cast<std::uint32_t>(1 + pick(static_cast<std::size_t>(records)))});
    }
    tables::make_table(folder, "ntx.dbf", tables::schema("NAZWA C 10; OK L"),
                       {{"a", false}, {"b", false}, {"c", false}}, {2});
}

}  // namespace qrv::testkit::company
