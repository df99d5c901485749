#pragma once
// A table's structure: its field definitions in field order, as the structure query gives them and
// table creation takes them.
#include <string>
#include <vector>

namespace qrv::table {

struct FieldDef {
    std::string name;  // upper case, at most 10 characters
    char type = 'C';   // C N F D L M (and whatever else a foreign table holds)
    int len = 0;
    int dec = 0;
    bool operator==(const FieldDef&) const = default;
};

using Structure = std::vector<FieldDef>;

}  // namespace qrv::table
