// What the database run reads, refused by the host at one chosen point of an upgrade of the sample:
// a company's folder or key table it may not look at, a folder of table swaps it may not list, the
// version record it may not open or lock to mark it incomplete, or read, the semaphore table it may
// not look at, the list of companies it may not read. None of them is taken for "not there": the
// run fails, naming the file and the host's code, changes nothing it relied on the answer for, and
// the retry ends as an undisturbed upgrade does.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/company/company.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

std::string record_field(const Office& o, const std::string& dbf, std::size_t i) {
    return testkit::company::snapshot(o.box.dir / dbf).records.at(0).values.at(i).str();
}

// Every access point of an undisturbed upgrade of the sample, "<label> <path in the office>".
const std::vector<std::string>& points() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        Office o(kUpgrade);
        fs::FaultScope faults;
        fs::set_access_hook([&](fs::Op, const char* label, const std::string& host) {
            out.push_back(std::string(label) + " " + drawn_alike(o.relative(host)));
        });
        const Ending e = o.run();
        EXPECT_TRUE(success(kUpgrade, e.title(), e.text())) << e.text();
        return out;
    }();
    return list;
}

// The number of the first point matching `pattern` after the first one matching `after` ("" for
// none), as fs::refuse_once and fs::refuse_for_good count Op::Access.
long point(const std::string& pattern, const std::string& after = {}) {
    bool past = after.empty();
    for (std::size_t i = 0; i < points().size(); ++i) {
        if (past && matches(points()[i], pattern)) return static_cast<long>(i + 1);
        past = past || matches(points()[i], after);
    }
    ADD_FAILURE() << "no point " << pattern << " after " << after;
    return 0;
}

TEST(DatabaseRunReads, ARefusedReadFailsTheRunNamedAndTheRetryEndsAsAnUndisturbedOne) {
    struct Case {
        const char* label;
        std::string pattern, after;
        bool for_good;
        int error;
        std::string named;  // the file the message or the report names
        bool whole_run;     // the run failed as a whole (else firma2 failed, and the others went on)
    };
    const Case cases[] = {
        {"a company's folder it may not look at", "look baza/firma2", "", true, EIO, "firma2", false},
        {"a company's key table it may not look at", "look baza/firma2/ks_dok.dbf", "", true, EACCES, "ks_dok.dbf",
         false},
        {"a company folder whose table swaps it may not list", "list baza/firma2",
         "look baza/firma2/indeksy_w_toku.txt", false, EIO, "firma2", false},
        {"the version record it may not lock to mark it incomplete", "record lock baza/wersja.dbf", "", true, EIO,
         "wersja.dbf", true},
        {"the version record it may not open to mark it incomplete, refused once", "open baza/wersja.dbf",
         "open baza/str/ue.dbf", false, EIO, "wersja.dbf", true},
        {"the version record it may not read before it puts the kit's in its place", "open baza/wersja.dbf",
         "look baza/public/*.dbf", false, EIO, "wersja.dbf", false},
        {"the semaphore table it may not look at", "look baza/str/nazwy.dbf", "*baza/Test~qrvtest*", false, EIO,
         "nazwy.dbf", true},
        {"the list of companies it may not open", "look baza/install.dbf", "*baza/Test~qrvtest*", false, EACCES,
         "install.dbf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const long n = point(c.pattern, c.after);
        ASSERT_GT(n, 0);
        Office o(kUpgrade);
        RunOutcome refused;
        {
            fs::FaultScope faults;
            if (c.for_good)
                fs::refuse_for_good(fs::Op::Access, n, c.error);
            else
                fs::refuse_once(fs::Op::Access, n, c.error);
            // The office's own semaphore table is never replaced for a look the host refused.
            fs::set_change_hook([&](fs::Op op, const char*, const std::string& host) {
                if (op == fs::Op::Copy || op == fs::Op::Rename) {
                    EXPECT_NE(o.relative(host).rfind("baza/str/nazwy.dbf", 0), 0u) << o.relative(host);
                }
            });
            refused.ending = o.run();
            ASSERT_TRUE(fs::refused_for_good());
        }
        refused.written = written_by(o);
        const std::string said = refused.ending.text() + "\n" + refused.written;
        EXPECT_FALSE(success(kUpgrade, refused.ending.title(), refused.ending.text())) << said;
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        const std::string code = std::to_string(c.error);
        EXPECT_TRUE(said.find("(osCode: " + code + ")") != std::string::npos ||
                    said.find("osCode            : " + code) != std::string::npos)
            << said;
        if (c.whole_run || c.named != "wersja.dbf") {
            EXPECT_EQ(record_field(o, "baza/firma2/wersja.dbf", 0), "026.01.040");
        }
        if (c.whole_run) {
            EXPECT_EQ(record_field(o, "baza/wersja.dbf", 1), "26.01.040") << "the program the database records";
        } else {
            EXPECT_EQ(record_field(o, "baza/firma1/wersja.dbf", 0), "026.01.070");
        }

        const Ending retry = o.run();
        EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << retry.title() << ": " << retry.text();
        EXPECT_EQ(differences_of(o, reference(kUpgrade)), std::vector<std::string>{});
    }
}

// A company folder its user may not list (as a folder of mode 0311: what lies in it may still be
// looked at and read by name): the company fails, its report entry saying that the folder could
// not be read, naming it and the host's code, before its chain and before its scratch folder is
// emptied; the other companies go on. No table swap was under way, and none is told of. With the
// folder's listing allowed, the retry ends as an undisturbed upgrade does.
TEST(DatabaseRunReads, CompanyFolderItsUserMayNotListIsToldAsAFolderThatCouldNotBeRead) {
    Office o(kUpgrade);
    const std::string firma2 = (o.box.dir / "baza" / "firma2").string();
    Ending refused;
    {
        fs::FaultScope faults;
        fs::set_access_hook([&](fs::Op op, const char*, const std::string& host) {
            if (op == fs::Op::List && host == firma2) fs::refuse_once(fs::Op::List, 1, EACCES);
        });
        refused = o.run();
    }
    const std::string some_failed = "Część firm nie została zainstalowana.;Zobacz raport z instalacji";
    EXPECT_EQ(quoted(refused), quoted(Ending{{"Ostrzeżenie!"}, {some_failed}, true, ""}));
    const std::string report = written_by(o);
    EXPECT_NE(report.find("description       : Nie można odczytać katalogu\r\n"
                          "filename          : Q:\\baza\\firma2\\\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("osCode            : 13\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("podmiany"), std::string::npos) << report;
    EXPECT_EQ(record_field(o, "baza/firma2/wersja.dbf", 0), "026.01.040");
    EXPECT_EQ(record_field(o, "baza/firma1/wersja.dbf", 0), "026.01.070");

    const Ending retry = o.run();
    EXPECT_TRUE(success(kUpgrade, retry.title(), retry.text())) << quoted(retry);
    EXPECT_EQ(differences_of(o, reference(kUpgrade)), std::vector<std::string>{});
}

}  // namespace
}  // namespace qrv::installer::sweep
