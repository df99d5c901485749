// What another program does to a file between two reads of it, or left of an earlier run, as an
// office meets it: a table written to while its rebuilt copy is put in its place, a kit file
// written to while the ZIP copy is made, and a ZIP copy of the kit that an earlier run left short
// of a file.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/company/sandbox.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// Marks the table's first record deleted in place, as the accounting program deletes one.
void delete_first_record(const stdfs::path& dbf) {
    std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char head[12] = {};
    f.read(reinterpret_cast<char*>(head), sizeof head);
    const unsigned header_length = head[8] | (head[9] << 8);
    f.seekp(header_length);
    f.put('*');
}

bool has_field(const stdfs::path& dbf, const std::string& name) {
    for (const auto& field : testkit::company::snapshot(dbf).structure)
        if (field.name == name) return true;
    return false;
}

// Company 2's "mtua.dbf" is rebuilt by a step; the office deletes a record of it after the swap
// took the table's state and before the swap judged it (the staged pair moved beside the table and
// the note written). The copy holds the record: put in place, it would bring the record back and
// the step would be stamped done. The step fails instead, the company waits unstamped, and the
// next run rebuilds the table from what it holds now.
TEST(TableChangedDuringItsSwap, FailsTheStepAndTheNextRunRebuildsItFromTheTableAsItIs) {
    Office o(kUpgrade);
    const stdfs::path mtua = o.box.dir / "baza/firma2/mtua.dbf";
    const auto records_before = testkit::company::snapshot(mtua).records.size();
    ASSERT_GT(records_before, 1u);
    bool written = false;
    {
        fs::FaultScope faults;
        fs::set_read_hook([&](fs::Op, const char*, const std::string& host) {
            if (written || host != mtua.string() || !stdfs::exists(mtua.string() + ".~sw")) return;
            written = true;
            delete_first_record(mtua);
        });
        const Ending e = o.run();
        ASSERT_TRUE(written) << "the swap never read the table after its note";
        EXPECT_EQ(e.title(), "Ostrzeżenie!");
        EXPECT_EQ(e.text(), "Część firm nie została zainstalowana.;Zobacz raport z instalacji");
    }
    EXPECT_NE(written_by(o).find("mtua.dbf"), std::string::npos) << written_by(o);
    EXPECT_LT(company_version(o, 2), "026.01.070");
    EXPECT_FALSE(has_field(mtua, "DATA_ZAL"));
    EXPECT_EQ(company_version(o, 1), "026.01.070");

    const Ending again = o.run();
    EXPECT_TRUE(success(kUpgrade, again.title(), again.text())) << quoted(again) << "\n" << written_by(o);
    EXPECT_EQ(company_version(o, 2), "026.01.070");
    EXPECT_TRUE(has_field(mtua, "DATA_ZAL"));
    const auto after = testkit::company::snapshot(mtua);
    for (const auto& r : after.records) EXPECT_FALSE(r.deleted) << "the rebuild leaves deleted records out";
    EXPECT_LT(after.records.size(), records_before);
    EXPECT_FALSE(stdfs::exists(mtua.string() + ".~sw"));
}

// An archive whose entry for a kit file has another size than the file (an earlier run read the
// file short) is no copy of the kit: the upgrade makes it again, entry for entry.
TEST(KitCopyInPlace, OneShortOfAFileIsMadeAgain) {
    Office o(kUpgrade);
    const Ending first = o.run();
    ASSERT_TRUE(success(kUpgrade, first.title(), first.text())) << quoted(first);
    const stdfs::path copy = o.box.dir / "baza/install/26.01.070.zip";
    ASSERT_TRUE(stdfs::exists(copy));
    const auto whole = o.state();
    {
        int err = 0;
        zip_t* z = zip_open(copy.c_str(), 0, &err);
        ASSERT_NE(z, nullptr);
        const zip_int64_t at = zip_name_locate(z, "wk.dbf", 0);
        ASSERT_GE(at, 0);
        zip_source_t* empty = zip_source_buffer(z, nullptr, 0, 0);
        ASSERT_NE(empty, nullptr);
        ASSERT_EQ(zip_file_replace(z, static_cast<zip_uint64_t>(at), empty, 0), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    ASSERT_NE(o.state(), whole) << "the archive in place is short of wk.dbf";

    const Ending again = o.run();
    EXPECT_TRUE(success(kUpgrade, again.title(), again.text())) << quoted(again);
    EXPECT_EQ(testkit::installation::differences(o.state(), whole, [](const std::string& key) {
                  return !key.starts_with("baza/install/");
              }),
              std::vector<std::string>{});
}

// A kit file that another program writes to between the copy's look at it and its open (the size
// told for its entry and the bytes it then holds differ): the copy is not made, said as every
// failure of it is; the next run copies the file as it is.
TEST(KitCopy, AFileChangedBetweenItsLookAndItsOpenFailsTheCopy) {
    Office o(kUpgrade);
    const stdfs::path wk = o.box.dir / "kit/wk.dbf";
    const stdfs::path copy = o.box.dir / "baza/install/26.01.070.zip";
    bool written = false;
    {
        fs::FaultScope faults;
        bool archiving = false;
        fs::set_change_hook([&](fs::Op, const char* label, const std::string&) {
            if (std::string_view(label) == "zip") archiving = true;
        });
        fs::set_access_hook([&](fs::Op op, const char*, const std::string& host) {
            if (!archiving || written || op != fs::Op::Open || host != wk.string()) return;
            written = true;
            std::ofstream(wk, std::ios::binary | std::ios::app) << "\x1a";
        });
        const Ending e = o.run();
        ASSERT_TRUE(written) << "the copy never opened the kit's wk.dbf";
        EXPECT_EQ(e.title(), "Błąd instalacji");
        EXPECT_EQ(e.text(),
                  "Instalacja nie została zakończona poprawnie.;Nie udało się zapisać kopii instalacji;"
                  "Q:\\baza\\install\\26.01.070.zip;Usuń przyczynę i uruchom aktualizację jeszcze raz.");
    }
    EXPECT_FALSE(stdfs::exists(copy));

    const Ending again = o.run();
    EXPECT_TRUE(success(kUpgrade, again.title(), again.text())) << quoted(again);
    int err = 0;
    zip_t* z = zip_open(copy.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(z, "wk.dbf", 0, &st), 0);
    EXPECT_EQ(st.size, stdfs::file_size(wk));
    zip_discard(z);
}

}  // namespace
}  // namespace qrv::installer::sweep
