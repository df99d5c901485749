// The seek line of bench_table alone, over tables kept between runs, so that a profiler can watch
// just the seeks of both engines.
//   bench_seeks RECORDS FOLDER [ROUNDS]
// The first run in FOLDER writes bench_table's table, its K+DTOS(DATA) tag and the same in SQLite;
// later runs use them as they are. Each round makes bench_table's 100,000 seeks with each engine
// (the first round of ours starts with nothing of the index read, as in bench_table). For
// instruction counts: valgrind --tool=callgrind --toggle-collect='*ours_seeks*' (or *sqlite_seeks*).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"

#include "bench_data.h"

namespace {

namespace fs = std::filesystem;
using namespace qrv;
using Clock = std::chrono::steady_clock;
using Wanted = std::vector<std::pair<std::string, std::string>>;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[gnu::noinline]] std::uint32_t ours_seeks(table::WorkArea& a, const Wanted& wanted) {
    std::uint32_t hits = 0;
    for (const auto& [k, d] : wanted) hits += a.seek(rt::Value(k + d), false) ? 1 : 0;
    return hits;
}

[[gnu::noinline]] std::uint32_t sqlite_seeks(sqlite3* db, const Wanted& wanted) {
    std::uint32_t hits = 0;
    sqlite3_stmt* st = nullptr;
    bench::check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ? AND data = ? LIMIT 1", -1, &st, nullptr), db, "prepare");
    for (const auto& [k, d] : wanted) {
        sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, d.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) ++hits;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return hits;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_seeks RECORDS FOLDER [ROUNDS]\n");
        return 2;
    }
    const auto n = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const fs::path dir = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    fs::create_directories(dir);
    const fs::path dbf = dir / "bench.dbf", cdx = dir / "bench.cdx", sql = dir / "bench.sqlite";
    try {
        rt::Settings settings;
        settings.deleted = true;
        table::Workspace ws(settings);
        if (!fs::exists(cdx) || !fs::exists(sql)) {
            std::printf("writing %u records to %s\n", n, dir.c_str());
            fs::remove(sql);
            fs::remove(cdx);
            table::Workspace::create_table(dbf, bench::structure());
            table::WorkArea& a = ws.use(dbf, "b");
            bench::append_records(a, n);
            a.ord_create(cdx, "KD", "K+DTOS(DATA)");
            ws.close("b");
            sqlite3* db = bench::open_sqlite(sql.string());
            bench::insert_records(db, bench::structure(), n);
            bench::exec(db, "CREATE INDEX i1 ON t(k, data)");
            sqlite3_close(db);
        }
        table::WorkArea& a = ws.use(dbf, "b");
        a.ord_list_add(cdx);
        a.ord_set_focus("");
        Wanted wanted;
        {
            std::mt19937 rng(7);
            const std::uint32_t count = a.reccount();
            for (int i = 0; i < 100000; ++i) {
                a.go_to(1 + rng() % count);
                wanted.emplace_back(a.field_get(1).str(), a.field_get(2).date().dtos());
            }
        }
        a.ord_set_focus("KD");
        sqlite3* db = bench::open_sqlite(sql.string());
        std::printf("%-10s %10s %10s %8s\n", "round", "table", "sqlite", "ratio");
        for (int r = 1; r <= rounds; ++r) {
            auto t0 = Clock::now();
            const std::uint32_t ours_hits = ours_seeks(a, wanted);
            const double ours = since(t0);
            t0 = Clock::now();
            const std::uint32_t sql_hits = sqlite_seeks(db, wanted);
            const double theirs = since(t0);
            std::printf("%-10d %8.3f s %8.3f s %7.2fx   found %u / %u\n", r, ours, theirs, ours / theirs, ours_hits, sql_hits);
        }
        sqlite3_close(db);
        ws.close_all();
    } catch (const rt::RuntimeError& e) {
        std::fprintf(stderr, "error: %s %s\n", e.filename.c_str(), e.description.c_str());
        return 1;
    }
    return 0;
}
