#pragma once
// A company with the KSeF tables and the register tables that the sales and purchase steps read,
// laid out small: each table holds the fields the steps name, at the positions they address, and
// filler fields up to the field count a test asks for.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/table/workspace.h"
#include "step_fixture.h"
#include "testkit/company/sandbox.h"

namespace qrv::steps::test {

// The schema text of a table of `count` fields: `pinned` at their positions, `named` in the first
// free places, numeric filler in the rest.
std::string layout(int count, const std::vector<std::pair<int, std::string>>& pinned,
                   const std::vector<std::string>& named);

inline std::string bz_layout(int count) {
    std::vector<std::pair<int, std::string>> pins;
    const char* buckets[] = {"ZW",  "N23", "N8", "N5", "N4",     "N0",    "V23",
                             "V8",  "V5",  "V4", "V23PLN", "V8PLN", "V5PLN", "V4PLN"};
    for (int i = 0; i < 14; ++i) pins.push_back({35 + i, std::string(buckets[i]) + " N 12 2"});
    const char* cats[] = {"STS", "STI", "STA", "TOW", "MAG", "UBO", "INN", "PAL", "LEA", "PZU", "MTZ", "MTP", "MRU", "MRL"};
    for (int i = 0; i < 14 && 129 + i <= count; ++i) {
        pins.push_back({129 + i, std::string("N_") + cats[i] + " N 12 2"});
        pins.push_back({143 + i, std::string("V_") + cats[i] + " N 12 2"});
    }
    return layout(count, pins,
                  {"LPP C 10", "DATA_P1 D", "IS_K C 1", "NR_KSEF C 36", "NR_DOK C 20", "IS_MARZA C 1", "TYP_FAK C 10",
                   "BRUTTO N 12 2", "N_EUR N 12 2", "V_EUR N 12 2", "B_EUR N 12 2", "IS_OK C 1", "NIP C 13",
                   "OPIS M", "TYP_KOR C 1", "KOR_NR C 20", "DATA_KOR D", "NR_KSEF1 C 36", "BN C 1", "NP1 N 12 2",
                   "NP2 N 12 2", "ON C 2", "ON_LISTA C 14"});
}

inline std::string bs_layout(int count) {
    std::vector<std::pair<int, std::string>> pins;
    const char* block[] = {"ZW",    "N23", "N8",     "N5",  "N4",     "N0",      "V23",     "V8",    "V5", "V4",
                           "V23PLN", "V8PLN", "V5PLN", "V4PLN", "WDT", "EKS_USL_UE", "EKS_TOW", "EKS_USL", "N"};
    for (int i = 0; i < 19; ++i) pins.push_back({32 + i, std::string(block[i]) + " N 12 2"});
    return layout(count, pins,
                  {"LPP C 10", "DATA_P1 D", "IS_K C 1", "NR_KSEF C 36", "NR_DOK C 20", "IS_MARZA C 1", "TYP_FAK C 10",
                   "ALL_ZW C 1", "BRUTTO N 12 2", "OSS C 1", "N_OSS N 12 2", "V_OSS N 12 2", "N_OS1 N 12 2",
                   "N_OS2 N 12 2", "N_OS3 N 12 2", "V_OS1 N 12 2", "V_OS2 N 12 2", "V_OS3 N 12 2", "KRAJ C 2",
                   "NIP_KRAJ C 2", "NIP C 13", "V N 12 2", "B N 12 2", "NT N 12 2", "NU N 12 2", "NP N 12 2",
                   "OPIS M", "NR_REJ C 20", "LPP_KSS C 10"});
}

inline const char* kLineLayout =
    "LPPF C 10;LP N 4;LPP C 10;PTU C 6;NETTO N 12 2;VAT N 12 2;BRUTTO N 12 2;DEKRET C 3;PTU_P C 6;CENAN N 17 2;"
    "CENAB N 12 2;ILOSC N 12 3;ON C 2";

// Field values by name, one map per record in record order, with the deletion mark under "*".
using Dump = std::vector<std::map<std::string, rt::Value>>;

struct KsefCompany : Company {
    using Company::Company;

    // A company table from a layout and rows given by field name.
    void table(const std::string& file, const std::string& fields, const std::vector<std::map<std::string, rt::Value>>& rows,
               const std::string& folder = "");
    // The newest templates of the two header tables in "str\".
    void templates();
    Dump dump(const std::string& file, const std::string& folder = "") const;
    // Every table of the company folder and its sub-folders but the version record, dumped.
    std::map<std::string, Dump> tables() const;
    // Runs the step again from the version before it and expects no table to change.
    void again(const char* number, const char* wersja);
};

// A field of a dumped record: its number, or its text without trailing blanks.
inline double n(const std::map<std::string, rt::Value>& r, const char* f) { return r.at(f).num(); }
inline std::string t(const std::map<std::string, rt::Value>& r, const char* f) {
    const std::string s = r.at(f).str();
    return s.substr(0, s.find_last_not_of(' ') + 1);
}
inline std::size_t fields(const Dump& d) { return d.at(0).size() - 1; }
inline std::vector<std::string> column(const Dump& d, const char* f) {
    std::vector<std::string> out;
    for (const auto& r : d) out.push_back(t(r, f));
    return out;
}

// A line of an invoice.
inline std::map<std::string, rt::Value> line(const char* lppf, int lp, const char* ptu, double netto, double vat,
                                             const char* dekret) {
    return {{"LPPF", lppf}, {"LP", lp},   {"LPP", std::string(lppf) + char('0' + lp)},
            {"PTU", ptu},   {"NETTO", netto}, {"VAT", vat}, {"DEKRET", dekret}};
}

}  // namespace qrv::steps::test
