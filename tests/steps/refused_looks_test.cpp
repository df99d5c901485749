// A company step decides by whether a file is there (a table the company may lack, a template, a
// memo file, the exchange-rates table) or how large it is. A look the host refuses says neither:
// the step fails unstamped, naming the file and the host's error number, and never goes on as if
// the file were not there (replacing the company's own list with the empty template, leaving fields
// unadded or tags unbuilt, converting without rates) to be stamped so for good.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "company_tables.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"
#include "step_fixture.h"

namespace qrv::steps::test {
namespace {

using namespace qrv::literals;

struct LookCase {
    const char* step;
    const char* file;  // in the sandbox: the file whose first look the host refuses
    int code;
    std::function<void(Company&)> prepare = {};  // what the office has beyond the generated company
};

// The office's own list of identifiers, in the template's structure, which no run may replace.
void own_list(Company& c) {
    write_table(c.host(""), "idw_lst", testkit::company::snapshot(c.str("idw_lst.dbf")).structure,
                {{{"KOD", "BIURO1"}, {"OPIS", "lista biura"}}, {{"KOD", "BIURO2"}}});
}

// A template with a memo field, so that its ".dbf" without its ".fpt" is no template.
void memo_template(Company& c, const char* table) {
    table::Structure st = testkit::company::snapshot(c.str(std::string(table) + ".dbf")).structure;
    st.push_back({"UWAGI", 'M', 10, 0});
    std::filesystem::remove(c.str(std::string(table) + ".dbf"));
    write_table(c.str(""), table, st, {});
}

// A company that pays no flat rate, so that step 013 looks at the size of its OSS register.
void not_flat_rate(Company& c) { write_table(c.host(""), "firma", declared("firma"), {{{"RYCZALT", " "}}}); }

// A refused look fails the step, unstamped, named with the host's code; the retry ends as one
// undisturbed run of the step ends.
TEST(RefusedLooks, FailTheStepUnstampedUntilTheHostAnswers) {
    const LookCase cases[] = {
        // The company's own list, taken for none, would be replaced by the empty template.
        {"030", "db/f1/idw_lst.dbf", EIO, own_list},
        // The tags of a table taken for missing would not be rebuilt.
        {"030", "db/f1/ksef_nip.dbf", EACCES},
        // The fields of "skl_52r.dbf" would not be added.
        {"038", "db/f1/skl_52r.dbf", EIO},
        {"038", "db/f1/ksef_bs.cdx", EACCES},
        // The balances' rebuild would be passed over, the amounts converted without the rates.
        {"007", "db/f1/sld_buff.dbf", EACCES},
        {"007", "db/str/euro.dbf", EIO},
        // A template, or its memo file, that could not be looked at is no missing template, and a
        // memo file that could not be looked at is none that is not there.
        {"007", "db/str/ksef_bs.fpt", EACCES},
        {"007", "db/str/sld_buff.fpt", EIO, [](Company& c) { memo_template(c, "sld_buff"); }},
        {"055", "db/str/ksef_bzs.dbf", EIO},
        {"055", "db/str/ksef_bzs.fpt", EACCES, [](Company& c) { memo_template(c, "ksef_bzs"); }},
        {"070", "db/f1/mtua.fpt", EIO},
        // The documents' third amounts would stay unfilled.
        {"013", "db/f1/v_oss.dbf", EACCES, not_flat_rate},
    };
    for (const LookCase& k : cases) {
        SCOPED_TRACE(std::string(k.step) + ", a look at " + k.file);
        const std::string prev = previous(k.step);
        Generated undisturbed(prev);
        if (k.prepare) k.prepare(undisturbed.c);
        ASSERT_EQ(undisturbed.c.call(k.step, version_of(prev)), version_of(k.step));

        Generated g(prev);
        if (k.prepare) k.prepare(g.c);
        {
            fs::FaultScope faults;
            refuse_first(Refusal::look, g.c.b.host(k.file), k.code);
            try {
                g.c.call(k.step, version_of(prev));
                ADD_FAILURE() << "the step went on";
            } catch (const rt::RuntimeError& e) {
                EXPECT_EQ(e.description, std::string("Nie można odczytać pliku"_pl));
                EXPECT_EQ(e.filename, Sandbox::win(k.file));
                EXPECT_EQ(e.osCode, k.code);
            }
        }
        EXPECT_EQ(g.c.stamp().first, version_of(prev)) << "unstamped";

        ASSERT_EQ(g.c.call(k.step, version_of(prev)), version_of(k.step));
        const auto got = tables_in(g.c.host("")), want = tables_in(undisturbed.c.host(""));
        for (const auto& [name, table] : want) EXPECT_TRUE(got.contains(name) && got.at(name) == table) << name;
        EXPECT_EQ(got.size(), want.size());
    }
}

}  // namespace
}  // namespace qrv::steps::test
