// Copies a run makes beside the office's tables, as an office meets them: a table of the company
// spelt as an older program wrote it, the work copy of a field addition, a swap's note and staged
// copy. After a stop or a refusal, and the runs after it, nothing of them is left beside the books,
// and no run says "Powodzenie!" while one is.
#include <cerrno>
#include <csignal>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

stdfs::path company(const Office& o, int nr) { return o.box.dir / "baza" / ("firma" + std::to_string(nr)); }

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

}  // namespace
}  // namespace qrv::installer::sweep
