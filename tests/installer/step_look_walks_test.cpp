// An old database's upgrade gives a company the kit's empty list of identifiers "idw_lst.dbf" only
// when the company has none. A run that the host will not let look at the company's own list fails
// that company, naming the list and the host's code, and keeps the list; the retry ends as an
// undisturbed upgrade ends, with the office's list as it was.
#include <cerrno>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

const char* const kList = "baza/firma1/idw_lst.dbf";

// The codes of the company's list, in record order.
std::vector<std::string> codes(const Office& o) {
    const auto t = testkit::company::snapshot(o.box.dir / kList);
    std::size_t at = 0;
    while (at < t.structure.size() && t.structure[at].name != "KOD") ++at;
    std::vector<std::string> out;
    for (const auto& r : t.records) {
        std::string v = r.values.at(at).str();
        out.push_back(v.erase(v.find_last_not_of(' ') + 1));
    }
    return out;
}

std::string company_version(const Office& o) {
    return testkit::company::snapshot(o.box.dir / "baza" / "firma1" / "wersja.dbf").records.at(0).values.at(0).str();
}

// The installer started on the office; with `code`, the host refuses the first look at the list
// once. The office's own list is no difference from the kit's.
RunOutcome run(Office& o, int code) {
    return run_refusing_once(o, fs::Op::Look, kList, code,
                             [](const std::string& key) { return key.starts_with("baza/firma1/idw_lst."); });
}

TEST(StepLookWalk, CompanyListThatCannotBeLookedAtIsKept) {
    Office o(kOldUpgrade);
    const testkit::company::Snapshot kit_list = testkit::company::snapshot(o.box.dir / "kit" / "str" / "idw_lst.dbf");
    std::size_t kod = 0;
    while (kod < kit_list.structure.size() && kit_list.structure[kod].name != "KOD") ++kod;
    ASSERT_LT(kod, kit_list.structure.size());
    std::vector<testkit::tables::Row> rows(3, testkit::tables::Row(kit_list.structure.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i][kod] = rt::Value("BIURO" + std::to_string(i + 1));
    testkit::tables::make_table(o.box.dir / "baza" / "firma1", "idw_lst.dbf", kit_list.structure, rows);
    const std::vector<std::string> own{"BIURO1", "BIURO2", "BIURO3"};

    const RunOutcome refused = run(o, EIO);
    EXPECT_EQ(refused.refused_file, kList) << "the look refused";
    EXPECT_EQ(refused.ending.title(), "Ostrzeżenie!");
    EXPECT_EQ(refused.ending.text(), "Część firm nie została zainstalowana.;Zobacz raport z instalacji");
    EXPECT_NE(refused.written.find("Firma nr: 1 Błąd podczas instalacji:\r\n"), std::string::npos) << refused.written;
    EXPECT_NE(refused.written.find("description       : Nie można odczytać pliku\r\n"
                                   "filename          : Q:\\baza\\firma1\\idw_lst.dbf\r\n"),
              std::string::npos)
        << refused.written;
    EXPECT_NE(refused.written.find("osCode            : 5\r\n"), std::string::npos) << refused.written;
    EXPECT_EQ(company_version(o), "026.01.029") << "step 030 unstamped";
    EXPECT_EQ(codes(o), own);

    const RunOutcome again = run(o, 0);
    EXPECT_TRUE(success(kOldUpgrade, again.ending.title(), again.ending.text())) << quoted(again.ending);
    EXPECT_EQ(again.differences, std::vector<std::string>{}) << "from an undisturbed upgrade";
    EXPECT_EQ(company_version(o), "026.01.070");
    EXPECT_EQ(codes(o), own);
}

}  // namespace
}  // namespace qrv::installer::sweep
