#pragma once
// What a database holds, as the demo shows it before and after a walk: the database's version
// record, each company of "install.dbf" with the version its own record carries, and the report a
// run leaves when companies failed.
#include <cstdio>
#include <string>
#include <vector>

namespace qrv::demo {

struct CompanyState {
    std::string folder;   // "firma1"
    std::string name;     // UTF-8
    std::string version;  // `baza` of the company's "wersja.dbf", or why it could not be read
};

struct DatabaseState {
    std::string folder;  // Windows form, as given
    bool exists = false;
    std::string version, program, complete, year;  // "wersja.dbf": `baza`, `qrv`, `ok`, `rok`
    std::vector<CompanyState> companies;
    std::vector<std::string> report;  // lines of "public\ins_raport.txt", UTF-8; empty when none
};

// Reads the database folder (Windows form, through the run's drive map). Never throws: a table that
// cannot be read is named in place of its values.
DatabaseState read_database(const std::string& folder);

void print_database(const DatabaseState& d, std::FILE* out);

}  // namespace qrv::demo
