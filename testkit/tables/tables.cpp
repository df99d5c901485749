/*
 * Test helpers over the table engine: TempDir makes a unique folder with mkdtemp and removes its
 * whole tree on destruction, schema parses a short field text into a Structure, make_table creates
 * a table and then opens it through a Workspace to append rows, read_rows reads every record back
 * by number, and damage_header overwrites two header bytes in place.
 */
#include "testkit/tables/tables.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"

namespace qrv::testkit::tables {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "qrv-tables-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside templ's own buffer, so templ names the created folder
    // afterwards.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

table::Structure schema(std::string_view text) {
    table::Structure out;
    std::string all(text);
    // Semicolons become line breaks, so one-line and multi-line texts parse alike.
    std::replace(all.begin(), all.end(), ';', '\n');
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        table::FieldDef f;
        std::string type;
        // Lines without both a name and a type, such as the blank one after a trailing ';', are
        // skipped.
        if (!(in >> f.name >> type)) continue;
        f.type = type.empty() ? 'C' : type[0];
        // With no length given, D takes 8, L takes 1 and every other type 10; "KWOTA N" gets 10.
        if (!(in >> f.len)) f.len = f.type == 'D' ? 8 : f.type == 'L' ? 1 : f.type == 'M' ? 10 : 10;
        if (!(in >> f.dec)) f.dec = 0;
        out.push_back(f);
    }
    return out;
}

fs::path make_table(const fs::path& dir, std::string_view file_name, const table::Structure& fields,
                    const std::vector<Row>& rows, const std::vector<std::uint32_t>& deleted) {
    const fs::path path = dir / std::string(file_name);
    table::Workspace::create_table(path, fields);
    // With no rows, no workspace is opened at all.
    if (rows.empty()) return path;
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(path, "MAKE_TABLE");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        a.append_blank();
        for (std::size_t i = 0; i < rows[r].size(); ++i)
            if (!rows[r][i].is_nil()) a.field_put(static_cast<int>(i) + 1, rows[r][i]);
        // Record r + 1 is the one just appended, matching deleted's 1-based numbers.
        if (std::find(deleted.begin(), deleted.end(), static_cast<std::uint32_t>(r + 1)) != deleted.end())
            a.delete_record();
    }
    ws.close_all();
    return path;
}

std::vector<Row> read_rows(const fs::path& dbf) {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(dbf, "READ_ROWS", table::OpenMode{true, true});
    std::vector<Row> out;
    for (std::uint32_t r = 1; r <= a.reccount(); ++r) {
        a.go_to(r);
        Row row;
        for (int i = 1; i <= a.field_count(); ++i) row.push_back(a.field_get(i));
        out.push_back(std::move(row));
    }
    return out;
}

void damage_header(const fs::path& dbf) {
    std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);  // the record length, two bytes
    f.write("\0\0", 2);
    // A stream that failed to open stays failed, so this also reports a missing file.
    if (!f) throw std::runtime_error("cannot damage " + dbf.string());
}

}  // namespace qrv::testkit::tables
