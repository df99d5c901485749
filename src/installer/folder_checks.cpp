#include "installer/folder_checks.h"

#include <string>
#include <vector>

#include "installer/unique_name.h"
#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "platform/fs/folder_owner.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(text::upper852(static_cast<unsigned char>(c)));
    return out;
}

// TIME(): the time of day as hh:mm:ss.
std::string time_text(Session& s) {
    long t = static_cast<long>(s.clock->seconds());
    return rt::STRZERO(static_cast<double>(t / 3600 % 24), 2) + ":" + rt::STRZERO(static_cast<double>(t / 60 % 60), 2) +
           ":" + rt::STRZERO(static_cast<double>(t % 60), 2);
}

// A name for the scratch folder that nothing in the tested folder has yet.
std::string fresh_scratch_name(Session& s, std::string_view folder, std::string_view sub) {
    for (;;) {
        std::string name = std::string(sub) + std::string(kScratchMark) + random_letters(8);
        if (!s.files->exists(std::string(folder) + name)) return name;
    }
}

// Every file of a scratch folder, the four tables by name, then the folder itself with whatever
// else a step left in it (the work folder of a field addition).
void clear_scratch(Session& s, const std::string& scratch) {
    lib::DEL_KAT(s, scratch);
    for (const char* f : {"test.dbf", "test.ntx", "test0.dbf", "test0.ntx"}) lib::DEL_FILE(s, scratch + "\\" + f);
    lib::drop_work_folder(s, scratch);
}

// The scratch folders that stopped tests left in folder, unless their owners still run; the first
// refusal of the host that left one untold (lib::drop_dead_own_named).
std::optional<rt::RuntimeError> drop_stopped_tests(Session& s, const std::string& folder, std::string_view sub) {
    const std::string prefix = std::string(sub) + std::string(kScratchMark);
    return lib::drop_dead_own_named(s, folder, prefix + "*", [&](std::string_view name) {
        return name.size() == prefix.size() + 8;
    });
}

// The entries of a folder, hidden and system ones too; raises refused_read when the host will not
// let it be listed.
std::vector<std::string> entries(Session& s, const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : lib::listing(s, folder + "*.*", "DHS"))
        if (e.name != "." && e.name != "..") out.push_back(e.name);
    return out;
}


}  // namespace

std::optional<Refusal> folder_refusal(std::string_view folder, std::string_view kind) {
    const bool program = kind == "P";
    const std::string title = program ? "Katalog Programu" : "Katalog Bazy";
    const std::string subject =
        program ? "Katalog do instalacji Programu" : std::string("Katalog do instalacji Bazy danych");
    if (folder.size() <= 3) return Refusal{title, subject + std::string(" nie może być;głównym katalogiem dysku!"_pl)};
    if (folder.substr(0, 2) == "\\\\") {
        std::string_view rest = folder.substr(2);
        if (!rest.empty() && rest.front() == '\\') return Refusal{title, subject + std::string(". Błędna nazwa!!!"_pl)};
        std::size_t slashes = 0;
        for (char c : rest) slashes += c == '\\';
        if (slashes < 3) return Refusal{title, subject + std::string(". Błędna nazwa!!!"_pl)};
        return std::nullopt;
    }
    if (folder.substr(1, 2) != ":\\") return Refusal{title, subject + std::string(". Błędna nazwa katalogu!!!"_pl)};
    if (upper(folder).find("WINDOWS") != std::string::npos)
        return Refusal{title, subject + std::string(" nie powinien zawierać słowa \"WINDOWS\"!"_pl)};
    return std::nullopt;
}

bool ANALIZA_KAT(Session&, ui::Ui& ui, std::string_view folder, std::string_view kind) {
    auto refusal = folder_refusal(folder, kind);
    if (!refusal) return true;
    ui.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::MessageAlert, refusal->title, refusal->text);
    return false;
}

int TEST_QRV(Session& s, std::string_view folder_in, std::string_view sub) {
    const std::string folder(folder_in);
    int step = 0;
    bool ok = true;
    std::string scratch;
    try {
        step = 1;
        // Leftovers of tests that stopped, and the work folders of runs that stopped, unless their
        // owners still run. What cannot be told stays: the test works in a folder of its own.
        drop_stopped_tests(s, folder, sub);
        lib::drop_dead_work_folders(s, folder);
        scratch = folder + fresh_scratch_name(s, folder, sub);
        const std::string dir = scratch + "\\";
        auto file = [&](const char* name) { return lib::host_file(s, dir + name, "TEST_QRV"); };

        step = 2;
        lib::MKDIR(s, scratch);
        // Should the run stop before it clears the folder, the next test (of any workstation)
        // clears it; none clears it while this run still works in it.
        lib::mark_work_folder(s, scratch);

        step = 3;
        table::Structure fields;
        for (const char* name : {"A", "B", "C", "D", "E", "F"}) fields.push_back({name, 'C', 10, 0});
        table::Workspace::create_table(file("test.dbf"), fields);

        step = 4;
        auto& test = s.workspace.use(file("test.dbf"), "test", table::OpenMode{});

        step = 5;
        for (int n = 1; n <= 5; ++n) {
            test.append_blank();
            test.put("A", rt::STRZERO(n, 10));
            test.put("B", time_text(s));
        }

        step = 6;
        test.export_to(file("test0.dbf"), {"B"});

        step = 7;
        test.ord_create(file("test.ntx"), "ntx", "b");

        step = 8;
        auto& test0 = s.workspace.use(file("test0.dbf"), "test0", table::OpenMode{});

        step = 9;
        test0.set_relation("test", "test0->b");
        test0.go_top();

        step = 10;
        test0.ord_create(file("test0.ntx"), "ntx", "test->a");
        test0.go_top();
        s.workspace.select("test");
        test.go_top();
        while (!test.eof()) {
            if (test.recno() % 2 == 0) test.delete_record();
            test.put("A", time_text(s));
            test.skip();
        }
        s.workspace.select("test0");

        step = 11;
        test0.reindex();

        step = 12;
        test0.pack();

        step = 13;
        test0.zap();

        step = 14;
        test0.commit();
        test.commit();

        step = 15;
        test0.clear_relation();

        step = 16;
        s.workspace.close("test0");

        step = 17;
        s.workspace.select("test");
        s.workspace.close("test");

        step = 18;
        lib::DODAJ_POLA(s, dir, "test.dbf", {{"PTU1", 'C', 2, 0}, {"PTU2", 'C', 3, 0}, {"PTU3", 'C', 4, 0}});

        step = 19;
        clear_scratch(s, scratch);
        // A scratch folder that stays would stand in the installation's way (a program folder must
        // be empty): the test fails at its clearing, and the next test clears it.
        if (s.files->exists(scratch)) throw rt::RuntimeError("Delete error", rt::kGenWrite, scratch, "TEST_QRV");
    } catch (const rt::RuntimeError&) {
        ok = false;
    }
    // After a failure the tables' own closes may fail again: the test has failed already.
    for (const char* alias : {"test0", "test"}) {
        try {
            if (s.workspace.used(alias)) s.workspace.close(alias);
        } catch (const rt::RuntimeError&) {
        }
    }
    // A failed test leaves its folder as it was, for the next test to clear.
    if (!ok && !scratch.empty()) lib::let_go_of_work_folder(s, scratch);
    return ok ? 0 : step;
}

void clear_stopped_work(Session& s, std::string_view folder_in) {
    const std::string folder(folder_in);
    if (auto untold = drop_stopped_tests(s, folder, "Test")) throw *untold;
    if (auto untold = lib::drop_dead_work_folders(s, folder)) throw *untold;
    // A first installation's database run works in a "temp\" that bears the run's mark, which a
    // killed run leaves behind. Only while it is all the folder holds (besides the mark of the
    // installation that made it): a program's "temp\" stays.
    std::vector<std::string> held = entries(s, folder);
    std::erase(held, std::string(io::kOwnerFile));
    if (held == std::vector<std::string>{"temp"}) lib::drop_if_dead(s, folder + "temp");
}

std::string clear_stopped_runs(Session& s, std::string_view folder, std::string_view cleared_run) {
    clear_stopped_work(s, folder);
    return lib::drop_dead_filling(s, folder, cleared_run).value_or("");
}

bool SA_BLEDY(Session& s, ui::Ui& ui, std::string_view folder, std::string_view kind) {
    const bool local = kind == "P";
    auto wait = ui.ALARM_WAIT(ui::AlarmWhere::app(), std::string(local ? "Test dysków lokalnych"_pl : "Test dysków sieciowych"_pl),
                              std::string(local ? "Trwa testowanie dostepu do lokalnych dysków twardych..."_pl
                                                : "Trwa testowanie dostepu do dysków twardych serwera..."_pl));
    int step = TEST_QRV(s, folder, "Test");
    wait.reset();
    if (step <= 0) return false;
    const std::string where = kind == "B" ? "sieciowym" : "lokalnym";
    ui.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::MessageAlert, std::string("Błąd nr ("_pl) + std::to_string(step) + ")",
             "Na dysku " + where +
                 std::string(" nie można przeprowadzić wszystkich operacji;prawdopodobnie są blokowane przez "
                             "program antywirusowy, lub;użytkownik ma zbyt ograniczone uprawnienia!"_pl));
    return true;
}

}  // namespace qrv::installer
