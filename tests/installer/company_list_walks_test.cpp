// The list of companies the host will not let be read, when a company put back from a backup waits
// for its upgrade: the installer must not take the list for one with no company behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testkit/company/company.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// The sample upgraded once, then "firma3" put back over its folder from a copy taken before.
struct RestoredCompany {
    Office o{kUpgrade};
    RestoredCompany() {
        const stdfs::path firma3 = o.box.dir / "baza/firma3", backup = o.box.dir / "firma3-backup";
        stdfs::copy(firma3, backup, stdfs::copy_options::recursive);
        const Ending first = o.run();
        EXPECT_TRUE(success(kUpgrade, first.title(), first.text())) << first.title() << ": " << first.text();
        stdfs::copy(backup, firma3, stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
        EXPECT_EQ(company_version(o, 3), "026.01.040");
    }
};

TEST(CompanyListWalk, AListTheHostWillNotReadIsNoListWithoutACompanyBehind) {
    struct Case {
        const char* label;
        bool first_installation;  // a second workstation installs onto the database, else the upgrade again
        int error;
    } cases[] = {{"the upgrade again", false, EIO},
                 {"the upgrade again, refused otherwise", false, EACCES},
                 {"a first installation onto the database", true, EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RestoredCompany r;
        Office& o = r.o;
        const Road second{"second", "026.01.040", "26.01.040", true, "Q:\\nowy\\", "Q:\\baza\\"};
        const auto run = [&] {
            if (!c.first_installation) return o.run();
            Ending e;
            FirstButtonUi ui;
            FakeForm form;
            form.area = {600, 240};
            form.program = second.program;
            form.database = second.database;
            INSTALUJ_PIERWSZA(o.box.session, ui, form, e.koniec);
            for (const auto& shown : ui.shown)
                if (shown.what == "ALARM") {
                    e.titles.push_back(text::cp852_to_utf8(shown.title));
                    e.texts.push_back(text::cp852_to_utf8(shown.text));
                }
            return e;
        };
        const Road& road = c.first_installation ? second : kUpgrade;
        {
            fs::FaultScope faults;
            fs::refuse_reads_of((o.box.dir / "baza/install.dbf").string(), c.error);
            const Ending refused = run();
            EXPECT_FALSE(success(road, refused.title(), refused.text())) << refused.text();
            EXPECT_NE(refused.text().find("install.dbf"), std::string::npos) << refused.text();
            EXPECT_NE(refused.text().find("(osCode: " + std::to_string(c.error) + ")"), std::string::npos)
                << refused.text();
            EXPECT_EQ(company_version(o, 3), "026.01.040");
        }
        const Ending retry = run();
        EXPECT_TRUE(success(road, retry.title(), retry.text())) << retry.title() << ": " << retry.text();
        EXPECT_EQ(company_version(o, 3), "026.01.070");
    }
}

}  // namespace
}  // namespace qrv::installer::sweep
