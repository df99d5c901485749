#pragma once
// Walks of an index tag by our engine and by the independent reader of index_dump (XBase::Index),
// to check that every index file we write reads the same outside our own code.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qrv::testkit {

// The record numbers of a tag in the order our engine walks it, deleted records included.
std::vector<std::uint32_t> engine_order(const std::filesystem::path& dbf, const std::filesystem::path& cdx,
                                        const std::string& tag);

struct TagWalk {
    std::filesystem::path cdx;
    std::string tag;
    char type = 'C';  // the reader must be told: 'C' character keys, 'N' numbers (dates read as numbers)
};

// The record numbers of each tag as the reader walks it, one interpreter for them all; `work` is a
// folder for the script. Fewer lists than walks when the reader failed on one.
std::vector<std::vector<std::uint32_t>> reader_order(const std::filesystem::path& work,
                                                     const std::vector<TagWalk>& walks);

}  // namespace qrv::testkit
