#pragma once
// Tables of the system's own data (catalogues, lists of steps and files) written down by hand in
// test data files beside the tests that hold the code's tables against them, so that a wrong name,
// key or order in the code cannot pass by being read back. One row a line, fields separated by tabs;
// lines starting with "#" and empty lines are left out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::test {

using Row = std::vector<std::string>;

// The rows of tests/<rel> in the source tree.
inline std::vector<Row> transcribed(std::string_view rel) {
    const std::string path = std::string(QRV_SOURCE_DIR) + "/tests/" + std::string(rel);
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        Row row;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The words of a field separated by `sep`; "-" is none.
inline std::vector<std::string> words(const std::string& field, char sep = ' ') {
    std::vector<std::string> out;
    if (field == "-") return out;
    std::stringstream in(field);
    for (std::string w; std::getline(in, w, sep);)
        if (!w.empty()) out.push_back(w);
    return out;
}

// "tag=key;tag=key" as {tag, key} pairs in order.
inline std::vector<std::pair<std::string, std::string>> tag_list(const std::string& field) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& t : words(field, ';')) {
        const std::size_t eq = t.find('=');
        out.push_back({t.substr(0, eq), t.substr(eq + 1)});
    }
    return out;
}

}  // namespace qrv::test
