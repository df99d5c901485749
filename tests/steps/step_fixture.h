#pragma once
// A database folder with one company for the step tests: "db\str\" for the templates, the company
// in "db\f1\", a program folder with its "temp\", and the company's version record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/value.h"
#include "steps/frame.h"
#include "steps/steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "testkit/tables/tables.h"

namespace qrv::steps::test {

using testkit::company::Sandbox;
using testkit::tables::make_table;
using testkit::tables::read_rows;
using testkit::tables::Row;
using testkit::tables::schema;

struct Company {
    Sandbox b;
    upgrade::RunContext run{",AT,DE,"};
    const std::string firm = Sandbox::win("db/f1/");
    const std::string prog = Sandbox::win("prog/");
    const std::string data = Sandbox::win("db/");

    explicit Company(std::string_view baza = "026.01.000", std::string_view wariant = "000") {
        for (const char* d : {"db/f1/bak/k", "db/str", "prog/temp"}) std::filesystem::create_directories(b.host(d));
        version(baza, wariant);
    }

    std::filesystem::path host(std::string_view rel) const { return b.host("db/f1/" + std::string(rel)); }
    std::filesystem::path str(std::string_view rel) const { return b.host("db/str/" + std::string(rel)); }

    void version(std::string_view baza, std::string_view wariant) {
        make_table(b.host("db/f1"), "wersja.dbf", schema("BAZA C 10; NR N 5 2; WARIANT C 3"),
                   {{std::string(baza), 26.01, std::string(wariant)}});
    }
    // {baza, wariant} of the version record.
    std::pair<std::string, std::string> stamp() const {
        const auto rows = read_rows(host("wersja.dbf"));
        return {rows.at(0).at(0).str(), rows.at(0).at(2).str()};
    }

    // Calls the step of that number from the chain with the company version; gives the version
    // the company's record holds afterwards.
    std::string call(std::string_view number, std::string_view wersja) {
        for (const upgrade::CompanyStep& st : company_chain()) {
            if (number != st.number) continue;
            st.run(b.session, run, firm, prog, data, std::string(wersja));
            return stamp().first;
        }
        ADD_FAILURE() << "no step " << number;
        return {};
    }
};

// The number of the step before this one in the chain.
inline std::string previous(std::string_view number) {
    std::string prev = "001";
    for (const upgrade::CompanyStep& st : company_chain()) {
        if (number == st.number) return prev;
        prev = st.number;
    }
    return prev;
}

// A company generated from the sample at the version of step prev, with the templates of "str\".
struct Generated {
    Company c;
    explicit Generated(const std::string& prev) : c(version_of(prev), prev) {
        testkit::sample::make_str(c.str(""));
        testkit::sample::CompanyOptions options;
        options.version = version_of(prev);
        options.records = 5;
        options.indexes = false;
        testkit::sample::make_company(c.host(""), options);
        c.version(version_of(prev), prev);
    }
};

}  // namespace qrv::steps::test
