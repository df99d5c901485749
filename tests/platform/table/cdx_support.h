#pragma once
// Test helpers for the index tests: an in-memory record, a temporary folder, the independent
// reader `index_dump` and our own walk of a tag in the same printed form.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/runtime/value.h"
#include "platform/table/cdx.h"
#include "platform/table/keyexpr.h"

namespace qrv::table::testing {

class MemRecord : public RecordSource {
public:
    MemRecord(Structure s, std::vector<rt::Value> values) : s_(std::move(s)), v_(std::move(values)) {}
    const Structure& structure() const override { return s_; }
    rt::Value field_value(int index) const override { return v_.at(static_cast<std::size_t>(index)); }
    void set(int index, rt::Value v) { v_.at(static_cast<std::size_t>(index)) = std::move(v); }

private:
    Structure s_;
    std::vector<rt::Value> v_;
};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qrv-cdx-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// One printed line of a walk: the key as index_dump shows it and the record number.
using Walk = std::vector<std::pair<std::string, std::string>>;

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// `index_dump --type TYPE file TAG` (its warnings, which would land mid-line, left out); TYPE is "char" or "num" (dates are shown as day numbers: the
// reader's date form needs a Perl module that is not installed). The reader tells the format by the
// name's extension, so a file of ours under another name (a bag named ".ntx") is shown to it as a
// ".cdx". A reader that cannot read the file fails the test: an empty walk is no answer.
inline Walk index_dump(const std::filesystem::path& file, const std::string& tag, char key_type) {
    Walk out;
    std::filesystem::path read = file;
    std::optional<TempDir> renamed;
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".cdx") {
        renamed.emplace();
        read = renamed->path() / "index.cdx";
        std::error_code ec;
        std::filesystem::copy_file(file, read, ec);
        if (ec) {
            ADD_FAILURE() << "index_dump: cannot copy " << file << ": " << ec.message();
            return out;
        }
    }
    const std::string type = key_type == 'C' ? "char" : "num";
    const std::string cmd = "index_dump --type " + type + " " + shell_quote(read.string()) + " " + shell_quote(tag) + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "index_dump: cannot start " << cmd;
        return out;
    }
    std::string all;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    const int status = ::pclose(p);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "index_dump could not read tag " << tag << " of " << file << " (status " << status << ")";
        return out;
    }
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        // The reader rebuilds a shared prefix that runs into the previous key's trailing blanks
        // with zero bytes.
        if (key_type == 'C' && std::none_of(line.begin(), line.end(), [](char c) { return c > 0 && c < ' '; }))
            std::replace(line.begin(), line.end(), '\0', ' ');
        const std::size_t sp = line.rfind(' ');
        if (sp == std::string::npos) {
            out.emplace_back(line, "?");
        } else {
            // Keys that the writer stored with their trailing blanks print with them.
            std::size_t k = sp;
            while (k > 0 && line[k - 1] == ' ') --k;
            out.emplace_back(line.substr(0, k), line.substr(sp + 1));
        }
    }
    return out;
}

inline std::string printed_number(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// Our printed form of a key, as index_dump prints it.
inline std::string printed_key(const std::string& key, char key_type) {
    if (key_type != 'C' && key.size() == 4) {
        // A 4-byte integer key: big-endian, sign bit flipped.
        std::uint32_t v = 0;
        for (char c : key) v = v << 8 | static_cast<unsigned char>(c);
        v = (v & 0x80000000u) ? (v & 0x7FFFFFFFu) : ~v;
        return std::to_string(static_cast<std::int32_t>(v));
    }
    if (key_type != 'C') return printed_number(decode_number_key(key));
    std::size_t n = key.size();
    while (n > 0 && key[n - 1] == ' ') --n;
    return key.substr(0, n);
}

inline Walk our_walk(const CdxFile& cdx, const std::string& tag) {
    const TagInfo info = cdx.tag_info(tag);
    Walk out;
    auto c = cdx.cursor(tag);
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(printed_key(c.key(), info.key_type), std::to_string(c.recno()));
    return out;
}

}  // namespace qrv::table::testing
