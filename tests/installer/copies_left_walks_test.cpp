// Copies a run makes beside the office's tables, as an office meets them: a table of the company
// spelt as an older program wrote it, the work copy of a field addition, a swap's note and staged
// copy. After a stop or a refusal, and the runs after it, nothing of them is left beside the books,
// and no run says "Powodzenie!" while one is.
#include <cerrno>
#include <csignal>
#include <fstream>

#include "testkit/process/table_holder.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

stdfs::path company(const Office& o, int nr) { return o.box.dir / "baza" / ("firma" + std::to_string(nr)); }

// The names in a company folder that are a spelling of `name` (upper case), in any case.
std::vector<std::string> spellings(const Office& o, int nr, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(company(o, nr))) {
        std::string n = e.path().filename().string();
        std::string upper = n;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == name) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The installer run again on the office, in a process of its own, with `faults` armed first.
RunOutcome run_with(Office& o, const std::function<void()>& faults = [] {}) {
    const Reference& ref = reference(o.road);
    return parsed(in_child([&] {
        RunOutcome r;
        fs::reset_faults();
        faults();
        r.ending = o.run();
        fs::reset_faults();
        r.written = written_by(o);
        r.differences = differences_of(o, ref);
        return serialized(r);
    }));
}

void expect_as_undisturbed(const RunOutcome& r) {
    EXPECT_TRUE(success(kUpgrade, r.ending.title(), r.ending.text())) << quoted(r.ending) << "\n" << r.written;
    EXPECT_EQ(r.differences, std::vector<std::string>{}) << "from an undisturbed upgrade";
}

// The company failed, its report naming the file and the host's code.
void expect_company_failed(const RunOutcome& r, int nr, const std::string& file, int code) {
    EXPECT_EQ(r.ending.title(), "Ostrzeżenie!");
    EXPECT_EQ(r.ending.text(), "Część firm nie została zainstalowana.;Zobacz raport z instalacji");
    EXPECT_NE(r.written.find("Firma nr: " + std::to_string(nr) + " Błąd podczas instalacji:\r\n"), std::string::npos)
        << r.written;
    EXPECT_NE(r.written.find("filename          : Q:\\baza\\firma" + std::to_string(nr) + "\\" + file + "\r\n"),
              std::string::npos)
        << r.written;
    EXPECT_NE(r.written.find("osCode            : " + std::to_string(code) + "\r\n"), std::string::npos) << r.written;
}

// Company 1's "mtua" table and its index spelt in upper case, as an older program wrote them. The
// steps rebuild the table (061, 070) and its index: the new files take the place of the old under
// the spelling the upgrade writes, never beside them, so no erase of the old file is left to fail.
// The host refuses once (EACCES) the replacement of the old file, or its new spelling, or (EIO) the
// look at it the replacement takes: the company fails naming the table and the code, never with
// both spellings side by side, and the next run ends as an undisturbed one. Undisturbed, or with
// an erase of the old file refused, the run leaves what it leaves with the sample's own spelling.
TEST(CopiesLeftWalk, TableSpeltOtherwiseIsReplacedNeverLeftBesideTheNewOne) {
    const auto spelt_upper = [](Office& o) {
        for (const char* name : {"mtua.dbf", "mtua.cdx"}) {
            std::string upper = name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            stdfs::rename(company(o, 1) / name, company(o, 1) / upper);
        }
    };
    const auto refuse_change_once = [](Office& o, const char* change) {
        return [&o, change] {
            const std::string old = (company(o, 1) / "MTUA.DBF").string();
            fs::set_mutation_hook([old, change, armed = false](const char* op, const std::string& host) mutable {
                if (armed || host != old || std::string_view(op) != change) return;
                armed = true;
                fs::refuse_once(fs::Op::Mutation, 1, EACCES);
            });
        };
    };
    // The look at the old file that its replacement takes: the last before its first change.
    long look = 0;
    {
        Office o(kUpgrade);
        spelt_upper(o);
        look = std::stol(in_child([&] {
            const std::string old = (company(o, 1) / "MTUA.DBF").string();
            long looks = 0, before = 0;
            fs::reset_faults();
            fs::set_access_hook([&](fs::Op op, const char*, const std::string& host) {
                if (op == fs::Op::Look && host == old) ++looks;
            });
            fs::set_mutation_hook([&](const char* op, const std::string& host) {
                if (!before && host == old && std::string_view(op) == "replace") before = looks;
            });
            o.run();
            return std::to_string(before);
        }));
        EXPECT_GT(look, 0) << "no look at the old file before its replacement";
    }
    struct Case {
        const char* label;
        std::function<std::function<void()>(Office&)> faults;
        int code;  // the host's code the company fails with; 0: the run goes through
    };
    const Case cases[] = {
        {"undisturbed", [](Office&) { return [] {}; }, 0},
        {"its erase refused once", [&](Office& o) { return refuse_change_once(o, "erase"); }, 0},
        {"its replacement refused once", [&](Office& o) { return refuse_change_once(o, "replace"); }, EACCES},
        {"its new spelling refused once", [&](Office& o) { return refuse_change_once(o, "rename"); }, EACCES},
        {"its look refused once",
         [&](Office& o) {
             return [&o, look] {
                 const std::string old = (company(o, 1) / "MTUA.DBF").string();
                 fs::set_access_hook([old, look, seen = 0L](fs::Op op, const char*, const std::string& host) mutable {
                     if (op == fs::Op::Look && host == old && ++seen == look) fs::refuse_once(fs::Op::Look, 1, EIO);
                 });
             };
         },
         EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Office o(kUpgrade);
        spelt_upper(o);
        const RunOutcome first = run_with(o, c.faults(o));
        if (c.code != 0) {
            expect_company_failed(first, 1, "mtua.dbf", c.code);
            EXPECT_LT(company_version(o, 1), "026.01.070");
            EXPECT_EQ(spellings(o, 1, "MTUA.DBF").size(), 1u) << "one table, under one spelling";
        }
        expect_as_undisturbed(c.code != 0 ? run_with(o) : first);
        EXPECT_EQ(spellings(o, 1, "MTUA.DBF"), std::vector<std::string>{"mtua.dbf"});
    }
}

// Company 2's "wspolnik.dbf" gains a field (step 066) through a copy of its records, "z" + its
// name, beside it. A run killed as it erased that copy, then a run whose every look at the copy the
// host refuses (EIO), then a clean run: the refused run fails the company naming the copy and the
// code, the step unstamped, and the clean run ends as an undisturbed one, the copy gone.
TEST(CopiesLeftWalk, FieldAdditionsCopyOfTheRecordsGoesOnceItCanBeLookedAt) {
    Office o(kUpgrade);
    const stdfs::path copy = company(o, 2) / "zwspolnik.dbf";
    const std::string killed = in_child([&] {
        fs::reset_faults();
        fs::set_mutation_hook([&](const char* op, const std::string& host) {
            if (std::string_view(op) == "erase" && host == copy.string()) ::raise(SIGKILL);
        });
        return quoted(o.run());
    });
    ASSERT_TRUE(killed.starts_with("\x15" "died")) << killed;
    ASSERT_TRUE(stdfs::exists(copy));

    const RunOutcome refused = run_with(o, [&] { fs::refuse_reads_of(copy.string(), EIO); });
    expect_company_failed(refused, 2, "zwspolnik.dbf", EIO);
    EXPECT_LT(company_version(o, 2), "026.01.066");
    EXPECT_EQ(company_version(o, 1), "026.01.070");

    expect_as_undisturbed(run_with(o));
    EXPECT_FALSE(stdfs::exists(copy));
}

// The upgrade run in a child that is killed at the `n`-th change `op` of a file of company 1
// named `file`.
void killed_at(Office& o, const char* op, const char* file, int n) {
    const std::string host = (company(o, 1) / file).string();
    const std::string r = in_child([&] {
        fs::reset_faults();
        int seen = 0;
        fs::set_mutation_hook([&](const char* made, const std::string& at) {
            if (std::string_view(made) == op && at == host && ++seen == n) ::raise(SIGKILL);
        });
        return quoted(o.run());
    });
    ASSERT_TRUE(r.starts_with("\x15" "died")) << r;
}

// Company 1's "mtua.dbf" is swapped twice: rebuilt from its template (061), then changed whole
// (070), whose note "mtua.070" tells the next run that the walk is done. A run killed in the second
// swap before anything of it moved into the table's place, as its note was written or as the
// staged copy moved beside the table: the next run drops the note's work file, or the note with the
// copy, and ends as an undisturbed one; and so does the run after it.
TEST(CopiesLeftWalk, SwapStoppedBeforeAnythingMovedInLeavesNothingBesideTheTable) {
    struct Point {
        const char* op;
        const char* file;
    };
    const Point points[] = {
        {"write", "mtua.dbf.~sw.~qrv"},  // the note half written
        {"replace", "mtua.dbf.~sw"},     // the note written whole, not in place
        {"replace", "mtua.dbf~"},        // the note in place, the staged copy not beside the table
    };
    for (const Point& p : points) {
        SCOPED_TRACE(std::string("killed at the ") + p.op + " of " + p.file);
        Office o(kUpgrade);
        killed_at(o, p.op, p.file, 2);
        expect_as_undisturbed(run_with(o));
        if (p.file == std::string_view("mtua.dbf.~sw")) expect_as_undisturbed(run_with(o));
    }
}

// Company 2's "mtua.dbf", rebuilt by a step, is written to by the office (a record marked deleted
// in place) after the swap took the table's state and before it judged it. The company fails, and
// its report says that the table changed while the upgrade ran, naming it; no call of the host
// failed, so there is no host's code to give.
TEST(CopiesLeftWalk, TableChangedDuringItsSwapIsSaidToHaveChanged) {
    Office o(kUpgrade);
    const stdfs::path mtua = company(o, 2) / "mtua.dbf";
    bool written = false;
    {
        fs::FaultScope faults;
        testkit::process::delete_first_record_during_its_swap(mtua, &written);
        o.run();
    }
    ASSERT_TRUE(written) << "the swap never read the table after its note";
    const std::string report = written_by(o);
    EXPECT_NE(report.find("Firma nr: 2 Błąd podczas instalacji:\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("description       : Tabela zmieniła się w trakcie aktualizacji\r\n"
                          "filename          : Q:\\baza\\firma2\\mtua.dbf\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("osCode            : 0\r\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace qrv::installer::sweep
