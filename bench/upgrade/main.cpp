// The database upgrade at office scale, beside the physical floor measured in the same run on the
// same files.
//   bench_upgrade [--tier small|typical|large|all] [--keep DIR] [--quick] [--check]
// A tier is a seeded office database from the sample kit: about 70 % of its companies at the oldest
// version, 20 % mid-chain and 10 % current, each company shaped by its number of documents D
// (D "ks_dok" records, 2.5 D VAT lines, 0.15 D KSeF invoices each way with their lines and memos,
// up to D / 20 records in every other table). small: 20 companies with D = 2000; typical: 100 with
// D = 20000; large: one company with D = 100000. Four companies of each version are generated, the
// others are copies of them. UPGRADE_NOWEJ_BAZY runs over it with a ScriptedUi
// and the sandbox's pauser, which records pauses instead of sleeping them.
//
// Printed per tier: wall time; bytes read and written through system calls and from storage
// (/proc/self/io); table rewrites and tag builds (the engine's counters); peak RSS of the run; the
// time the run asked to pause; the floor: every table the run touched read once, every table whose
// final content differs written once as a plain buffered copy (the median of three tries), and one
// sort of every final tag's keys; the ratio wall / floor; and one company of the tier's shape at D / 2 and D documents.
// Both the run and the floor start with the disk's write-back done (sync before each), so that
// neither pays for what was written before it: the generated database, or the run's own tables.
//
// --keep DIR: each tier's upgraded database is copied to DIR/<tier> (to compare what two builds wrote);
// --quick: no doubling runs.
// --check: three small companies, one of each kind; the run must end "00" with every company at the
// kit's version, no pause, and counters that agree with the files (exit status 1 otherwise). Timing
// is never checked.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lib/screen/scripted_ui.h"
#include "platform/runtime/error.h"
#include "platform/table/cdx.h"
#include "platform/table/counters.h"
#include "platform/table/dbf.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"
#include "steps/steps.h"
#include "testkit/company/sandbox.h"
#include "testkit/sample/sample.h"
#include "upgrade/upgrade_run.h"

namespace {

namespace stdfs = std::filesystem;
namespace sample = qrv::testkit::sample;
using qrv::testkit::company::Sandbox;
using Clock = std::chrono::steady_clock;

constexpr const char* kOldest = "026.01.000";
constexpr const char* kMid = "026.01.040";
constexpr const char* kCurrent = "026.01.070";

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Shape {
    int companies = 1;
    int documents = 0;
};

sample::CompanyOptions company(int number, const char* version, int documents) {
    const int ksef = std::max(1, documents * 3 / 20);
    return {.number = number,
            .version = version,
            .records = std::max(1, documents / 20),
            .rows = {{"ks_dok", documents}, {"vat_ptu", documents * 5 / 2}, {"ksef_bz", ksef}, {"ksef_bs", ksef}},
            .seed = 2026};
}

// 70 % oldest, 20 % mid-chain, 10 % current; a lone company is at the oldest version.
std::vector<sample::CompanyOptions> companies(const Shape& shape) {
    std::vector<sample::CompanyOptions> out;
    const int n = shape.companies;
    const int oldest = std::max(1, n * 7 / 10), mid = n * 2 / 10;
    for (int i = 0; i < n; ++i)
        out.push_back(company(i + 1, i < oldest ? kOldest : i < oldest + mid ? kMid : kCurrent, shape.documents));
    return out;
}

// Builds the database in child processes, so that the generator's memory never counts as the run's.
// The database is first written with one-record companies, then each company folder is written
// whole by one of a few workers.
bool generate(Sandbox& b, const std::vector<sample::CompanyOptions>& firms) {
    auto run_child = [](auto&& work) {
        std::fflush(nullptr);  // else the child would print what the parent still buffers
        const pid_t pid = ::fork();
        if (pid == 0) {
            int rc = 0;
            try {
                work();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "generation failed: %s\n", e.what());
                rc = 1;
            }
            std::fflush(stderr);
            ::_exit(rc);
        }
        return pid;
    };
    auto wait_all = [](const std::vector<pid_t>& pids) {
        bool ok = true;
        for (pid_t p : pids) {
            int status = 0;
            ok = ::waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        return ok;
    };
    if (!wait_all({run_child([&] {
            std::vector<sample::CompanyOptions> stubs = firms;
            for (auto& c : stubs) {
                c.records = 1;
                c.rows.clear();
            }
            sample::make_kit(b.dir / "kit", {.db_version = kCurrent});
            sample::make_program(b.host("prog"), {.database = "C:\\db\\"});
            sample::make_database(b.host("db"), {.version = kOldest, .ok = false, .companies = stubs, .records = 200});
        })}))
        return false;
    // A few companies of each version are generated; the others are copies of them, which cost the
    // upgrade the same and take far less time to make.
    constexpr std::size_t kDistinct = 4;
    std::vector<std::size_t> source(firms.size());
    std::map<std::string, std::vector<std::size_t>> made;
    for (std::size_t i = 0; i < firms.size(); ++i) {
        auto& same = made[firms[i].version];
        source[i] = same.size() < kDistinct ? i : same[i % same.size()];
        if (source[i] == i) same.push_back(i);
    }
    const auto folder = [&](std::size_t i) { return b.host("db/firma" + std::to_string(firms[i].number)); };
    const int workers = static_cast<int>(std::clamp<long>(::sysconf(_SC_NPROCESSORS_ONLN) / 2, 1, 4));
    for (const bool copies : {false, true}) {
        std::vector<pid_t> pids;
        for (int w = 0; w < workers; ++w)
            pids.push_back(run_child([&, w] {
                for (std::size_t i = static_cast<std::size_t>(w); i < firms.size(); i += static_cast<std::size_t>(workers)) {
                    if ((source[i] != i) != copies) continue;
                    stdfs::remove_all(folder(i));
                    if (copies)
                        stdfs::copy(folder(source[i]), folder(i), stdfs::copy_options::recursive);
                    else
                        sample::make_company(folder(i), firms[i]);
                }
            }));
        if (!wait_all(pids)) return false;
    }
    return true;
}

// ---- what the run did to the files --------------------------------------------------------------

struct FileState {
    std::uintmax_t size = 0;
    std::uint64_t hash = 0;
};
using Files = std::map<std::string, FileState>;  // path relative to the database, lower case

std::uint64_t hash_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t h = 1469598103934665603ull;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, buf.data() + i, 8);
            h = (h ^ w) * 1099511628211ull;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    }
    return h;
}

Files scan(const stdfs::path& root) {
    Files out;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        out[qrv::text::lower852(stdfs::relative(e.path(), root).string())] = {e.file_size(), hash_file(e.path())};
    }
    return out;
}

struct Table {
    std::string stem;  // relative path without extension
    bool touched = false;
    bool differs = false;
    bool has_cdx = false;
};

// The tables present after the run with what happened to their files.
std::vector<Table> tables_after(const Files& before, const Files& after) {
    std::map<std::string, Table> by_stem;
    auto changed = [&](const std::string& file) {
        const auto a = before.find(file), b = after.find(file);
        if (a == before.end() || b == after.end()) return (a == before.end()) != (b == after.end());
        return a->second.size != b->second.size || a->second.hash != b->second.hash;
    };
    for (const Files* side : {&before, &after})
        for (const auto& [file, st] : *side) {
            const auto dot = file.rfind('.');
            if (dot == std::string::npos) continue;
            const std::string ext = file.substr(dot), stem = file.substr(0, dot);
            if (ext != ".dbf" && ext != ".fpt" && ext != ".cdx") continue;
            Table& t = by_stem[stem];
            t.stem = stem;
            if (changed(file)) {
                t.touched = true;
                if (ext != ".cdx") t.differs = true;
            }
        }
    std::vector<Table> out;
    for (auto& [stem, t] : by_stem) {
        if (!after.count(stem + ".dbf")) continue;
        t.has_cdx = after.count(stem + ".cdx") > 0;
        out.push_back(t);
    }
    return out;
}

// ---- the floor ----------------------------------------------------------------------------------

struct Floor {
    double io_seconds = 0, sort_seconds = 0;
    double io_low = 0, io_high = 0;  // the quickest and slowest of the copy's tries
    std::uint64_t read = 0, written = 0, keys = 0, tags = 0;
    double seconds() const { return io_seconds + sort_seconds; }
};

struct Key {
    std::string key;
    std::uint32_t recno;
};

std::vector<std::pair<char, std::vector<Key>>> final_tag_keys(const stdfs::path& dbf, const stdfs::path& cdx) {
    std::vector<std::pair<char, std::vector<Key>>> out;
    const auto table = qrv::table::DbfFile::open(dbf, qrv::table::DbfFile::Access::ReadOnly);
    const auto index = qrv::table::CdxFile::open(cdx, false, qrv::text::polish_collation(), &table->structure());
    for (const auto& tag : index->tags()) {
        std::vector<Key> keys;
        auto c = index->cursor(tag.name);
        for (bool more = c.first(); more; more = c.next()) keys.push_back({c.key(), c.recno()});
        out.emplace_back(tag.key_type, std::move(keys));
    }
    return out;
}

// A copy cut short (a full disk) would make the floor look cheaper than it is.
[[noreturn]] void floor_failed(const stdfs::path& to) {
    std::fprintf(stderr, "floor: cannot write %s: %s\n", to.c_str(), std::strerror(errno));
    std::exit(1);
}

Floor measure_floor(const stdfs::path& root, const std::vector<Table>& tables) {
    Floor f;
    std::vector<char> buf(1 << 20);
    // Copies go to new files, as the run writes its tables: truncating one file again and again
    // would make the file system flush it at each close.
    const stdfs::path copies = root / "floor-copies";
    // The copy's time swings with the disk's write-back from one try to the next: it is taken
    // three times, each after a sync, and the median counts.
    std::vector<double> tries;
    for (int attempt = 0; attempt < 3; ++attempt) {
        stdfs::create_directories(copies);
        int copy = 0;
        f.read = f.written = 0;
        const auto t0 = Clock::now();
        for (const auto& t : tables) {
            if (!t.touched) continue;
            for (const char* ext : {".dbf", ".fpt"}) {
                const stdfs::path p = root / (t.stem + ext);
                std::FILE* in = std::fopen(p.c_str(), "rb");
                if (!in) continue;
                const stdfs::path to = copies / (std::to_string(++copy) + ".tmp");
                std::FILE* out = t.differs ? std::fopen(to.c_str(), "wb") : nullptr;
                for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) {
                    f.read += n;
                    if (out && std::fwrite(buf.data(), 1, n, out) != n) floor_failed(to);
                    if (out) f.written += n;
                }
                std::fclose(in);
                if (out && std::fclose(out) != 0) floor_failed(to);
            }
        }
        tries.push_back(since(t0));
        stdfs::remove_all(copies);
        ::sync();
    }
    std::sort(tries.begin(), tries.end());
    f.io_seconds = tries[1];
    f.io_low = tries.front();
    f.io_high = tries.back();

    const auto& w = qrv::text::polish_collation();
    std::mt19937 rng(7);
    for (const auto& t : tables) {
        if (!t.touched || !t.has_cdx) continue;
        for (auto& [type, keys] : final_tag_keys(root / (t.stem + ".dbf"), root / (t.stem + ".cdx"))) {
            std::shuffle(keys.begin(), keys.end(), rng);
            const bool collated = type == 'C';
            const auto s0 = Clock::now();
            std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
                const int c = collated ? qrv::text::collate_compare(w, a.key, b.key) : a.key.compare(b.key);
                return c != 0 ? c < 0 : a.recno < b.recno;
            });
            f.sort_seconds += since(s0);
            f.keys += keys.size();
            ++f.tags;
        }
    }
    return f;
}

// ---- the process's own figures -----------------------------------------------------------------

struct Io {
    std::uint64_t rchar = 0, wchar = 0, read_bytes = 0, write_bytes = 0;
};

Io io_now() {
    Io io;
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t v = 0;
    while (in >> key >> v) {
        if (key == "rchar:") io.rchar = v;
        if (key == "wchar:") io.wchar = v;
        if (key == "read_bytes:") io.read_bytes = v;
        if (key == "write_bytes:") io.write_bytes = v;
    }
    return io;
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// ---- one run ------------------------------------------------------------------------------------

struct Run {
    std::string result;
    double wall = 0, generate = 0;
    Io io;
    qrv::table::EngineCounters counters;
    long peak_kb = 0;
    double paused = 0;
    std::uint64_t database_bytes = 0;
    std::vector<Table> tables;
    Floor floor;
    std::vector<std::string> versions;  // `baza` of each company afterwards
};

std::string company_version(const stdfs::path& wersja) {
    const auto t = qrv::table::DbfFile::open(wersja, qrv::table::DbfFile::Access::ReadOnly);
    std::string rec;
    t->read_record(1, rec);
    return t->decode(0, rec).str();
}

Run run(const Shape& shape, bool with_floor, std::vector<sample::CompanyOptions> firms = {}, const std::string& keep = {}) {
    Run r;
    Sandbox b;
    b.session.wersja_b = kCurrent;
    b.session.wersja_p = "26.01.070";
    if (firms.empty()) firms = companies(shape);
    const auto g0 = Clock::now();
    if (!generate(b, firms)) {
        r.result = "generation failed";
        return r;
    }
    r.generate = since(g0);
    const stdfs::path root = b.host("db");
    const Files before = scan(root);
    for (const auto& [file, st] : before) r.database_bytes += st.size;

    qrv::ui::ScriptedUi ui;
    std::unique_ptr<qrv::ui::ProgressWindow> win;
    const auto steps = qrv::steps::company_steps();
    b.session.workspace.counters() = {};
    reset_peak();
    ::sync();
    const Io io0 = io_now();
    const auto t0 = Clock::now();
    try {
        r.result = qrv::upgrade::UPGRADE_NOWEJ_BAZY(b.session, ui, steps, ui.make_window(), "C:\\prog\\", "C:\\db\\",
                                                    kOldest, win);
    } catch (const qrv::rt::RuntimeError& e) {
        r.result = std::string("run-time error: ") + e.what();
    }
    r.wall = since(t0);
    if (r.result != "00") std::fprintf(stderr, "%s\n", b.get("db/public/ins_raport.txt").value_or("").c_str());
    const Io io1 = io_now();
    r.peak_kb = status_kb("VmHWM:");
    r.counters = b.session.workspace.counters();
    r.io = {io1.rchar - io0.rchar, io1.wchar - io0.wchar, io1.read_bytes - io0.read_bytes,
            io1.write_bytes - io0.write_bytes};
    r.paused = std::accumulate(b.pauser.pauses.begin(), b.pauser.pauses.end(), 0) / 100.0;
    for (const auto& c : firms)
        r.versions.push_back(company_version(root / ("firma" + std::to_string(c.number)) / "wersja.dbf"));
    if (!keep.empty()) {
        stdfs::remove_all(keep);
        stdfs::create_directories(stdfs::path(keep).parent_path());
        stdfs::copy(root, keep, stdfs::copy_options::recursive);
    }
    if (with_floor) {
        r.tables = tables_after(before, scan(root));
        ::sync();
        r.floor = measure_floor(root, r.tables);
    }
    return r;
}

void report(const char* tier, const Shape& shape, const Run& r) {
    int touched = 0, differs = 0;
    for (const auto& t : r.tables) {
        touched += t.touched;
        differs += t.differs;
    }
    std::printf("tier %s: %d companies of %d documents, database %.0f MB (generated in %.1f s)\n", tier,
                shape.companies, shape.documents, mb(r.database_bytes), r.generate);
    std::printf("  result              \"%s\"\n", r.result.c_str());
    std::printf("  wall                %.2f s\n", r.wall);
    std::printf("  bytes               read %.0f MB, written %.0f MB (system calls); storage read %.0f MB, written %.0f MB\n",
                mb(r.io.rchar), mb(r.io.wchar), mb(r.io.read_bytes), mb(r.io.write_bytes));
    std::printf("  table rewrites      %llu (%.0f MB of records)\n", static_cast<unsigned long long>(r.counters.table_rewrites),
                mb(r.counters.rewritten_bytes));
    std::printf("  tag builds          %llu (%.2f M keys)\n", static_cast<unsigned long long>(r.counters.tag_builds),
                static_cast<double>(r.counters.tag_keys) / 1e6);
    std::printf("  peak RSS            %.1f MB\n", static_cast<double>(r.peak_kb) / 1024.0);
    std::printf("  paused              %.2f s\n", r.paused);
    std::printf("  floor               %.2f s: %d tables touched, read %.0f MB; %d differ, copied %.0f MB: %.2f s"
                " (median of %.2f..%.2f s); sort of %llu tags, %.2f M keys: %.2f s\n",
                r.floor.seconds(), touched, mb(r.floor.read), differs, mb(r.floor.written), r.floor.io_seconds,
                r.floor.io_low, r.floor.io_high, static_cast<unsigned long long>(r.floor.tags),
                static_cast<double>(r.floor.keys) / 1e6, r.floor.sort_seconds);
    std::printf("  wall / floor        %.2f\n", r.floor.seconds() > 0 ? r.wall / r.floor.seconds() : 0.0);
    // What the steps' own passes cost at the floor's rates: each rewrite a copy of its records, each
    // tag build a sort of its keys.
    const double copy_rate = r.floor.written > 0 ? r.floor.io_seconds / static_cast<double>(r.floor.written) : 0;
    const double sort_rate = r.floor.keys > 0 ? r.floor.sort_seconds / static_cast<double>(r.floor.keys) : 0;
    const double model = static_cast<double>(r.counters.rewritten_bytes) * copy_rate +
                         static_cast<double>(r.counters.tag_keys) * sort_rate;
    std::printf("  pass-count model    %.2f s (%.2f x floor): the rewrites copied and the tag builds sorted at the"
                " floor's rates; wall / model %.2f\n",
                model, r.floor.seconds() > 0 ? model / r.floor.seconds() : 0.0, model > 0 ? r.wall / model : 0.0);
}

void doubling(const Shape& shape) {
    const int half = std::max(1, shape.documents / 2);
    const Run n = run({1, half}, false);
    const Run n2 = run({1, half * 2}, false);
    std::printf("  doubling            one company at %d documents %.2f s, at %d documents %.2f s (x%.2f)\n", half,
                n.wall, half * 2, n2.wall, n.wall > 0 ? n2.wall / n.wall : 0.0);
    std::fflush(stdout);
}

int check() {
    const Shape shape{3, 40};
    const Run r = run(shape, true, {company(1, kOldest, 40), company(2, kMid, 40), company(3, kCurrent, 40)});
    report("check", shape, r);
    std::vector<std::string> faults;
    if (r.result != "00") faults.push_back("the run ended \"" + r.result + "\"");
    for (std::size_t i = 0; i < r.versions.size(); ++i)
        if (r.versions[i] != kCurrent) faults.push_back("company " + std::to_string(i + 1) + " at " + r.versions[i]);
    if (r.paused != 0) faults.push_back("the run paused");
    if (r.floor.tags == 0 || r.counters.tag_builds < r.floor.tags)
        faults.push_back("fewer tag builds than tags rebuilt in the files");
    if (r.counters.tag_keys < r.floor.keys) faults.push_back("fewer keys built than the rebuilt tags hold");
    if (r.counters.table_rewrites == 0 || r.counters.rewritten_bytes == 0) faults.push_back("no table rewritten");
    if (r.io.wchar < r.floor.written) faults.push_back("fewer bytes written than the tables that changed hold");
    if (r.io.rchar == 0) faults.push_back("nothing read");
    for (const auto& f : faults) std::fprintf(stderr, "check: %s\n", f.c_str());
    return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tier = "small";
    bool checking = false, quick = false;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            checking = true;
        } else if (a == "--tier" && i + 1 < argc) {
            tier = argv[++i];
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (a == "--quick") {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: bench_upgrade [--tier small|typical|large|all] [--keep DIR] [--quick] [--check]\n");
            return 2;
        }
    }
    if (checking) return check();
    const std::vector<std::pair<const char*, Shape>> tiers = {
        {"small", {20, 2000}}, {"typical", {100, 20000}}, {"large", {1, 100000}}};
    bool any = false;
    for (const auto& [name, shape] : tiers) {
        if (tier != "all" && tier != name) continue;
        any = true;
        report(name, shape, run(shape, true, {}, keep.empty() ? std::string() : keep + "/" + name));
        if (!quick) doubling(shape);
    }
    if (!any) {
        std::fprintf(stderr, "unknown tier %s\n", tier.c_str());
        return 2;
    }
}
