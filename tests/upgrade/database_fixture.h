#pragma once
// A generated database for the upgrade run: the kit (".\str\", ".\wb.dbf"), the database folder
// "C:\db\" with its version record, companies, semaphore, EU country list and every shared table
// of the index catalogue, and a company chain of the test's own whose steps do real table work.
#include <string>
#include <vector>

#include "testkit/company/sandbox.h"
#include "upgrade/company_chain.h"

namespace qrv::upgrade::fixture {

inline const std::string kDb = "C:\\db\\";
inline const std::string kProg = "C:\\prog\\";

struct CompanySpec {
    int nr = 1;
    std::string baza = "026.01.040";
    bool folder = true;  // false: listed in "install.dbf", its folder not there
    bool fails = false;     // its step 048 raises a run-time error
};

struct DatabaseSpec {
    std::string baza = "026.01.040";
    std::string ok = "N";
    std::vector<CompanySpec> companies{{1}, {2}, {3}};
    // Shared tables with only the fields their keys read, instead of their declared structures.
    bool small_shared = false;
};

// Kit: "str\nazwy.dbf", "str\ue.dbf", "str\euro.dbf", "str\_limity.dbf", "wb.dbf" (baza
// "026.01.070", ok "T").
void make_kit(testkit::company::Sandbox& b);
void make_database(testkit::company::Sandbox& b, const DatabaseSpec& spec);
void make_company(testkit::company::Sandbox& b, const CompanySpec& c);

// The payment tables "fpit", "wpit", "pit_zap" and "wf" of "public\" with these rows (values in
// field order, see the schemas in the source), each table indexed by the catalogue's tags when
// indexed.
struct PaymentRows {
    std::vector<std::vector<rt::Value>> fpit = {}, wpit = {}, pit_zap = {}, wf = {};
    std::vector<std::uint32_t> fpit_deleted = {}, wpit_deleted = {}, pit_zap_deleted = {};
};
void make_payment_tables(testkit::company::Sandbox& b, const PaymentRows& rows);

// The test chain: all 40 company step numbers; each records its call, does its work on the
// company's "dane.dbf" (046 adds a field through DODAJ_POLE, 058 rebuilds it from the template
// "str\dane.dbf" through a staged copy in "bak\" and the table swap, 066 retags it) and stamps.
// Step 048 raises a run-time error in a company folder holding "psuj.txt".
CompanySteps test_chain();
struct ChainCall {
    std::string folder, number, wersja;
};
std::vector<ChainCall>& chain_calls();

// The `baza` of a company's (or the database's) "wersja.dbf".
std::string version_of(const testkit::company::Sandbox& b, const std::string& rel_folder);
std::string field_of(const testkit::company::Sandbox& b, const std::string& rel_dbf, const char* field);

}  // namespace qrv::upgrade::fixture
