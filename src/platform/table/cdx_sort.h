#pragma once
// Sorting the (key, record number) pairs of a tag build in bounded memory: pairs are gathered into
// runs, each run is sorted in memory and, when more follow, spilled to an unnamed temporary file in
// the index's folder; the runs are then merged. One run never touches the disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/table/cdx_node.h"

namespace qrv::table::cdx {

class KeySorter {
public:
    // `memory`: bytes for one run with its sort index; `expected`: the pairs the caller means to
    // add, when known (room for them is taken at once).
    KeySorter(const Tree& t, std::filesystem::path folder, std::size_t memory, std::size_t expected = 0);
    ~KeySorter();
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    void add(std::string_view key, std::uint32_t recno);  // key: the tree's key length
    std::uint32_t max_recno() const;
    // Hands every pair in the tree's order to `out` (for a unique tree only the first record of
    // equal keys). Called once. A failed spill or read raises rt::RuntimeError naming the folder.
    void finish(const std::function<void(std::string_view key, std::uint32_t recno)>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qrv::table::cdx
