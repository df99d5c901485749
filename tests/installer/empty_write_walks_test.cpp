// Writes the host answers with 0 bytes for good (a file server at its quota, a device gone), through
// the whole installation: each ends the run named, with the host's EIO, rather than spinning for
// ever or naming no code; the next run, the host taking writes again, ends as an undisturbed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer {
namespace {

using sweep::Ending;
using sweep::Office;
using sweep::Road;

TEST(EmptyWriteWalk, AWriteAnsweredWithNothingEndsTheRunNamed) {
    const Road& road = sweep::kUpgrade;
    const struct {
        const char* what;
        const char* label;  // the change whose writes are answered with nothing
        const char* file;   // relative to the office
        const char* ended;  // the last message, "title: text"
    } cases[] = {
        {"the copy of the program's version record", "copy", "program/wersja.dbf.~qrv",
         "Błąd instalacji: Instalacja nie została zakończona poprawnie.;Nie udało się skopiować do katalogu "
         "programu:;.\\wk.dbf -> wersja.dbf (osCode: 5);Usuń przyczynę i uruchom aktualizację jeszcze raz."},
        {"a shared table's record", "write", "baza/public/fpit.dbf",
         "Błąd instalacji: Nie udało się odbudować tabel wspólnych bazy danych.;Write error "
         "Q:\\baza\\public\\fpit.dbf (osCode: 5);Zobacz raport z instalacji"},
    };
    const sweep::Reference& ref = sweep::reference(road);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Office o(road);
        const std::string host = (o.box.dir / c.file).string();
        Ending e;
        {
            fs::FaultScope faults;
            fs::set_change_hook([&, armed = false](fs::Op, const char* label, const std::string& at) mutable {
                if (armed || std::string(label) != c.label || at != host) return;
                armed = true;
                fs::zero_write(fs::Op::Change, 1);
            });
            e = o.run();
            EXPECT_TRUE(fs::refused_for_good()) << "the write was never met";
        }
        EXPECT_EQ(e.title() + ": " + e.text(), c.ended);
        const Ending again = o.run();
        EXPECT_TRUE(sweep::success(road, again.title(), again.text())) << again.title() << ": " << again.text();
        EXPECT_EQ(sweep::differences_of(o, ref), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace qrv::installer
