#pragma once
// The company index catalogue: every company table whose indexes the full re-index of a company
// rebuilds, with its tag set, in the order of that rebuild. Constant data; nothing changes it.
#include <array>
#include <span>
#include <string_view>

namespace qrv::lib {

// One tag of a tag set: its name and its key expression, written exactly as the index stores them.
struct TagDef {
    std::string_view name;
    std::string_view key;
};

struct CatalogueRow {
    // Relative to the company folder, without extension ("klient\klient" lies in "klient\").
    std::string_view table;
    // Rebuilt only when the table's ".dbf" exists in the company folder.
    bool only_when_present = false;
    // The tags in order of creation; unused ones have an empty name.
    std::array<TagDef, 4> tag_slots{};

    std::span<const TagDef> tags() const {
        std::size_t n = 0;
        while (n < tag_slots.size() && !tag_slots[n].name.empty()) ++n;
        return {tag_slots.data(), n};
    }
};

// The 139 rows in catalogue order.
std::span<const CatalogueRow> company_catalogue();

// The row of a table (compared exactly as written in the catalogue), or nullptr.
const CatalogueRow* catalogue_row(std::string_view table);

}  // namespace qrv::lib
