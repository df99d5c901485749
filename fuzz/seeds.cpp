// Writes the fuzzers' starting inputs into a folder: small tables, memo files and index files made
// by the engine itself, one sub-folder per fuzzer (dbf, fpt, cdx), so that no input file needs to
// be kept with the sources.
//   make_seeds FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/byte_order.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/keyexpr.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"

namespace {

namespace fs = std::filesystem;
using namespace qrv;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& p, const std::string& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// A table of every field type the engine writes, with memos, deleted records and empty values.
void every_field(const fs::path& dbf, int records) {
    table::Workspace::create_table(dbf, {{"NAZWA", 'C', 12, 0},
                                         {"KWOTA", 'N', 10, 2},
                                         {"ILE", 'F', 8, 3},
                                         {"DATA", 'D', 8, 0},
                                         {"OK", 'L', 1, 0},
                                         {"OPIS", 'M', 10, 0}});
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(dbf, "t");
    for (int i = 0; i < records; ++i) {
        a.append_blank();
        if (i % 7 == 3) continue;  // a blank record
        a.put("NAZWA", rt::Value(std::string(i % 2 ? "Łódź " : "Ala ") + std::to_string(i)));
        a.put("KWOTA", rt::Value((i % 11 - 5) * 1234.56));
        a.put("ILE", rt::Value(i / 8.0));
        a.put("DATA", rt::Value(rt::Date::from_ymd(2000 + i % 30, 1 + i % 12, 1 + i % 28)));
        a.put("OK", rt::Value(i % 3 == 0));
        if (i % 4 == 0) a.put("OPIS", rt::Value(std::string(static_cast<std::size_t>(i % 150), 'm') + " notatka"));
        if (i % 9 == 5) a.delete_record();
    }
    ws.close_all();
}

// Index files: tags of every key kind, a descending and a unique tag, trees of several levels, and
// leaves whose shared prefixes run into the previous key's blanks.
void index_files(const fs::path& folder) {
    const table::Structure s = {{"K", 'C', 10, 0}};
    auto cdx = table::CdxFile::create(folder / "levels.cdx", text::polish_collation());
    std::vector<std::pair<std::string, std::uint32_t>> chars, numbers, pairs;
    for (std::uint32_t i = 1; i <= 3000; ++i) {
        std::string k = "K" + std::to_string((i * 7919) % 3000);
        k.resize(10, ' ');
        chars.emplace_back(k, i);
        numbers.emplace_back(table::encode_number_key((static_cast<double>(i % 400) - 200) / 4), i);
        char b[16];
        std::snprintf(b, sizeof b, "%04u%s", i / 2, i % 2 ? " 1" : "");
        std::string p = b;
        p.resize(10, ' ');
        pairs.emplace_back(p, i);
    }
    cdx->build_tag({"CHARS", "k", "", 'C', 10, false, false}, chars);
    cdx->build_tag({"NUMBERS", "n", "", 'N', 8, false, false}, numbers);
    cdx->build_tag({"DESC", "k", "", 'C', 10, true, false}, chars);
    cdx->build_tag({"UNIQ", "k", "", 'C', 10, false, true}, chars);
    cdx->build_tag({"DENSE", "k", "", 'C', 10, false, false}, pairs);
    cdx.reset();
    auto small = table::CdxFile::create(folder / "small.cdx", text::polish_collation());
    small->build_tag({"A", "k", "", 'C', 10, false, false}, {chars.begin(), chars.begin() + 20});
    small->build_tag({"F", "k", "k = 'x'", 'C', 10, false, false}, {chars.begin(), chars.begin() + 3});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const fs::path out = argv[1];
    try {
        const fs::path work = out / "work";
        for (const char* d : {"dbf", "fpt", "cdx", "work"}) fs::create_directories(out / d);
        every_field(work / "small.dbf", 12);
        every_field(work / "big.dbf", 300);
        put(out / "dbf" / "small.dbf", bytes_of(work / "small.dbf"));
        put(out / "dbf" / "big.dbf", bytes_of(work / "big.dbf"));
        table::Workspace::create_table(work / "empty.dbf", {{"A", 'C', 1, 0}});
        put(out / "dbf" / "empty.dbf", bytes_of(work / "empty.dbf"));

        // The memo fuzzer's input: three 16-bit memo pointers, a byte whose low bit asks for a
        // dBase memo file, then the memo file.
        const std::string memo = bytes_of(work / "small.fpt");
        const std::uint32_t block_size = qrv::bytes::get_be16(reinterpret_cast<const unsigned char*>(memo.data()) + 6);
        std::string seed;
        for (std::uint32_t b : {8u * 64 / block_size, 0u, 1u}) seed += {static_cast<char>(b), static_cast<char>(b >> 8)};
        seed += '\0';
        put(out / "fpt" / "small", seed + memo);
        put(out / "fpt" / "big", seed + bytes_of(work / "big.fpt"));

        index_files(work);
        for (const char* f : {"levels.cdx", "small.cdx"}) put(out / "cdx" / f, bytes_of(work / f));
        fs::remove_all(work);
    } catch (const rt::RuntimeError& e) {
        std::fprintf(stderr, "make_seeds: %s %s\n", e.filename.c_str(), e.description.c_str());
        return 1;
    }
    return 0;
}
