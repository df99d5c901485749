#pragma once
// Builders of realistic sample folders, made from the declared schemas (testkit/schema): an
// installation kit, an installed program folder, a database with its shared folders, and company
// folders at chosen versions. Everything is written into host folders the caller gives; nothing is
// read from anywhere else. The same options and seed always give the same files.
//
//   sample::make_database(dir / "baza", {.companies = {{.number = 1},
//                                                      {.number = 2, .version = "026.01.040"}}});
//   sample::make_company(dir / "firma7", {.version = "026.01.015", .records = 20});
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/schema/schema.h"

namespace qrv::testkit::sample {

struct CompanyOptions {
    int number = 1;                                    // its folder in a database is "firma" + number
    std::string version{schema::kNewestDb};            // `baza` of its "wersja.dbf"
    std::string name{};                                // UTF-8; "" gives a generated Polish name
    int records = 4;                                   // records of a typical table (invoices, documents)
    // Record counts of single tables instead of `records`: "ks_dok", "vat_ptu", "ksef_bz", "ksef_bs"
    // or any table of no fixed content. "vat_ptu" lines go round the documents when it outnumbers them.
    std::map<std::string, int, std::less<>> rows{};
    std::uint32_t seed = 1;
    bool indexes = true;                               // index files of the catalogue and KSeF tables
    // Tables given a generation other than the one of `version`: table file -> generation
    // (0 = oldest, schema::generations(t) - 1 = newest).
    std::map<std::string, std::size_t, std::less<>> generation{};
};

// Writes a company folder: every company table (declared and catalogued) in the generation of its
// version, a few realistic records each (invoices with their lines, VAT lines, OSS sales in EUR, USD
// and JPY, KSeF numbers, Polish names in code page 852, deleted records, memos), "wersja.dbf"
// stamped with the version, "ntx.dbf", and the empty folders "bak\", "ksef\r\log\" … .
void make_company(const std::filesystem::path& folder, const CompanyOptions& options = {});

struct DatabaseOptions {
    std::string version{schema::kNewestDb};       // `baza` of "wersja.dbf"; also the shared tables' generation
    std::string program_version{schema::kNewestProgram};  // `qrv`
    bool ok = true;                               // `ok` "T" or "N"
    std::string year{schema::kYear};              // `rok`
    std::vector<CompanyOptions> companies{{}};    // one record of "install.dbf" and one folder each
    std::uint32_t seed = 1;
    int records = 4;                              // records of the shared tables
    bool indexes = true;                          // index files of the shared catalogue
};

// Writes a database folder: "wersja.dbf", "install.dbf", "semafor.dbf", "str\" (make_str plus
// "xml\" and "zest\"), "public\" with every shared table, "pit\", "txt\", "logs\", "install\", and
// one folder per company.
void make_database(const std::filesystem::path& folder, const DatabaseOptions& options = {});

// Writes the templates (the newest generation of every company table, empty) and the reference
// tables of a "str\" folder: "euro.dbf" with rates on working days only, "ebc_euro.dbf", "ue.dbf",
// "kraje.dbf", "speed.dbf", "nazwy.dbf", "_limity.dbf" and the rest. With `indexes`, the shared
// catalogue's tags of the folder's tables are built too.
void make_str(const std::filesystem::path& folder, bool indexes = false);

struct KitOptions {
    std::string program_version{schema::kNewestProgram};
    std::string db_version{schema::kNewestDb};
    std::string year{schema::kYear};
    bool setup2 = false;  // also "setup2.exe"
    // Print templates of "txt\" besides print_templates(); the installer's program-folder steps know
    // which a whole kit carries (installer::kit_templates()), a layer this one does not see.
    std::vector<std::string> templates{};
};

// The program files of a kit, as small placeholder files: the installer copies them by name.
std::vector<std::string> program_files(bool setup2 = false);
// Print templates of the kit's "txt\".
std::vector<std::string> print_templates();

// Writes an installation kit: "wb.dbf", "wk.dbf", the program files, "str\", "xml\", "public\",
// "czytaj.to\" (with fonts), "varnmon\", "mask\", "w001\", "txt\" and "ksef\" (with
// "qrv.ksef.exe").
void make_kit(const std::filesystem::path& folder, const KitOptions& options = {});

struct ProgramOptions {
    std::string version = "26.01.060";  // `qrv` of its "wersja.dbf"
    std::string year{schema::kYear};
    std::string database{};             // `PATH` of "baza.dbf": the database folder in Windows form
    std::string workstation = "STANOWISKO1";  // first token of "setings\ns.cfg"; "" writes no file
    bool ksef_sender = true;            // "qrv.ksef.exe" in the folder
};

// Writes an installed program folder: its "wersja.dbf", "baza.dbf", "setings\ns.cfg", the fifteen
// sub-folders, the program files and a few print templates.
void make_program(const std::filesystem::path& folder, const ProgramOptions& options = {});

struct SampleOptions {
    int companies = 3;
    int records = 4;
    std::uint32_t seed = 1;
    std::string db_version = "026.01.040";  // the database to upgrade
    std::string program_version = "26.01.040";
    std::string year{schema::kYear};
    char drive = 'Q';  // the drive letter the three folders are reached by
    std::vector<std::string> kit_templates{};  // KitOptions::templates of the kit
};

struct Sample {
    std::filesystem::path kit, program, database;
    std::string program_win, database_win;  // the same in Windows form ("Q:\program\")
    std::string drives;                     // the QRV_DRIVES value that maps the drive letter
};

// A kit, an installed program and a database side by side in `dir` ("kit", "program", "baza"); the
// program records the database through the drive letter, its companies at versions spread from the
// database's version up to the newest; the database keeps its own copy of an invoice template
// ("txt\faktura.txt").
Sample make_sample(const std::filesystem::path& dir, const SampleOptions& options = {});

}  // namespace qrv::testkit::sample
