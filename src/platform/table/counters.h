#pragma once
// How much whole-table work a workspace's engine has done, for the benchmarks to set beside the
// bytes moved. Plain increments, kept by the Workspace (Workspace::counters): nothing in a run
// reads them.
#include <cstdint>

namespace qrv::table {

struct EngineCounters {
    std::uint64_t table_rewrites = 0;  // every record of a table written anew (import, export, pack)
    std::uint64_t rewritten_bytes = 0; // the records those rewrites wrote
    std::uint64_t tag_builds = 0;      // tags built from every record of their table
    std::uint64_t tag_keys = 0;        // keys those builds sorted
};

}  // namespace qrv::table
