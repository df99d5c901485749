#pragma once
// The declared structures of every table the kit, the program folder, the database and a company
// hold, as data. A table is declared once, in its newest form: its field count, the named fields
// (some of them at fixed positions, because steps address them by position) and the older
// generations a company or database may still carry. Whatever the named fields leave free is filled
// with generated filler fields, so the counts and widths the steps test come out exactly.
//
// An older generation is the newest layout cut to its first `fields` fields, with at most one field
// narrower: steps add their fields at the end, so an old table is a prefix of the new one.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tables/catalogue.h"
#include "platform/table/structure.h"

namespace qrv::testkit::schema {

// Where a table lies.
enum class Folder {
    Company,  // a company folder ("klient\klient" in its "klient\")
    Str,      // the database's "str\" (and the kit's): templates and reference tables
    Public,   // the database's "public\" (and the kit's)
    Pit,      // the database's "pit\"
    Root,     // the database folder itself ("wb.dbf" of the kit has the layout of its "wersja.dbf")
    Program,  // the program folder ("wk.dbf" of the kit has the layout of its "wersja.dbf")
};

struct Field {
    std::string_view name;  // upper case
    char type = 'C';
    int len = 0;
    int dec = 0;
};

// A named field, at a fixed 1-based position or (0) at the first position left free.
struct Pin {
    int pos = 0;
    Field field;
};

// The structure a table has while its company (or database) is below version `below`.
struct Generation {
    std::string_view below;  // "026.01.033"
    int fields = 0;          // field count: the newest layout's first `fields` fields
    int narrow_pos = 0;      // 0, or a field that is narrower in this generation ...
    int narrow_len = 0;      // ... and its width then
};

struct TableDef {
    std::string_view file;  // without extension, relative to its folder
    Folder folder = Folder::Company;
    int fields = 0;         // newest field count; 0: just the named fields and the key fields
    std::vector<Pin> pins{};
    std::vector<Generation> older{};   // ascending by `below`
    bool template_in_str = true;       // company tables: the kit's "str\" holds the newest template
};

// Every declared table (company tables beyond the catalogue's, and the shared and kit tables).
std::span<const TableDef> tables();

// The declaration of a table of a folder, or nullptr. Company tables of the catalogue that are not
// declared here still have a structure: see company_tables().
const TableDef* find(std::string_view file, Folder folder = Folder::Company);

// Every company table: the declared ones and every table of the company index catalogue, each
// once, declared ones first. Catalogue-only tables get their key fields and a few more.
std::span<const TableDef> company_tables();

// The structure of the newest generation.
table::Structure structure(const TableDef& t);
// The structure a company (or database) at `version` has ("026.01.040"); the newest one for a
// version at or above every generation's `below`.
table::Structure structure_at(const TableDef& t, std::string_view version);
// The structure of one generation of the table (0 = oldest); gens(t) counts them, newest last.
table::Structure structure_of(const TableDef& t, std::size_t generation);
std::size_t generations(const TableDef& t);

// The tags a table's index file holds: those of the company catalogue or the KSeF tables for a
// company table, those of the shared index catalogue for one of "str\" or "public\"; none for a
// table without an index file.
std::span<const lib::TagDef> tags(const TableDef& t);

// True when a table has a memo file (a field of type M).
bool has_memo(const table::Structure& s);

// The newest database version the declared structures describe, and the year of the books.
inline constexpr std::string_view kNewestDb = "026.01.070";
inline constexpr std::string_view kNewestProgram = "26.01.070";
inline constexpr std::string_view kYear = "2026";

}  // namespace qrv::testkit::schema
