#include "company_tables.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/table/workspace.h"
#include "testkit/schema/schema.h"
#include "testkit/tables/tables.h"

namespace qrv::steps::test {

namespace schema = testkit::schema;

table::Structure declared(std::string_view table, std::string_view version) {
    const schema::TableDef* def = schema::find(table);
    if (!def) throw rt::RuntimeError("no declared table " + std::string(table));
    return version.empty() ? schema::structure(*def) : schema::structure_at(*def, version);
}

void write_table(const std::filesystem::path& dir, std::string_view table, const table::Structure& structure,
                 const std::vector<Named>& rows, const std::vector<std::uint32_t>& deleted) {
    std::vector<testkit::tables::Row> out;
    for (const Named& named : rows) {
        testkit::tables::Row row(structure.size());
        for (const auto& [name, value] : named) {
            std::size_t i = 0;
            while (i < structure.size() && structure[i].name != name) ++i;
            if (i == structure.size()) throw rt::RuntimeError("no field " + name + " in " + std::string(table));
            row[i] = value;
        }
        out.push_back(std::move(row));
    }
    std::filesystem::create_directories(dir);
    testkit::tables::make_table(dir, std::string(table) + ".dbf", structure, out, deleted);
}

std::vector<std::string> dump(const std::filesystem::path& dbf, const std::vector<std::string>& fields) {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(dbf, "DUMP", table::OpenMode{.shared = true, .readonly = true});
    std::vector<std::string> out;
    for (a.go_top(); !a.eof(); a.skip()) {
        std::string line = a.deleted() ? "*" : "";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const rt::Value v = a.value(fields[i]);
            std::string text;
            if (v.is_char()) {
                text = v.str().substr(0, v.str().find_last_not_of(' ') + 1);
            } else if (v.is_date()) {
                text = v.date().dtos();
            } else {
                text = v.to_text();
            }
            line += (i ? "|" : "") + text;
        }
        out.push_back(line);
    }
    return out;
}

bool killed_at(long n, const std::function<void()>& fn) {
    SCOPED_TRACE("killed at " + std::to_string(n));
    long seen = 0;
    return killed_at([&](const std::string&) { return ++seen == n; }, fn);
}

bool killed_at(const std::function<bool(const std::string& host)>& at, const std::function<void()>& fn) {
    constexpr int kKilled = 77;
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::set_mutation_hook([&](const char*, const std::string& host) {
            if (at(host)) ::_exit(kKilled);
        });
        try {
            fn();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == kKilled) << "exit " << code;
    return code == kKilled;
}

void refuse_first(Refusal how, const std::filesystem::path& file, int code) {
    const fs::Op kind = how == Refusal::look ? fs::Op::Look : fs::Op::Open;
    // The hook sees an access before the seam counts it: what it arms for the next one of the
    // kind meets this one.
    fs::set_access_hook([how, kind, code, wanted = file.lexically_normal(), armed = false](
                            fs::Op op, const char*, const std::string& host) mutable {
        if (armed || op != kind || std::filesystem::path(host).lexically_normal() != wanted) return;
        armed = true;
        if (how == Refusal::open) {
            fs::fail_nth(fs::Op::Open, 1, code);
        } else {
            fs::refuse_once(kind, 1, code);  // an open's: its first read
        }
    });
}

long kill_point_stride() {
#if defined(__SANITIZE_ADDRESS__)
    if (std::getenv("QRV_FULL_SWEEP") == nullptr) return 4;
#endif
    return 1;
}

std::map<std::string, testkit::company::Snapshot> tables_in(const std::filesystem::path& folder) {
    std::map<std::string, testkit::company::Snapshot> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".dbf") out[e.path().filename().string()] = testkit::company::snapshot(e.path());
    return out;
}

}  // namespace qrv::steps::test
