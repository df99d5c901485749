// An old database's upgrade stopped after a company step did its work and before its stamp leaves
// the step's note beside the company's tables, which tells the next run that the work is done. A
// retry that the host will not let read the note fails that company, naming the note and the
// host's code; the retry after it ends as an undisturbed upgrade ends.
#include <cerrno>
#include <csignal>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

struct NoteCase {
    const char* note;       // in "baza/firma1/"
    const char* unstamped;  // the company's version the stop left
    int code;               // the host's refusal of the note's read
};

// The values of a field of every record of a company table, blanks at the end cut.
std::string values(const Office& o, const char* table, std::string_view field) {
    const auto t = testkit::company::snapshot(o.box.dir / "baza" / "firma1" / table);
    std::size_t at = 0;
    while (at < t.structure.size() && t.structure[at].name != field) ++at;
    std::string out;
    for (const auto& r : t.records) {
        std::string v = at < t.structure.size() ? r.values.at(at).str() : "?";
        out += (out.empty() ? "" : "|") + v.erase(v.find_last_not_of(' ') + 1);
    }
    return out;
}

std::string company_version(const Office& o) { return values(o, "wersja.dbf", "BAZA"); }
std::string settings(const Office& o) {
    return values(o, "ksef_p.dbf", "TYP_VAT") + " | " + values(o, "ksef_p.dbf", "TYP_ZAL");
}

TEST(StepNoteWalk, NoteThatCannotBeReadFailsTheCompanyUntilItCanBe) {
    const NoteCase cases[] = {
        {"ksef_p.018", "026.01.017", EIO},
        {"mtua.070", "026.01.069", EACCES},
    };
    for (const NoteCase& k : cases) {
        SCOPED_TRACE(k.note);
        Office o(kOldUpgrade);
        const std::string note = std::string("baza/firma1/") + k.note;
        // Stopped at the stamp that follows the note.
        const std::string killed = in_child([&] {
            fs::reset_faults();
            bool noted = false;
            fs::set_mutation_hook([&](const char*, const std::string& host) {
                const std::string rel = o.relative(host);
                noted = noted || rel.starts_with(note);
                if (noted && rel == "baza/firma1/wersja.dbf") ::raise(SIGKILL);
            });
            return quoted(o.run());
        });
        ASSERT_TRUE(killed.starts_with("\x15" "died")) << killed;
        ASSERT_TRUE(stdfs::exists(o.box.dir / note));
        ASSERT_EQ(company_version(o), k.unstamped);
        ASSERT_EQ(settings(o), "2 | 1") << "exchanged once";

        const RunOutcome refused = run_refusing_once(o, fs::Op::Open, note, k.code);
        EXPECT_EQ(refused.refused_file, note) << "the read refused";
        EXPECT_EQ(refused.ending.title(), "Ostrzeżenie!");
        EXPECT_EQ(refused.ending.text(), "Część firm nie została zainstalowana.;Zobacz raport z instalacji");
        EXPECT_NE(refused.written.find("Firma nr: 1 Błąd podczas instalacji:\r\n"), std::string::npos) << refused.written;
        EXPECT_NE(refused.written.find("description       : Nie można odczytać pliku\r\nfilename          : Q:\\baza\\firma1\\" +
                                       std::string(k.note) + "\r\n"),
                  std::string::npos)
            << refused.written;
        EXPECT_NE(refused.written.find("osCode            : " + std::to_string(k.code) + "\r\n"), std::string::npos)
            << refused.written;
        EXPECT_EQ(company_version(o), k.unstamped);
        EXPECT_TRUE(stdfs::exists(o.box.dir / note));
        EXPECT_EQ(settings(o), "2 | 1") << "as the stop left them";

        const RunOutcome again = run_refusing_once(o, fs::Op::Open, note, 0);
        EXPECT_TRUE(success(kOldUpgrade, again.ending.title(), again.ending.text())) << quoted(again.ending);
        EXPECT_EQ(again.differences, std::vector<std::string>{}) << "from an undisturbed upgrade";
        EXPECT_EQ(settings(o), "2 | 1");
        EXPECT_EQ(company_version(o), "026.01.070");
    }
}

}  // namespace
}  // namespace qrv::installer::sweep
