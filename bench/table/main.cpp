// Table engine benchmark, side by side with SQLite doing the same work in the same run.
//   bench_table [RECORDS [FOLDER]]      default 1000000 records in a temporary folder
// Prints the time of each step for both, the read floor (cat of the table file) and the peak
// memory of the tag builds. Targets: tag builds no slower than SQLite's CREATE INDEX and within
// 1.2x of reading the table once plus a plain in-memory sort of the same (key, record number)
// pairs, measured in the same run; a tag build's peak memory under 32 MB whatever the table size;
// the full scan within 3x the read floor.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/dbf.h"
#include "platform/table/keyexpr.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"

#include "bench_data.h"

namespace {

namespace fs = std::filesystem;
using namespace qrv;
using Clock = std::chrono::steady_clock;
using bench::check;
using bench::exec;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return 0;
}

// Resets the peak resident size so that the next step's peak can be read.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void row(const char* what, double ours, double sqlite) {
    std::printf("%-34s %10.3f s %10.3f s %8.2fx\n", what, ours, sqlite, sqlite > 0 ? ours / sqlite : 0.0);
}

// One record of the table as a key expression sees it.
class Record : public table::RecordSource {
public:
    explicit Record(const table::DbfFile& dbf) : dbf_(dbf) {}
    const table::Structure& structure() const override { return dbf_.structure(); }
    rt::Value field_value(int index) const override { return dbf_.decode(index, rec); }
    std::string rec;

private:
    const table::DbfFile& dbf_;
};

// What a tag build is measured against: the table read once, each record's key computed, and the
// (key, record number) pairs sorted in memory by the collation.
double read_and_sort(const fs::path& dbf_path, const char* expr) {
    const auto t0 = Clock::now();
    auto dbf = table::DbfFile::open(dbf_path, table::DbfFile::Access::Unlocked);
    const table::KeyExpr k = table::KeyExpr::compile(expr, dbf->structure());
    Record r(*dbf);
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    keys.reserve(dbf->record_count());
    for (std::uint32_t i = 1; i <= dbf->record_count(); ++i) {
        dbf->read_record(i, r.rec);
        keys.emplace_back(k.key(r), i);
    }
    const auto& w = text::polish_collation();
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const int c = k.type() == 'C' ? text::collate_compare(w, a.first, b.first) : a.first.compare(b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    });
    const double took = since(t0);
    if (keys.size() != dbf->record_count()) std::exit(1);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u;
    fs::path dir;
    bool remove_dir = false;
    if (argc > 2) {
        dir = argv[2];
        fs::create_directories(dir);
    } else {
        std::string t = (fs::temp_directory_path() / "bench-table-XXXXXX").string();
        if (!::mkdtemp(t.data())) return 1;
        dir = t;
        remove_dir = true;
    }
    const table::Structure s = bench::structure();
    std::printf("%u records of %zu fields in %s\n", n, s.size(), dir.c_str());
    std::printf("%-34s %12s %12s %9s\n", "step", "table", "sqlite", "ratio");
    try {
        rt::Settings settings;
        settings.deleted = true;
        table::Workspace ws(settings);
        fs::remove(dir / "bench.sqlite");
        sqlite3* db = bench::open_sqlite((dir / "bench.sqlite").string());

        // Append.
        const fs::path dbf = dir / "bench.dbf";
        table::Workspace::create_table(dbf, s);
        auto t0 = Clock::now();
        bench::append_records(ws.use(dbf, "b"), n);
        const double ours_append = since(t0);
        t0 = Clock::now();
        bench::insert_records(db, s, n);
        row("append", ours_append, since(t0));

        // Read floor and full scan of one field.
        t0 = Clock::now();
        if (std::system(("cat '" + dbf.string() + "' > /dev/null").c_str()) != 0) return 1;
        const double floor = since(t0);
        t0 = Clock::now();
        std::size_t total = 0;
        {
            table::WorkArea& a = ws.select("b");
            for (a.go_top(); !a.eof(); a.skip()) total += a.field_get(3).str().size();
        }
        const double ours_scan = since(t0);
        t0 = Clock::now();
        {
            sqlite3_stmt* st = nullptr;
            check(sqlite3_prepare_v2(db, "SELECT nazwa FROM t", -1, &st, nullptr), db, "prepare");
            while (sqlite3_step(st) == SQLITE_ROW) total += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
            sqlite3_finalize(st);
        }
        row("full scan of one field", ours_scan, since(t0));
        std::printf("%-34s %10.3f s   (scan / floor %.2fx, target <= 3x)\n", "read floor: cat table.dbf", floor,
                    floor > 0 ? ours_scan / floor : 0.0);

        // Import by field names into a table of another structure.
        table::Structure other = {{"NAZWA", 'C', 40, 0}, {"EXTRA", 'N', 10, 2}, {"K", 'C', 10, 0}, {"DATA", 'D', 8, 0}};
        for (int i = 0; i < 10; ++i) other.push_back({"C" + std::to_string(i), 'C', 20, 0});
        for (int i = 0; i < 5; ++i) other.push_back({"N" + std::to_string(i), 'N', 14, 2});
        table::Workspace::create_table(dir / "other.dbf", other);
        ws.close("b");  // the import opens the source itself, shared
        t0 = Clock::now();
        {
            table::WorkArea& o = ws.use(dir / "other.dbf", "o");
            o.import_from(dbf);
            if (o.reccount() != n) std::printf("import: %u records of %u\n", o.reccount(), n);
            ws.close("o");
        }
        const double ours_import = since(t0);
        ws.use(dbf, "b");
        std::string ocols = "NAZWA TEXT, EXTRA REAL, K TEXT, DATA TEXT", onames = "NAZWA, K, DATA";
        for (int i = 0; i < 10; ++i) ocols += ", C" + std::to_string(i) + " TEXT", onames += ", C" + std::to_string(i);
        for (int i = 0; i < 5; ++i) ocols += ", N" + std::to_string(i) + " REAL", onames += ", N" + std::to_string(i);
        exec(db, "CREATE TABLE o (" + ocols + ")");
        t0 = Clock::now();
        exec(db, "INSERT INTO o (" + onames + ") SELECT " + onames + " FROM t");
        row("import by field names", ours_import, since(t0));

        // Tag builds, with their peak memory.
        struct Build {
            const char* what;
            const char* tag;
            const char* expr;
            const char* sql;
        };
        const Build builds[] = {
            {"tag on K+DTOS(DATA)", "KD", "K+DTOS(DATA)", "CREATE INDEX i1 ON t(k, data)"},
            {"tag on UPPER(NAZWA)", "UN", "UPPER(NAZWA)", "CREATE INDEX i2 ON t(upper(nazwa))"},
        };
        table::WorkArea& a = ws.select("b");
        std::vector<std::string> peaks;
        for (const Build& b : builds) {
            const long base = status_kb("VmRSS:");
            reset_peak();
            t0 = Clock::now();
            a.ord_create(dir / "bench.cdx", b.tag, b.expr);
            const double ours = since(t0);
            const double peak_mb = static_cast<double>(status_kb("VmHWM:") - base) / 1024;
            t0 = Clock::now();
            exec(db, b.sql);
            row(b.what, ours, since(t0));
            const double floor_sort = read_and_sort(dbf, b.expr);
            char buf[300];
            std::snprintf(buf, sizeof buf,
                          "%-34s build %.3f s, read once + in-memory sort %.3f s, ratio %.2fx (target <= 1.20x); "
                          "peak memory %.1f MB above the start (target < 32 MB)",
                          b.what, ours, floor_sort, floor_sort > 0 ? ours / floor_sort : 0.0, peak_mb);
            peaks.push_back(buf);
        }
        for (const auto& p : peaks) std::printf("%s\n", p.c_str());

        // 100,000 seeks of existing keys.
        std::vector<std::pair<std::string, std::string>> wanted;
        {
            std::mt19937 rng(7);
            a.ord_set_focus("");
            for (int i = 0; i < 100000; ++i) {
                a.go_to(1 + rng() % n);
                wanted.emplace_back(a.field_get(1).str(), a.field_get(2).date().dtos());
            }
        }
        a.ord_set_focus("KD");
        std::uint32_t hits = 0;
        t0 = Clock::now();
        for (const auto& [k, d] : wanted) hits += a.seek(rt::Value(k + d), false) ? 1 : 0;
        const double ours_seek = since(t0);
        t0 = Clock::now();
        std::uint32_t sql_hits = 0;
        {
            sqlite3_stmt* st = nullptr;
            check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ? AND data = ? LIMIT 1", -1, &st, nullptr), db, "prepare");
            for (const auto& [k, d] : wanted) {
                sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(st, 2, d.c_str(), -1, SQLITE_STATIC);
                if (sqlite3_step(st) == SQLITE_ROW) ++sql_hits;
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
        }
        row("100,000 seeks", ours_seek, since(t0));
        std::printf("found: table %u, sqlite %u (checksum %zu)\n", hits, sql_hits, total);
        ws.close_all();
        sqlite3_close(db);
    } catch (const rt::RuntimeError& e) {
        std::fprintf(stderr, "error: %s %s\n", e.filename.c_str(), e.description.c_str());
        return 1;
    }
    if (remove_dir) fs::remove_all(dir);
    return 0;
}
