/*
 * Builds and reads back the dBase tables of a test company for the step tests. layout composes
 * schema text from pinned, named and filler fields, and table writes rows into a folder under the
 * company, matching each row map by field name. templates writes empty header tables into the
 * shared "db/str" folder, and dump reads every record back with lower-case names plus a deletion
 * mark. tables dumps the whole company tree, which again uses to rerun a step and compare the
 * tables before and after.
 */
#include "ksef_company.h"

#include <filesystem>
#include <fstream>

#include "platform/runtime/settings.h"
#include "platform/text/codepage.h"

namespace qrv::steps::test {

std::string layout(int count, const std::vector<std::pair<int, std::string>>& pinned,
                   const std::vector<std::string>& named) {
    std::vector<std::string> slots(static_cast<std::size_t>(count));
    for (const auto& [pos, def] : pinned)
        if (pos <= count) slots[static_cast<std::size_t>(pos - 1)] = def;
    std::size_t next = 0;
    for (const std::string& def : named) {
        while (next < slots.size() && !slots[next].empty()) ++next;
        if (next == slots.size()) break;
        slots[next] = def;
    }
    std::string out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!out.empty()) out += ";";
        // Any slot still empty gets numeric filler named after its 1-based position, so count 3
        // with only {2,"X"} pinned yields "F1 N 12 2;X;F3 N 12 2".
        out += slots[i].empty() ? "F" + std::to_string(i + 1) + " N 12 2" : slots[i];
    }
    return out;
}

void KsefCompany::table(const std::string& file, const std::string& fields,
                        const std::vector<std::map<std::string, rt::Value>>& rows, const std::string& folder) {
    const auto dir = host(folder);
    std::filesystem::create_directories(dir);
    const table::Structure st = schema(fields);
    std::vector<Row> out;
    for (const auto& r : rows) {
        Row row(st.size());
        for (std::size_t i = 0; i < st.size(); ++i) {
            // Row maps are keyed by the upper-case (852) field name; a field the map does not name
            // keeps the default Value of Row.
            auto it = r.find(text::upper852(st[i].name));
            if (it != r.end()) row[i] = it->second;
        }
        out.push_back(row);
    }
    make_table(dir, file, st, out);
}

void KsefCompany::templates() {
    make_table(b.host("db/str"), "ksef_bz.dbf", schema(bz_layout(250)));
    make_table(b.host("db/str"), "ksef_bs.dbf", schema(bs_layout(180)));
}

Dump KsefCompany::dump(const std::string& file, const std::string& folder) const {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(host(folder + file), "d", {.shared = true, .readonly = true});
    Dump out;
    for (std::uint32_t r = 1; r <= a.reccount(); ++r) {
        a.go_to(r);
        std::map<std::string, rt::Value> row;
        for (int f = 1; f <= a.field_count(); ++f) row[text::lower852(a.field(f).name)] = a.field_get(f);
        // The deletion mark sits beside the fields under "*", so fields() in the header subtracts
        // one to count only real fields.
        row["*"] = a.deleted();
        out.push_back(row);
    }
    return out;
}

std::map<std::string, Dump> KsefCompany::tables() const {
    std::map<std::string, Dump> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host(""))) {
        const std::string rel = e.path().lexically_relative(host("")).string();
        // rel is relative to the company folder, so a sub-folder table is keyed like "sub/x.dbf";
        // only the root "wersja.dbf" is left out.
        if (e.path().extension() == ".dbf" && rel != "wersja.dbf") out[rel] = dump(rel);
    }
    return out;
}

void KsefCompany::again(const char* number, const char* wersja) {
    const auto before = tables();
    // The version is reset to the one given: "026.01.055".substr(7) is "055".
    version(wersja, std::string(wersja).substr(7));
    call(number, wersja);
    EXPECT_EQ(tables(), before) << "step " << number << " run again";
    // After the rerun, the stamp must name the step itself, e.g. "026.01.058".
    EXPECT_EQ(stamp().first, "026.01." + std::string(number));
}

}  // namespace qrv::steps::test
