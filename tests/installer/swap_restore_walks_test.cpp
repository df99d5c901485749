// An upgrade of the sample killed inside the swap that puts company 3's rebuilt "ksef_bz.dbf" in
// place. The office then puts the company back from a backup made before the upgrade, copied over
// its folder as a ZIP restore does (the swap's files stay beside the table it brings back), or
// leaves it as the kill left it and goes on working; the next run must end as an undisturbed one,
// or say which files it kept and why.
#include <cerrno>
#include <csignal>
#include <functional>

#include "testkit/process/table_holder.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// A change of the swap: its kind as the fault seam names it, and the file in company 3's folder.
struct SwapChange {
    const char* op;
    const char* file;
};

// The changes of the swap, in the order an undisturbed upgrade makes them: the note written and the
// staged pair moved beside the table, …
constexpr SwapChange kBeforeItMovesIn[] = {
    {"create", "ksef_bz.dbf.~sw.~qrv"}, {"write", "ksef_bz.dbf.~sw.~qrv"}, {"replace", "ksef_bz.dbf.~sw"},
    {"replace", "ksef_bz.fpt~"},        {"replace", "ksef_bz.dbf~"},
};
// … then the old memo file set aside, the new pair moved in, the old memo file and the note removed.
constexpr SwapChange kAsItMovesIn[] = {
    {"replace", "ksef_bz.fpt~old"}, {"replace", "ksef_bz.fpt"},     {"replace", "ksef_bz.dbf"},
    {"erase", "ksef_bz.fpt~old"},   {"erase", "ksef_bz.dbf.~sw"},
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

// Company 3 as a backup made before the upgrade holds it.
stdfs::path backup_of_company3(const Office& o) {
    const stdfs::path backup = o.box.dir / "firma3";
    stdfs::copy(company3(o), backup, stdfs::copy_options::recursive);
    return backup;
}
void restore(const Office& o, const stdfs::path& backup) {
    stdfs::copy(backup, company3(o), stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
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

// Killed at each change of the swap, company 3 put back, run again: the swap's files go with the
// work of the stopped run, and the company is upgraded from the table put back, as an undisturbed
// run upgrades it.
void killed_restored_and_run_again(const SwapChange& c) {
    SCOPED_TRACE(std::string("killed at the ") + c.op + " of " + c.file);
    Office o(kUpgrade);
    const stdfs::path backup = backup_of_company3(o);
    ASSERT_TRUE(killed_at(o, c));
    restore(o, backup);
    expect_as_undisturbed(o, o.run());
}

TEST(SwapRestoreWalk, CompanyPutBackAfterAKillBeforeTheSwapMovesInIsUpgradedByTheRetry) {
    for (const SwapChange& c : kBeforeItMovesIn) killed_restored_and_run_again(c);
}

TEST(SwapRestoreWalk, CompanyPutBackAfterAKillInsideTheSwapIsUpgradedByTheRetry) {
    for (const SwapChange& c : kAsItMovesIn) killed_restored_and_run_again(c);
}

// A copy of the last invoice of company 3's "ksef_bz.dbf" appended as the accounting program
// appends one, its memo field XML empty or holding a text of its own.
void append_invoice(const Office& o, const char* xml = nullptr) {
    ASSERT_TRUE(testkit::process::TableHolder(company3(o) / "ksef_bz.dbf", [xml](table::WorkArea& t) {
                    const int memo = t.field_pos("XML");
                    std::vector<rt::Value> last;
                    t.go_to(t.reccount());
                    for (int i = 1; i <= t.field_count(); ++i) last.push_back(i == memo ? rt::Value() : t.field_get(i));
                    ASSERT_TRUE(t.append_blank());
                    for (int i = 1; i <= t.field_count(); ++i)
                        if (i != memo) t.field_put(i, last[static_cast<std::size_t>(i - 1)]);
                    if (xml) t.put("XML", rt::Value(std::string(xml)));
                }).release());
}

// Killed as the new table was about to move in, with the new memo file in place: put back and then
// written to by the office (an invoice appended), the table is the office's, and the retry upgrades
// it with the invoice, as an undisturbed run upgrades the company with the same invoice. Left as
// the kill left it, a memo text written there went into the new memo file from a record of the old
// table: no memo file serves every record, and every retry fails naming the table and the swap's
// files it keeps, each as it found them.
TEST(SwapRestoreWalk, TableWrittenToAfterAKillInsideItsSwapIsKeptOrNamed) {
    const SwapChange new_memo_in{"replace", "ksef_bz.dbf"};
    {
        SCOPED_TRACE("put back, an invoice appended");
        Office undisturbed(kUpgrade);
        append_invoice(undisturbed);
        const Ending done = undisturbed.run();
        ASSERT_TRUE(success(kUpgrade, done.title(), done.text())) << quoted(done);
        const auto expected = testkit::company::snapshot(company3(undisturbed) / "ksef_bz.dbf");

        Office o(kUpgrade);
        const stdfs::path backup = backup_of_company3(o);
        ASSERT_TRUE(killed_at(o, new_memo_in));
        restore(o, backup);
        append_invoice(o);
        const Ending e = o.run();
        EXPECT_TRUE(success(kUpgrade, e.title(), e.text())) << quoted(e) << "\n" << written_by(o);
        EXPECT_EQ(testkit::company::snapshot(company3(o) / "ksef_bz.dbf"), expected);
        std::set<std::string> left;
        for (const auto& [file, bytes] : table_and_swap_files(o)) left.insert(file);
        EXPECT_EQ(left, (std::set<std::string>{"ksef_bz.cdx", "ksef_bz.dbf", "ksef_bz.fpt"})) << "nothing of the swap";
    }
    {
        SCOPED_TRACE("as the kill left it, an invoice with its text appended");
        Office o(kUpgrade);
        ASSERT_TRUE(killed_at(o, new_memo_in));
        append_invoice(o, "<Faktura><P_2>5</P_2></Faktura>");
        const auto left = table_and_swap_files(o);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const Ending e = o.run();
            EXPECT_EQ(e.title(), "Ostrzeżenie!");
            EXPECT_EQ(e.text(), "Część firm nie została zainstalowana.;Zobacz raport z instalacji");
            const std::string report = written_by(o);
            for (const char* line :
                 {"description       : Nie można dokończyć podmiany tabeli. Tabelę pozostawiono tak, jak ją zastano, "
                  "razem z plikami podmiany: ksef_bz.dbf~, ksef_bz.fpt~old, ksef_bz.dbf.~sw\r\n",
                  "filename          : Q:\\baza\\firma3\\ksef_bz.dbf\r\n", "osCode            : 0\r\n"})
                EXPECT_NE(report.find(line), std::string::npos) << line << "\nnot in:\n" << report;
            EXPECT_EQ(table_and_swap_files(o), left);
        }
    }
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
