// An upgrade of the sample killed inside the swap that puts company 3's rebuilt "ksef_bz.dbf" in
// place; the next run must end as an undisturbed one, or say which file it failed on and why.
#include <cerrno>
#include <csignal>
#include <functional>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// A change of the swap: its kind as the fault seam names it, and the file in company 3's folder.
struct SwapChange {
    const char* op;
    const char* file;
};

stdfs::path company3(const Office& o) { return o.box.dir / "baza" / "firma3"; }

// The upgrade run in a child that is killed at the change; whether it was.
bool killed_at(Office& o, const SwapChange& c) {
    const std::string file = "/baza/firma3/" + std::string(c.file);
    const std::string r = in_child([&] {
        fs::set_mutation_hook([&](const char* op, const std::string& host) {
            if (op == std::string_view(c.op) && host.ends_with(file)) ::raise(SIGKILL);
        });
        o.run();
        return std::string("ran to its end");
    });
    return r == "\x15" "died: status " + std::to_string(SIGKILL);
}

// The files of company 3's "ksef_bz" table and of its swap, with what they hold.
std::map<std::string, std::string> table_and_swap_files(const Office& o) {
    auto files = testkit::company::folder_contents(company3(o));
    std::erase_if(files, [](const auto& f) { return !f.first.starts_with("ksef_bz."); });
    return files;
}

// The run ended with success, where an undisturbed run ends.
void expect_as_undisturbed(const Office& o, const Ending& e) {
    EXPECT_TRUE(success(kUpgrade, e.title(), e.text())) << quoted(e) << "\n" << written_by(o);
    const auto differences = differences_of(o, reference(kUpgrade));
    EXPECT_TRUE(differences.empty()) << "the end differs from an undisturbed run's:\n" << listed(differences, 6);
}

// Killed once the swap's note was written, before anything moved. The next run cannot read the
// note: the host refuses every look, open and read of it, or only the first read of its open, once
// (EIO). It fails the company naming the note and the host's number, leaves every file of the swap
// as it is, and the run after it carries the swap out and ends as an undisturbed run.
TEST(SwapRestoreWalk, SwapNoteTheHostWillNotLetBeReadFailsTheCompanyUntilItCanBe) {
    Office o(kUpgrade);
    ASSERT_TRUE(killed_at(o, {"replace", "ksef_bz.fpt~old"}));
    const auto left = table_and_swap_files(o);
    const std::string note = (company3(o) / "ksef_bz.dbf.~sw").string();
    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"every look, open and read refused", [&] { fs::refuse_reads_of(note); }},
        {"its first read refused once",
         [&] {
             fs::set_access_hook([&](fs::Op op, const char*, const std::string& host) {
                 if (op == fs::Op::Open && host == note) fs::refuse_once(fs::Op::Access, 1);
             });
         }},
    };
    for (const auto& [label, refuse] : refusals) {
        SCOPED_TRACE(label);
        const Ending e = Ending::parsed(in_child([&] {
            fs::reset_faults();
            refuse();
            return o.run().serialized();
        }));
        EXPECT_EQ(e.title(), "Ostrzeżenie!");
        const std::string report = written_by(o);
        for (const char* line : {"description       : Nie można dokończyć podmiany tabeli\r\n",
                                 "filename          : Q:\\baza\\firma3\\ksef_bz.dbf.~sw\r\n", "osCode            : 5\r\n"})
            EXPECT_NE(report.find(line), std::string::npos) << line << "\nnot in:\n" << report;
        EXPECT_EQ(table_and_swap_files(o), left);
    }
    expect_as_undisturbed(o, o.run());
}

}  // namespace
}  // namespace qrv::installer::sweep
