/*
 * Defines the benchmark table's fields, fills a table open in a WorkArea with pseudo-random
 * records, and fills a SQLite table `t` with the same records. Both fill paths start a fresh Gen
 * seeded with 42 and draw from it in the same order, so record i holds the same key, dates, text,
 * numbers and logicals on both sides. open_sqlite comes before insert_records, and check ends the
 * process on any SQLite code other than OK, DONE or ROW.
 */
#pragma once
// The table both table benchmarks work on, and the same records given to SQLite.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/runtime/date.h"
#include "platform/runtime/value.h"
#include "platform/table/structure.h"
#include "platform/table/workspace.h"

namespace qrv::bench {

// About 40 fields and 600 bytes a record.
inline table::Structure structure() {
    // Field order matters: append_records writes by 1-based position and insert_records binds
    // columns in this order, so K is 1, DATA 2, NAZWA 3, then C0..C19 from 4.
    table::Structure s = {{"K", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"NAZWA", 'C', 40, 0}};
    for (int i = 0; i < 20; ++i) s.push_back({"C" + std::to_string(i), 'C', 20, 0});
    for (int i = 0; i < 10; ++i) s.push_back({"N" + std::to_string(i), 'N', 12, 2});
    for (int i = 0; i < 4; ++i) s.push_back({"D" + std::to_string(i), 'D', 8, 0});
    for (int i = 0; i < 3; ++i) s.push_back({"L" + std::to_string(i), 'L', 1, 0});
    return s;
}

struct Gen {
    std::mt19937 rng{42};
    std::string text(int n) {
        static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
        std::string s(static_cast<std::size_t>(n), ' ');
        // `sizeof a - 1` leaves out the terminating NUL, so characters come from the 63 shown.
        for (auto& c : s) c = a[rng() % (sizeof a - 1)];
        return s;
    }
    std::string key(std::uint32_t i) {
        char buf[16];
        // The product wraps modulo 2^32, spreading consecutive i over the key space, and `%
        // 1000000000` keeps nine digits, e.g. i = 1 gives "K654435761", ten characters like field
        // K.
        std::snprintf(buf, sizeof buf, "K%09u", (i * 2654435761u) % 1000000000u);
        return buf;
    }
    // Days stop at 28 so every month gives a valid date; years run 2000 to 2025.
    rt::Date date() { return rt::Date::from_ymd(2000 + static_cast<int>(rng() % 26), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)); }
};

inline void check(int rc, sqlite3* db, const char* what) {
    // DONE and ROW pass too, because check also wraps sqlite3_step.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

inline void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

// Opens the SQLite side as both benchmarks use it: no journal, no syncing, a 256 MB page cache.
inline sqlite3* open_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    // A negative cache_size counts KiB: 262144 KiB is 256 MiB.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
    return db;
}

// n records appended to the table open in `a`.
inline void append_records(table::WorkArea& a, std::uint32_t n) {
    Gen g;
    for (std::uint32_t i = 0; i < n; ++i) {
        a.append_blank();
        a.field_put(1, rt::Value(g.key(i)));
        a.field_put(2, rt::Value(g.date()));
        a.field_put(3, rt::Value(g.text(40)));
        int pos = 4;
        // Odd k gets 20 characters, even k 8, so half the C fields are shorter than their width of
        // 20.
        for (int k = 0; k < 20; ++k) a.field_put(pos++, rt::Value(g.text(k % 2 ? 20 : 8)));
        // Gives 0 to 99999.99 with two decimals, within N 12,2.
        for (int k = 0; k < 10; ++k) a.field_put(pos++, rt::Value(static_cast<double>(g.rng() % 10000000) / 100));
        for (int k = 0; k < 4; ++k) a.field_put(pos++, rt::Value(g.date()));
        for (int k = 0; k < 3; ++k) a.field_put(pos++, rt::Value(g.rng() % 2 == 0));
    }
    a.commit();
}

// The table t of the same fields with the same n records, in one transaction.
inline void insert_records(sqlite3* db, const table::Structure& s, std::uint32_t n) {
    std::string cols, marks;
    for (const auto& f : s) {
        // N maps to REAL, L to INTEGER, and every other type, dates included, to TEXT.
        cols += (cols.empty() ? "" : ", ") + f.name + (f.type == 'N' ? " REAL" : f.type == 'L' ? " INTEGER" : " TEXT");
        marks += marks.empty() ? "?" : ", ?";
    }
    exec(db, "CREATE TABLE t (" + cols + ")");
    Gen g;
    // One transaction around all n inserts, so SQLite commits once.
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, ("INSERT INTO t VALUES (" + marks + ")").c_str(), -1, &st, nullptr), db, "prepare");
    for (std::uint32_t i = 0; i < n; ++i) {
        int c = 1;
        const std::string k = g.key(i), d = g.date().dtos(), nm = g.text(40);
        sqlite3_bind_text(st, c++, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, c++, d.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, c++, nm.c_str(), -1, SQLITE_TRANSIENT);
        for (int j = 0; j < 20; ++j) {
            const std::string t = g.text(j % 2 ? 20 : 8);
            // SQLITE_TRANSIENT makes SQLite copy the text, as `t` is destroyed before sqlite3_step
            // runs.
            sqlite3_bind_text(st, c++, t.c_str(), -1, SQLITE_TRANSIENT);
        }
        for (int j = 0; j < 10; ++j) sqlite3_bind_double(st, c++, static_cast<double>(g.rng() % 10000000) / 100);
        for (int j = 0; j < 4; ++j) {
            const std::string t = g.date().dtos();
            sqlite3_bind_text(st, c++, t.c_str(), -1, SQLITE_TRANSIENT);
        }
        for (int j = 0; j < 3; ++j) sqlite3_bind_int(st, c++, g.rng() % 2 == 0);
        check(sqlite3_step(st), db, "insert");
        // Reset lets the same prepared statement run for the next record, whose binds replace
        // these.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
}

}  // namespace qrv::bench
