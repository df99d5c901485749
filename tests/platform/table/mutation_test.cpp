// The engine reports each write to its files to the file layer's mutation seam before making it, so
// that a crash test can stop a process there; a report the seam refuses fails the operation before
// the file changes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using testkit::tables::make_table;
using testkit::tables::schema;
using testkit::tables::TempDir;
namespace stdfs = std::filesystem;

// A missing file reads as an empty string, so a file that was never made compares equal to an
// empty "before".
std::string bytes_of(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Case {
    const char* label;
    std::function<void(Workspace&, const stdfs::path& dir)> action;
    // The reports in order, each "operation file".
    std::vector<std::string> reports;
    // Compared with the genCode of the RuntimeError that the operation throws.
    int refused_code;  // what the operation fails with when its first report is refused
};

// t.dbf (NAME, OPIS memo) with two records, a memo on the first, and the tag NAME in t.cdx.
void make_tables(const stdfs::path& dir) {
    // NAME is C 4; only the first record gets a memo.
    make_table(dir, "t.dbf", schema("NAME C 4; OPIS M"), {{"b", "memo"}, {"a"}});
    rt::Settings settings;
    Workspace ws(settings);
    ws.use(dir / "t.dbf", "t").ord_create(dir / "t.cdx", "NAME", "NAME");
}

// Opens t.dbf in the default mode, which the lock tests treat as exclusive, and attaches t.cdx so
// that key changes reach its NAME tag.
WorkArea& use_exclusive(Workspace& ws, const stdfs::path& dir) {
    WorkArea& a = ws.use(dir / "t.dbf", "t");
    a.ord_list_add(dir / "t.cdx");
    return a;
}

TEST(EngineWrites, ReportedBeforeTheyAreMade) {
    const Case cases[] = {
        {"a table with a memo field is created", [](Workspace&, const stdfs::path& d) {
             Workspace::create_table(d / "n.dbf", schema("A C 2; M M"));
         },
         {"create n.dbf", "create n.fpt"}, rt::kGenCreate},
        {"a changed key field changes its index entries, then the record",
         [](Workspace& ws, const stdfs::path& d) {
             WorkArea& a = use_exclusive(ws, d);
             a.go_to(1);
             a.put("NAME", rt::Value("z"));
             a.commit();
         },
         {"index t.cdx", "index t.cdx", "write t.dbf", "flush t.dbf"}, rt::kGenWrite},
        {"a memo text goes to the memo file at once, its record at the close",
         [](Workspace& ws, const stdfs::path& d) {
             WorkArea& a = use_exclusive(ws, d);
             a.go_to(2);
             a.put("OPIS", rt::Value("nowy"));
         },
         {"memo t.fpt", "write t.dbf", "flush t.dbf"}, rt::kGenWrite},
        {"an exclusive append to an indexed table is written and counted before its keys",
         [](Workspace& ws, const stdfs::path& d) {
             WorkArea& a = use_exclusive(ws, d);
             a.append_blank();
             a.commit();
         },
         {"append t.dbf", "index t.cdx"}, rt::kGenWrite},
        {"a shared append is written and counted once, with its values, when the record is let go",
         [](Workspace& ws, const stdfs::path& d) {
             WorkArea& a = ws.use(d / "t.dbf", "t", OpenMode{.shared = true});
             a.append_blank();
             a.put("NAME", rt::Value("c"));
             a.unlock();
         },
         {"append t.dbf"}, rt::kGenWrite},
        {"zap empties both files and rebuilds the tag",
         [](Workspace& ws, const stdfs::path& d) { use_exclusive(ws, d).zap(); },
         {"truncate t.dbf", "memo t.fpt", "index t.cdx"}, rt::kGenWrite},
        {"a new index file", [](Workspace& ws, const stdfs::path& d) {
             ws.use(d / "t.dbf", "t").ord_create(d / "u.cdx", "DRUGI", "UPPER(NAME)");
         },
         {"create u.cdx", "index u.cdx"}, rt::kGenCreate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case runs twice on fresh files: once to record the full sequence of reports, once
        // with the first report refused.
        for (const bool refuse : {false, true}) {
            TempDir dir;
            make_tables(dir.path());
            const std::string dbf = bytes_of(dir / "t.dbf"), fpt = bytes_of(dir / "t.fpt"), cdx = bytes_of(dir / "t.cdx");
            fs::FaultScope faults;
            std::vector<std::string> seen;
            // Only the operation word and the file name are kept, so the expected reports do not
            // depend on the temporary directory.
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                seen.push_back(std::string(op) + " " + stdfs::path(host).filename().string());
            });
            rt::Settings settings;
            Workspace ws(settings);
            if (!refuse) {
                c.action(ws, dir.path());
                // close_all must run before comparing, because some writes, such as the memo
                // case's record, are reported only at the close.
                ws.close_all();
                EXPECT_EQ(seen, c.reports);
                continue;
            }
            // Refuses the first mutation report, so by the time the operation fails nothing may
            // have been written yet.
            fs::fail_nth(fs::Op::Noted, 1);
            try {
                c.action(ws, dir.path());
                ADD_FAILURE() << "the refused write went through";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.genCode, c.refused_code);
                // The refusal's code must reach the error as its osCode.
                EXPECT_EQ(e.osCode, 5);
            }
            ASSERT_FALSE(seen.empty());
            // The file of the refused report is as it was (or was never made).
            const std::string first = seen.front().substr(seen.front().find(' ') + 1);
            // A file created by the operation has no earlier bytes, so an empty string is
            // expected; a file that was never made also reads as empty.
            const std::string before = first == "t.dbf" ? dbf : first == "t.fpt" ? fpt : first == "t.cdx" ? cdx : "";
            EXPECT_EQ(bytes_of(dir / first), before) << first;
        }
    }
}

}  // namespace
}  // namespace qrv::table
