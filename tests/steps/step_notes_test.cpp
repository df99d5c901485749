// The notes a step leaves beside a company's tables while it is not stamped, which tell a run
// stopped after the step's work from one stopped before it: a note the host will not let be read
// is no missing note.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "company_tables.h"
#include "ksef_company.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "steps/frame.h"

namespace qrv::steps::test {
namespace {

using namespace qrv::literals;
namespace stdfs = std::filesystem;

// A step whose work, done twice, is not its work done once.
struct NoteCase {
    const char* number;
    const char* before;  // the company's version before the step
    const char* note;
    const char* table;
    const char* layout;
    std::vector<std::map<std::string, rt::Value>> rows;
    std::vector<std::string> fields;  // what shows the work
    std::vector<std::string> once;    // those fields after one undisturbed run, joined by "|"
};

std::vector<std::string> lines(const KsefCompany& c, const NoteCase& k) {
    std::vector<std::string> out;
    for (const auto& r : c.dump(k.table)) {
        std::string line;
        for (const std::string& f : k.fields) line += (line.empty() ? "" : "|") + t(r, f.c_str());
        out.push_back(line);
    }
    return out;
}

std::map<std::string, rt::Value> mtua(const char* lpp, const char* rodzaj, const char* zal) {
    return {{"LPP", lpp}, {"RODZAJ", rodzaj}, {"LPP_ZAL", zal}};
}

// A run stopped after the step's work and before its stamp leaves the work done and the note. A
// retry that the host will not let look at, open or read the note fails unstamped, naming the note
// and the host's error number, with the work as the stop left it; the next retry ends as one
// undisturbed run ends, the note gone.
TEST(StepNotes, NoteThatCannotBeReadFailsTheStepUntilItCanBe) {
    const NoteCase steps[] = {
        // The two settings exchanged.
        {"018", "026.01.017", "ksef_p.018", "ksef_p.dbf", "TYP_VAT C 1;TYP_ZAL C 1",
         {{{"TYP_VAT", "1"}, {"TYP_ZAL", "2"}}}, {"typ_vat", "typ_zal"}, {"2|1"}},
        // Partner links that a second walk over the first one's result would change.
        {"070", "026.01.069", "mtua.070", "mtua.dbf", "LPP C 10;LPP_MTU C 10;SORT C 3;RODZAJ C 1;LPP_ZAL C 10",
         {mtua("A", "1", "Z"), mtua("B", "4", "A"), mtua("C", "4", "A"), mtua("D", "4", "C")}, {"lpp_zal"},
         {"C", "A", "D", "C"}},
    };
    const struct {
        Refusal how;
        int code;
        const char* name;
    } refusals[] = {{Refusal::look, EIO, "look"}, {Refusal::open, EACCES, "open"}, {Refusal::read, EIO, "read"}};
    for (const NoteCase& k : steps) {
        for (const auto& r : refusals) {
            SCOPED_TRACE(std::string(k.number) + ", the note's " + r.name + " refused");
            KsefCompany c{k.before, std::string(k.before).substr(7)};
            c.table(k.table, k.layout, k.rows);
            const std::string note = std::string("db/f1/") + k.note;
            ASSERT_TRUE(killed_at([](const std::string& host) { return stdfs::path(host).filename() == "wersja.dbf"; },
                                  [&] { c.call(k.number, k.before); }));
            ASSERT_TRUE(c.b.has(note)) << "the stop left the note";
            ASSERT_EQ(lines(c, k), k.once) << "the stop came after the step's work";

            {
                fs::FaultScope faults;
                refuse_first(r.how, c.host(k.note), r.code);
                try {
                    c.call(k.number, k.before);
                    ADD_FAILURE() << "the step went on";
                } catch (const rt::RuntimeError& e) {
                    EXPECT_EQ(e.description, std::string("Nie można odczytać pliku"_pl));
                    EXPECT_EQ(e.filename, c.firm + k.note);
                    EXPECT_EQ(e.osCode, r.code);
                }
            }
            EXPECT_EQ(c.stamp().first, k.before);
            EXPECT_EQ(lines(c, k), k.once) << "as the stop left it";
            EXPECT_TRUE(c.b.has(note));

            EXPECT_EQ(c.call(k.number, k.before), version_of(k.number));
            EXPECT_EQ(lines(c, k), k.once);
            EXPECT_FALSE(c.b.has(note));
        }
    }
}

}  // namespace
}  // namespace qrv::steps::test
