#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "access_fixture.h"
#include "lib/tables/fields.h"
#include "platform/fs/fs.h"
#include "platform/runtime/error.h"

namespace {

using qrv::Session;
using qrv::testing_support::AccessFixture;
namespace lib = qrv::lib;
namespace tk = qrv::testkit::tables;

using OpenFn = std::function<bool(Session&, std::string_view, std::string_view, std::string_view, std::string_view)>;

struct Routine {
    const char* name;
    OpenFn open;
    bool shared;
};
const Routine kOtworz{"OTWORZ",
                      [](Session& s, std::string_view folder, std::string_view file, std::string_view alias,
                         std::string_view tag) { return lib::OTWORZ(s, folder, file, alias, tag); },
                      false};
const Routine kSOtworz{"S_OTWORZ", lib::S_OTWORZ, true};

// An empty one-field table is 66 bytes: the system takes it for a missing one. One byte more (the
// same header with a record and no end mark) is long enough to be handed to the open.
void write_short_tables(const std::filesystem::path& dir) {
    tk::make_table(dir, "krotka.dbf", tk::schema("A C 1"));
    std::ifstream in(dir / "krotka.dbf", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 66u);
    bytes[4] = 1;          // one record
    bytes.back() = ' ';    // its deleted mark in place of the end mark
    bytes += 'z';
    std::ofstream(dir / "rowna.dbf", std::ios::binary) << bytes;
}

struct OpenCase {
    const char* name;
    const char* file;
    const char* tag;
    bool ok;
    const char* first;  // NAZWA of the record the area stands on; "" for none
};

class OpenTest : public AccessFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, ExclusiveAndShared) {
    const OpenCase& c = GetParam();
    write_short_tables(dir.path());
    for (const Routine& r : {kOtworz, kSOtworz}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.open(s, folder, c.file, "wer", c.tag), c.ok);
        EXPECT_EQ(s.workspace.used("wer"), c.ok);
        if (c.ok) {
            EXPECT_EQ(current_alias(), "WER");
            EXPECT_EQ(s.workspace.current()->shared(), r.shared);
            if (*c.first) {
                EXPECT_EQ(current_name(), std::string(c.first) + "    ");
            }
            EXPECT_EQ(s.workspace.current()->ord_focus().empty(), !*c.tag);
        }
        s.workspace.close_all();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTest,
    ::testing::Values(OpenCase{"with_extension", "wersja.dbf", "", true, "c"},
                      OpenCase{"without_extension", "wersja", "", true, "c"},
                      OpenCase{"cut_at_first_point", "wersja.dbf.bak", "", true, "c"},
                      OpenCase{"name_in_other_case", "WERSJA", "", true, "c"},
                      OpenCase{"tag_controls_order", "wersja", "nazwa", true, "a"},
                      OpenCase{"missing_table", "brak", "", false, ""},
                      OpenCase{"tag_without_cdx", "inna", "NAZWA", false, ""},
                      OpenCase{"sixty_six_bytes", "krotka", "", false, ""},
                      OpenCase{"sixty_seven_bytes", "rowna", "", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A table that cannot be opened: the caller that asks is told why, as the error to raise, with the
// engine's own description and OS code and the file named as the caller names it.
TEST_F(AccessFixture, WhyAnOpenFailed) {
    write_short_tables(dir.path());
    tk::make_table(dir.path(), "notatki.dbf", tk::schema("NAZWA C 5; OPIS M"), {{"a", "tekst"}});
    std::filesystem::remove(dir / "notatki.fpt");
    tk::make_table(dir.path(), "zepsuta.dbf", tk::schema("NAZWA C 5"), {{"a"}});
    tk::damage_header(dir / "zepsuta.dbf");
    Session other;
    other.files = &files;
    other.workspace.use(dir / "inna.dbf", "inna", qrv::table::OpenMode{.shared = true});
    struct Case {
        const char* file;
        const char* tag;
        const char* description;
        const char* filename;
        int gen_code;
        int os_code;                    // -1: whatever the host left
        const char* unreadable = "";    // a file of the folder the host will not let be looked at or read
    };
    const Case cases[] = {
        {"brak", "", "Open error: table missing", "C:\\brak.dbf", qrv::rt::kGenOpen, ENOENT},
        {"krotka", "", "Open error: file too short for a table", "C:\\krotka.dbf", qrv::rt::kGenOpen, 0},
        {"rowna", "NAZWA", "Open error: index file missing", "C:\\rowna.cdx", qrv::rt::kGenOpen, ENOENT},
        {"inna", "", "Open error: table in use", "C:\\inna.dbf", qrv::rt::kGenOpen, -1},
        {"zepsuta.dbf", "", "Corruption detected: wrong record length", "C:\\zepsuta.dbf", qrv::rt::kGenCorruption, 0},
        {"notatki", "", "Open error: memo file missing", "C:\\notatki.fpt", qrv::rt::kGenOpen, ENOENT},
        // Neither missing nor in use: the host's refusal, with its number.
        {"wersja", "", "Nie można odczytać pliku", "C:\\wersja.dbf", qrv::rt::kGenRead, EIO, "wersja.dbf"},
        {"wersja", "NAZWA", "Nie można odczytać pliku", "C:\\wersja.cdx", qrv::rt::kGenRead, EIO, "wersja.cdx"},
        {"wersja", "", "Open error", "C:\\wersja.dbf", qrv::rt::kGenOpen, EACCES, "-wersja.dbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.unreadable);
        qrv::fs::FaultScope faults;
        if (*c.unreadable == '-')
            qrv::fs::refuse_for_good(qrv::fs::Op::Open, 1, c.os_code);  // looked at, never opened
        else if (*c.unreadable)
            qrv::fs::refuse_reads_of((dir / c.unreadable).string(), c.os_code);
        qrv::rt::RuntimeError why("");
        EXPECT_FALSE(lib::OTWORZ(s, folder, c.file, "t", c.tag, &why));
        EXPECT_EQ(qrv::text::cp852_to_utf8(why.description), c.description);
        EXPECT_EQ(lib::named_for_user(s, why).filename, c.filename);
        EXPECT_EQ(why.genCode, c.gen_code);
        if (c.os_code >= 0) {
            EXPECT_EQ(why.osCode, c.os_code);
        }
        EXPECT_EQ(lib::held_elsewhere(why), std::string(c.file) == "inna");
        EXPECT_EQ(lib::no_table(why), std::string(c.file) == "brak" || std::string(c.file) == "krotka");
        EXPECT_FALSE(s.workspace.used("t"));
    }
    // USEEX names the table as it is given.
    qrv::rt::RuntimeError why("");
    EXPECT_FALSE(lib::USEEX(s, "C:\\INNA.DBF", "t", &why));
    EXPECT_EQ(why.description, "Open error: table in use");
    EXPECT_EQ(why.filename, "C:\\INNA.DBF");
    EXPECT_NE(why.osCode, 0);
    EXPECT_TRUE(lib::held_elsewhere(why));
}

// The alias is already in use: the same table is taken as it is, another table is refused and the
// area holding it is left alone.
struct InUseCase {
    const char* name;
    const Routine* routine;
    const char* file;
    const char* alias;
    const char* tag;
    bool ok;
    const char* current;  // alias current afterwards
};

class InUseTest : public AccessFixture, public ::testing::WithParamInterface<InUseCase> {};

TEST_P(InUseTest, AliasAlreadyOpen) {
    const InUseCase& c = GetParam();
    write_short_tables(dir.path());
    ASSERT_TRUE(lib::OTWORZ(s, folder, "wersja", "wer"));
    s.workspace.current()->go_to(3);
    ASSERT_TRUE(lib::OTWORZ(s, folder, "inna", "inn"));

    EXPECT_EQ(c.routine->open(s, folder, c.file, c.alias, c.tag), c.ok);

    EXPECT_EQ(current_alias(), c.current);
    qrv::table::WorkArea& wer = *s.workspace.area("wer");
    EXPECT_EQ(wer.path().filename(), "wersja.dbf");
    EXPECT_EQ(wer.ord_focus(), "");  // the tag is not set on a table found open
    // OTWORZ takes the table found open to its first record, S_OTWORZ leaves it where it is.
    bool moved = c.ok && c.routine == &kOtworz;
    EXPECT_EQ(wer.recno(), moved ? 1u : 3u);
    EXPECT_EQ(s.workspace.aliases().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InUseTest,
    ::testing::Values(InUseCase{"otworz_same_table", &kOtworz, "wersja", "wer", "", true, "WER"},
                      InUseCase{"otworz_same_table_alias_case", &kOtworz, "wersja.dbf", "WeR", "NAZWA", true, "WER"},
                      InUseCase{"s_otworz_same_table", &kSOtworz, "wersja", "wer", "NAZWA", true, "WER"},
                      InUseCase{"otworz_other_table", &kOtworz, "inna", "wer", "", false, "INN"},
                      InUseCase{"s_otworz_other_table", &kSOtworz, "inna", "wer", "", false, "INN"},
                      InUseCase{"otworz_missing_table", &kOtworz, "brak", "wer", "", false, "INN"},
                      InUseCase{"s_otworz_short_table", &kSOtworz, "krotka", "wer", "", false, "INN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessFixture, ExclusiveAndSharedOpensExcludeEachOtherInOneProcess) {
    ASSERT_TRUE(lib::S_OTWORZ(s, folder, "wersja", "a"));
    EXPECT_TRUE(lib::S_OTWORZ(s, folder, "wersja", "b"));
    EXPECT_FALSE(lib::OTWORZ(s, folder, "wersja", "c"));
    EXPECT_FALSE(s.workspace.used("c"));
    s.workspace.close_all();

    ASSERT_TRUE(lib::OTWORZ(s, folder, "wersja", "a"));
    EXPECT_FALSE(lib::S_OTWORZ(s, folder, "wersja", "b"));
    EXPECT_FALSE(lib::OTWORZ(s, folder, "wersja", "c"));
    EXPECT_FALSE(s.workspace.used("b"));
    EXPECT_EQ(current_alias(), "A");
}

TEST_F(AccessFixture, UnknownTagFailsAfterTheOpen) {
    // Only the open itself is trapped in OTWORZ: the caller's handler gets the tag's error.
    EXPECT_THROW(lib::OTWORZ(s, folder, "wersja", "w", "BRAK"), qrv::rt::RuntimeError);
    // S_OTWORZ turns it into false and keeps the area it had opened.
    EXPECT_FALSE(lib::S_OTWORZ(s, folder, "inna", "i", "NAZWA"));  // no inna.cdx: nothing opened
    EXPECT_FALSE(s.workspace.used("i"));
    s.workspace.close_all();
    EXPECT_FALSE(lib::S_OTWORZ(s, folder, "wersja", "w", "BRAK"));
    EXPECT_TRUE(s.workspace.used("w"));
}

TEST_F(AccessFixture, UseexTakesTheFullName) {
    EXPECT_TRUE(lib::USEEX(s, "C:\\wersja.dbf", "w"));
    EXPECT_EQ(current_alias(), "W");
    EXPECT_FALSE(s.workspace.current()->shared());
    EXPECT_FALSE(lib::USEEX(s, "C:\\wersja.dbf", "w"));  // alias in use
    EXPECT_FALSE(lib::USEEX(s, "C:\\brak.dbf", "b"));
    EXPECT_FALSE(lib::USEEX(s, "Q:\\wersja.dbf", "q"));  // a drive nobody mapped
    EXPECT_EQ(s.workspace.aliases().size(), 1u);
}

// A rebuilt table t (staged as xt) whose swap a stopped run left at each of its steps, and a note
// that cannot be carried out. Every open first completes the swap, so the new records are read
// with their own memo texts; the table stays closed while the swap cannot be completed.
TEST_F(AccessFixture, OpensCompleteAnInterruptedSwap) {
    using Open = std::function<bool(Session&)>;
    const std::pair<const char*, Open> opens[] = {
        {"OTWORZ", [this](Session& ss) { return lib::OTWORZ(ss, folder, "t.dbf", "t"); }},
        {"S_OTWORZ", [this](Session& ss) { return lib::S_OTWORZ(ss, folder, "t", "t"); }},
        {"USEEX", [](Session& ss) { return lib::USEEX(ss, "C:\\T.DBF", "t"); }},
    };
    struct Stage {
        const char* label;
        bool memo_moved, dbf_moved;
        const char* note;
        bool opens;
    };
    const Stage stages[] = {
        {"noted, nothing moved", false, false, "C:\\xt.dbf\n1", true},
        {"memo file moved, table file not", true, false, "C:\\xt.dbf\n1", true},
        {"both moved, note left", true, true, "C:\\xt.dbf\n1", true},
        {"a note without the staged table's name", false, false, "", false},
    };
    const auto d = dir.path();
    const auto schema = tk::schema("NAZWA C 5; OPIS M");
    const std::vector<tk::Row> old_rows{{"stary", "stara notatka"}};
    const std::vector<tk::Row> new_rows{{"nowy1", "pierwsza"}, {"nowy2", std::string(200, 'n')}};
    for (const auto& [name, open] : opens) {
        for (const Stage& st : stages) {
            SCOPED_TRACE(std::string(name) + ": " + st.label);
            tk::make_table(d, "t.dbf", schema, old_rows);
            tk::make_table(d, "xt.dbf", schema, new_rows);
            if (st.memo_moved) std::filesystem::rename(d / "xt.fpt", d / "t.fpt");
            if (st.dbf_moved) std::filesystem::rename(d / "xt.dbf", d / "t.dbf");
            std::ofstream(d / "t.dbf.~sw", std::ios::binary) << st.note;

            ASSERT_EQ(open(s), st.opens);
            s.workspace.close_all();
            EXPECT_EQ(std::filesystem::exists(d / "t.dbf.~sw"), !st.opens);
            if (st.opens) {
                EXPECT_EQ(tk::read_rows(d / "t.dbf"), new_rows);
                EXPECT_FALSE(std::filesystem::exists(d / "xt.dbf"));
                EXPECT_FALSE(std::filesystem::exists(d / "xt.fpt"));
            }
            // Every spelling goes: USEEX names the table "T.DBF".
            const std::set<std::string> gone{"t.dbf", "t.fpt", "t.dbf.~sw", "xt.dbf", "xt.fpt"};
            for (const auto& e : std::filesystem::directory_iterator(d)) {
                std::string lower = e.path().filename().string();
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (gone.count(lower)) std::filesystem::remove(e.path());
            }
        }
    }
}

TEST_F(AccessFixture, ZamknijClosesWithFilterAndOrders) {
    ASSERT_TRUE(lib::OTWORZ(s, folder, "wersja", "wer", "NAZWA"));
    s.workspace.current()->set_filter([](const qrv::table::WorkArea&) { return true; });
    ASSERT_TRUE(lib::OTWORZ(s, folder, "inna", "inn"));
    lib::ZAMKNIJ(s, "");
    lib::ZAMKNIJ(s, "nie");
    EXPECT_EQ(current_alias(), "INN");

    lib::ZAMKNIJ(s, "WER");
    EXPECT_FALSE(s.workspace.used("wer"));
    EXPECT_EQ(s.workspace.current(), nullptr);  // the previous area is not selected again
    // The files are free again: the table and its index open exclusively once more.
    EXPECT_TRUE(lib::OTWORZ(s, folder, "wersja", "wer", "NAZWA"));
}

TEST_F(AccessFixture, CloseallSparesInsAndSem) {
    const char* aliases[] = {"ins", "Sem", "INSX", "in", "se", "NS", "fir", "sem2"};
    for (const char* a : aliases) ASSERT_TRUE(lib::S_OTWORZ(s, folder, "wersja", a)) << a;
    lib::CLOSEALL(s);
    std::vector<std::string> left;
    for (const auto& a : s.workspace.aliases()) left.push_back(qrv::text::upper852(a));
    EXPECT_EQ(left, (std::vector<std::string>{"INS", "SEM"}));
    lib::CLOSEALL(s);  // nothing more to close
    EXPECT_EQ(s.workspace.aliases().size(), 2u);
}

}  // namespace
