#pragma once
// What the sweeps over whole installations share: the roads an office takes from the sample
// folders (`samplekit DIR`), a run of the installer's procedure on them in a process of its own as
// the user starts it, the undisturbed run each sweep compares with, and the points a run takes (an
// even spread by default, every one under QRV_FULL_SWEEP, those on the files QRV_SWEEP_FILES
// names).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/first_install.h"
#include "installer/program_steps.h"
#include "installer/upgrade_install.h"
#include "lib/engine/engine_setup.h"
#include "lib/files/files.h"
#include "lib/registry/xbpreg.h"
#include "lib/screen/alarm_text.h"
#include "lib/screen/scripted_ui.h"
#include "lib/values/keys.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "testkit/company/sandbox.h"
#include "testkit/installation/state.h"
#include "testkit/sample/sample.h"
#include "tests/installer/fake_form.h"
#include "tests/sweep_files.h"

namespace qrv::installer::sweep {

namespace stdfs = std::filesystem;
using namespace qrv::literals;
namespace inst = testkit::installation;

// The installation an office starts from the sample folders (kit, program, database side by side,
// reached as drive Q).
struct Road {
    const char* name;
    std::string db_version, program_version;  // of the sample's database and installed program
    bool first = false;                       // a first installation, not the upgrade
    const char* program = "Q:\\program\\";    // the folders typed into the screen
    const char* database = "";
    // A company whose folder the office put back, after an undisturbed upgrade, from a copy taken
    // before it; "" for none.
    const char* put_back = "";
};

inline const Road kUpgrade{"upgrade", "026.01.040", "26.01.040"};
inline const Road kOldUpgrade{"old_upgrade", "014.01.010", "26.01.010"};
inline const Road kFirstNew{"first_new_database", "026.01.040", "26.01.040", true, "Q:\\nowy\\", "Q:\\nbaza\\"};
inline const Road kFirstExisting{"first_existing_database", "026.01.040", "26.01.040", true, "Q:\\nowy\\",
                                 "Q:\\baza\\"};
// The sample upgraded once, then `firma3` put back from a backup made before that upgrade, copied
// over its folder as a ZIP restore does (what the upgrade added beside its files stays); the run is
// the upgrade again with the same kit.
inline const Road kRestored{"restored_company", "026.01.040", "26.01.040", false, "Q:\\program\\", "", "firma3"};

inline std::string pl(std::string_view s) { return std::string(s); }

// What the user reads at the end (UTF-8): the installation stands only under these.
inline bool success(const Road& road, const std::string& title, const std::string& text) {
    return road.first ? title == "Koniec instalacji" && text == "Instalacja programu zakończyła się powodzeniem."
                      : title == "Powodzenie!" && text == "Instalacja zakończona powodzeniem.";
}

// A path with the names a run draws afresh (its work folders "~qrvNNN", the disk test's scratch
// folder "…~qrvtest-xxxxxxxx", the registry store's work file named after the process that writes
// it, "registry.reg.tmpNNN") written alike, "#", so that the changes of two runs can be compared.
inline std::string drawn_alike(std::string path) {
    auto drawn = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = path.find("~qrv"); at != std::string::npos; at = path.find("~qrv", at + 1)) {
        std::size_t from = at + 4;
        if (path.compare(from, 5, "test-") == 0) from += 5;
        std::size_t to = from;
        while (to < path.size() && (from > at + 4 ? drawn(path[to]) : digit(path[to]))) ++to;
        if (to > from) path.replace(from, to - from, "#");
    }
    if (const std::size_t at = path.find(".reg.tmp"); at != std::string::npos) {
        const std::size_t from = at + 8;
        std::size_t to = from;
        while (to < path.size() && digit(path[to])) ++to;
        if (to > from) path.replace(from, to - from, "#");
    }
    return path;
}

// Whether text matches a pattern in which "*" stands for any text, "#" for a name a run draws
// afresh (letters and digits, or "#" as drawn_alike writes it) and every other character for
// itself; "|" separates alternatives.
inline bool glob_match(std::string_view t, std::string_view p) {
    if (p.empty()) return t.empty();
    if (p.front() == '*')
        for (std::size_t i = 0;; ++i) {
            if (glob_match(t.substr(i), p.substr(1))) return true;
            if (i == t.size()) return false;
        }
    if (p.front() == '#') {
        auto drawn = [](char c) { return c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
        for (std::size_t i = 1; i <= t.size() && drawn(t[i - 1]); ++i)
            if (glob_match(t.substr(i), p.substr(1))) return true;
        return false;
    }
    return !t.empty() && t.front() == p.front() && glob_match(t.substr(1), p.substr(1));
}

inline bool matches(std::string_view text, std::string_view pattern) {
    for (std::size_t at = 0;;) {
        const std::size_t bar = pattern.find('|', at);
        if (glob_match(text, pattern.substr(at, bar == std::string_view::npos ? bar : bar - at))) return true;
        if (bar == std::string_view::npos) return false;
        at = bar + 1;
    }
}

// Answers every question with its first button, which in every question the installer asks is the
// one that goes on, as the office answers them.
class FirstButtonUi : public ui::ScriptedUi {
protected:
    int show_alarm(ui::AlarmCall& call) override {
        if (!ui::is_message(call.kind)) answer(1);
        return ScriptedUi::show_alarm(call);
    }
};

// A value another program of the office keeps in the user's store, which no run writes: a store
// read short and taken for damaged or empty is written anew without it.
inline const char* const kOfficeStoreKey = "HKEY_CURRENT_USER\\Software\\Biuro\\Kadry";
inline const char* const kOfficeStoreValue = "registry [HKEY_CURRENT_USER\\Software\\Biuro\\Kadry] \"Folder\"";

// The sample folders of a road, made once and copied for every run: the kit, the program and the
// database, the registry store holding a value another program of the office keeps, and for a road
// that starts after an upgrade, the desktop and menu folders ("c") and the store that upgrade left.
struct Sample {
    testkit::tables::TempDir dir;
    explicit Sample(const Road& road);
};

inline const Sample& sample_of(const Road& road);

// How a run ended: every message shown, the last one, whether the screen closed.
struct Ending {
    std::vector<std::string> titles, texts;  // UTF-8
    bool koniec = false;
    std::string thrown;  // what escaped the procedure, "" when nothing did

    std::string title() const { return titles.empty() ? "" : titles.back(); }
    // Takes every message the screen showed, in order.
    void read_messages(const ui::ScriptedUi& ui) {
        for (const auto& shown : ui.shown) {
            if (shown.what != "ALARM") continue;
            titles.push_back(text::cp852_to_utf8(shown.title));
            texts.push_back(text::cp852_to_utf8(shown.text));
        }
    }
    std::string text() const { return texts.empty() ? "" : texts.back(); }
    std::string serialized() const {
        std::string out = std::string(koniec ? "1" : "0") + '\x1e' + thrown;
        for (std::size_t i = 0; i < titles.size(); ++i) out += '\x1e' + titles[i] + '\x1d' + texts[i];
        return out;
    }
    static Ending parsed(const std::string& s) {
        Ending e;
        std::vector<std::string> parts;
        std::size_t at = 0;
        for (;;) {
            const std::size_t end = s.find('\x1e', at);
            parts.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        e.koniec = parts[0] == "1";
        if (parts.size() > 1) e.thrown = parts[1];
        for (std::size_t i = 2; i < parts.size(); ++i) {
            const std::size_t cut = parts[i].find('\x1d');
            e.titles.push_back(parts[i].substr(0, cut));
            e.texts.push_back(cut == std::string::npos ? "" : parts[i].substr(cut + 1));
        }
        return e;
    }
};

// Pauses that take twice as long as asked, on the office's clock.
class SlowPauser : public rt::Pauser {
public:
    explicit SlowPauser(rt::ManualClock& clock) : clock_(clock) {}
    void sleep_hundredths(int n) override { clock_.advance(n / 50.0); }

private:
    rt::ManualClock& clock_;
};

// One office: a fresh copy of the road's sample, the desktop and start-menu folders on drive C,
// its own registry store, and a session set up as the installer's start sets it up.
struct Office {
    const Road& road;
    testkit::company::Sandbox box;
    std::unique_ptr<fs::FileSystem> files;
    FakeForm form;
    SlowPauser slow_pauser{box.clock};

    explicit Office(const Road& r) : road(r) {
        for (const char* folder : {"kit", "program", "baza", "c", "registry"})
            if (stdfs::exists(sample_of(road).dir / folder))
                stdfs::copy(sample_of(road).dir / folder, box.dir / folder,
                            stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
        files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'C', box.host().string()}, {'Q', box.dir.path().string()}},
                                                 (box.dir / "kit").string());
        Session& s = box.session;
        s.files = files.get();
        lib::DBESYS(s);
        lib::STARTINIT(s);
        kit_2026_session(box);
        s.lpp_alfabet = lib::build_lpp_alfabet(s.workspace.collation());
        form.area = {600, 240};
        form.program = road.program;
        form.database = road.database;
    }

    // Another day, another hour and a slower machine: what then differs from a run on the usual
    // clock is what any two runs differ in.
    void another_time() {
        box.clock.date = rt::Date::from_ymd(2026, 3, 17);
        box.clock.secs = 9 * 3600 + 1234.5;
        box.session.pauser = &slow_pauser;
    }

    // The installer started on the road's folders: its start deletes the kit's error file, then
    // the screen's button runs the procedure (answered by `ui`, one of the test's own, when given).
    Ending run(FirstButtonUi* given = nullptr) {
        Ending e;
        FirstButtonUi own;
        FirstButtonUi& ui = given ? *given : own;
        try {
            lib::DEL_FILE(box.session, ".\\error.log");
            if (road.first)
                INSTALUJ_PIERWSZA(box.session, ui, form, e.koniec);
            else
                INSTALUJ(box.session, ui, form, e.koniec);
        } catch (const std::exception& x) {
            e.thrown = x.what();
        }
        e.read_messages(ui);
        return e;
    }

    // Everything the installation may have changed: with the store's values, the files beside it
    // (a copy of a store it could not read, set aside).
    inst::State state() const {
        std::vector<inst::Root> roots;
        for (const char* folder : {"kit", "program", "baza", "nowy", "nbaza", "registry"})
            roots.push_back({folder, box.dir / folder});
        roots.push_back({"c", box.host()});
        return inst::capture(roots, box.dir / "registry" / "registry.reg");
    }

    // A path of this office relative to its folder ("baza/str/euro.dbf").
    std::string relative(const std::string& host) const {
        const std::string root = box.dir.path().string() + "/";
        return host.starts_with(root) ? host.substr(root.size()) : host;
    }
};

// The version a company's record holds ("026.01.070").
inline std::string company_version(const Office& o, int nr) {
    return testkit::company::snapshot(o.box.dir / ("baza/firma" + std::to_string(nr)) / "wersja.dbf")
        .records.at(0)
        .values.at(0)
        .str();
}

// Runs `body` in a forked child, which ends without running any destructor of the parent's
// objects; what it returns, or a note of how it died.
inline std::string in_child(const std::function<std::string()>& body) {
    testkit::tables::TempDir out;
    const stdfs::path file = out / "result";
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string r;
        try {
            r = body();
        } catch (const std::exception& e) {
            r = std::string("\x15" "thrown: ") + e.what();
        }
        std::ofstream(file, std::ios::binary) << r;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(file, std::ios::binary);
    std::string r((std::istreambuf_iterator<char>(in)), {});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !stdfs::exists(file))
        return "\x15" "died: status " + std::to_string(status);
    return r;
}

// Whether a sweep takes every point (QRV_FULL_SWEEP), or every one on the files QRV_SWEEP_FILES
// names, rather than its spread.
inline bool whole_sweep() { return std::getenv("QRV_FULL_SWEEP") != nullptr || sweep_files::targeted(); }

// The full sweep and a targeted one run this many points side by side; the default one, which the
// test runner already runs beside other tests, one at a time.
inline int jobs() { return whole_sweep() ? 3 : 1; }

// Runs work(p) for every point in forked children, at most `jobs` at a time (the machine is
// shared), and hands each one's result to `done` as it comes in (a long sweep shows its findings as
// it goes).
inline void in_children(const std::vector<long>& points, int jobs, const std::function<std::string(long)>& work,
                        const std::function<void(long point, const std::string& result)>& done) {
    testkit::tables::TempDir out;
    std::map<pid_t, std::size_t> running;
    auto reap = [&] {
        int status = 0;
        const pid_t pid = ::wait(&status);
        if (pid <= 0) return;
        const std::size_t i = running.at(pid);
        running.erase(pid);
        const stdfs::path file = out / std::to_string(i);
        std::ifstream in(file, std::ios::binary);
        std::string result((std::istreambuf_iterator<char>(in)), {});
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result = "point " + std::to_string(points[i]) + ": its worker died: status " + std::to_string(status) + "\n";
        done(points[i], result);
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        while (static_cast<int>(running.size()) >= jobs) reap();
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::string r;
            try {
                r = work(points[i]);
            } catch (const std::exception& e) {
                r = "point " + std::to_string(points[i]) + ": its worker failed: " + e.what() + "\n";
            }
            std::ofstream(out / std::to_string(i), std::ios::binary) << r;
            ::_exit(0);
        }
        running[pid] = i;
    }
    while (!running.empty()) reap();
}

// Sweeps the points, at_once of them side by side, printing every one that went wrong as it comes
// in; how many did.
inline std::size_t sweep(const std::vector<long>& points, const std::function<std::string(long)>& work,
                         int at_once = jobs()) {
    std::size_t failed = 0;
    in_children(points, at_once, work, [&](long, const std::string& r) {
        if (r.empty()) return;
        ++failed;
        std::printf("%s", r.c_str());
        std::fflush(stdout);
    });
    return failed;
}

// Every point under QRV_FULL_SWEEP; else an even spread of `count` of them, the first and the
// last among them.
inline std::vector<long> spread(long points, std::size_t count);

// The points (counted from 1) a sweep takes of those listed, each "<kind> <path>": every one on a
// file QRV_SWEEP_FILES names when it names any, else the spread.
inline std::vector<long> chosen(const std::vector<std::string>& listed, std::size_t count) {
    if (sweep_files::targeted()) return sweep_files::on_named_files(listed);
    return spread(static_cast<long>(listed.size()), count);
}

inline std::vector<long> spread(long points, std::size_t count) {
    std::vector<long> out;
    if (std::getenv("QRV_FULL_SWEEP") != nullptr || points <= static_cast<long>(count)) {
        for (long n = 1; n <= points; ++n) out.push_back(n);
        return out;
    }
    for (std::size_t k = 0; k < count; ++k)
        out.push_back(1 + static_cast<long>(k * static_cast<std::size_t>(points - 1) / (count - 1)));
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}


// The undisturbed run: every change it makes, in order, and what it leaves, without what any two
// runs leave differently.
struct Reference {
    std::vector<std::string> changes;   // "<kind> <path relative to the office>"
    std::vector<std::string> accesses;  // the same of every access: open, list, look, lock, record lock
    std::vector<std::string> reads;     // the same of every read through an open (its reader's label)
    long mutations = 0;                 // the changes that are mutations (a kill sweep's points)
    inst::Volatile times;
    inst::State done;
    Ending ending;
};

inline Reference undisturbed(const Road& road, bool another_time) {
    Reference ref;
    Office o(road);
    if (another_time) o.another_time();
    const std::string out = in_child([&] {
        std::string changes, accesses, reads;
        long mutations = 0;
        fs::reset_faults();
        auto lister = [&](std::string& list) {
            return [&o, into = &list](fs::Op, const char* label, const std::string& host) {
                *into += std::string(label) + " " + drawn_alike(o.relative(host)) + "\n";
            };
        };
        fs::set_change_hook(lister(changes));
        fs::set_access_hook(lister(accesses));
        fs::set_read_hook(lister(reads));
        fs::set_mutation_hook([&](const char*, const std::string&) { ++mutations; });
        const Ending e = o.run();
        fs::reset_faults();
        return e.serialized() + '\x1c' + std::to_string(mutations) + '\x1c' + changes + '\x1c' + accesses + '\x1c' +
               reads;
    });
    const std::size_t cut = out.find('\x1c');
    const std::size_t list = cut == std::string::npos ? cut : out.find('\x1c', cut + 1);
    const std::size_t second = list == std::string::npos ? list : out.find('\x1c', list + 1);
    const std::size_t third = second == std::string::npos ? second : out.find('\x1c', second + 1);
    EXPECT_NE(third, std::string::npos) << out;
    if (third == std::string::npos) return ref;
    ref.ending = Ending::parsed(out.substr(0, cut));
    ref.mutations = std::stol(out.substr(cut + 1, list - cut - 1));
    auto lines = [&](std::size_t from, std::size_t to, std::vector<std::string>& into) {
        for (std::size_t at = from; at < to;) {
            const std::size_t end = out.find('\n', at);
            into.push_back(out.substr(at, end - at));
            at = end + 1;
        }
    };
    lines(list + 1, second, ref.changes);
    lines(second + 1, third, ref.accesses);
    lines(third + 1, out.size(), ref.reads);
    ref.done = o.state();
    return ref;
}

inline std::string described(const inst::Volatile& v) {
    std::string out;
    for (const auto& f : v.fields) out += f.table + " " + f.field + "\n";
    for (const auto& i : v.items) out += i + "\n";
    return out;
}

// What two undisturbed runs differ in: the update's stamp in the shared data, the duration the
// upgrade measures (after a full re-index under class 5), the installation's date in the registry.
inline std::string times_of(const Road& road) {
    const std::string stamp = road.first ? "" : "baza/public/pub_dat.dbf NV_D_CHECK\nbaza/public/pub_dat.dbf NV_T_CHECK\n";
    const std::string duration = road.first ? "" : &road == &kOldUpgrade ? "baza/str/nazwy.dbf K5\n" : "baza/str/nazwy.dbf K2\n";
    return stamp + duration +
           "registry [HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QRV2026] "
           "\"InstallDate\"\n"
           "registry [HKEY_CURRENT_USER\\Software\\Varnisko\\Qrv\\2026] \"Data_instalacji\"\n";
}

inline const Reference& reference(const Road& road) {
    static std::map<std::string, Reference> made;
    auto it = made.find(road.name);
    if (it != made.end()) return it->second;
    Reference ref = undisturbed(road, false);
    EXPECT_TRUE(success(road, ref.ending.title(), ref.ending.text()))
        << road.name << ": " << ref.ending.title() << ": " << ref.ending.text() << ref.ending.thrown;
    // What two runs leave differently is found by a second run on another day, at another hour, on
    // a slower machine: the times the installation stamps and the duration it measures, nothing
    // else (the ZIP copy is compared by its entries, not their times).
    const Reference other = undisturbed(road, true);
    EXPECT_EQ(other.changes, ref.changes) << road.name << ": two undisturbed runs change other files";
    EXPECT_EQ(other.accesses, ref.accesses) << road.name << ": two undisturbed runs read other files";
    EXPECT_EQ(other.reads, ref.reads) << road.name << ": two undisturbed runs read otherwise";
    ref.times = inst::volatile_between(ref.done, other.done);
    EXPECT_EQ(described(ref.times), times_of(road)) << road.name;
    // The estimate's durations are times too, and a run after one that did the database work
    // measures a run without it, which goes under another class than an undisturbed run's.
    for (const char* k : {"K1", "K2", "K3", "K4", "K5"}) {
        const inst::VolatileField f{"baza/str/nazwy.dbf", k};
        if (std::find(ref.times.fields.begin(), ref.times.fields.end(), f) == ref.times.fields.end())
            ref.times.fields.push_back(f);
    }
    ref.done = inst::without(std::move(ref.done), ref.times);
    EXPECT_TRUE(ref.done.contains(kOfficeStoreValue)) << road.name << ": the office's own value in the store";
    return made.emplace(road.name, std::move(ref)).first->second;
}

inline std::string file_text(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return text::cp1250_to_utf8(std::string((std::istreambuf_iterator<char>(in)), {}));
}

// What one run left, as the point's worker reads it back.
struct RunOutcome {
    Ending ending;
    std::string refused_op, refused_file;  // the faulted run's refused operation, "" when never met
    std::string written;                   // the report and the error file, as the user reads them
    std::vector<std::string> differences;  // from the undisturbed run
};

inline std::string serialized(const RunOutcome& r) {
    std::string out = r.ending.serialized() + '\x1c' + r.refused_op + '\x1c' + r.refused_file + '\x1c' + r.written + '\x1c';
    for (const auto& d : r.differences) out += d + "\n";
    return out;
}

inline RunOutcome parsed(const std::string& s) {
    RunOutcome r;
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = s.find('\x1c', at);
        if (end == std::string::npos) {
            r.ending.thrown = s;
            return r;
        }
        parts.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    r.ending = Ending::parsed(parts[0]);
    r.refused_op = parts[1];
    r.refused_file = parts[2];
    r.written = parts[3];
    while (at < s.size()) {
        const std::size_t end = s.find('\n', at);
        r.differences.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return r;
}

inline std::string quoted(const Ending& e) {
    if (!e.thrown.empty()) return "thrown: " + e.thrown;
    return "\"" + e.title() + ": " + e.text() + "\"" + (e.koniec ? " (screen closed)" : " (screen open)");
}

inline std::string listed(const std::vector<std::string>& lines, std::size_t most = 12) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < most; ++i) out += "      " + lines[i] + "\n";
    if (lines.size() > most) out += "      … and " + std::to_string(lines.size() - most) + " more\n";
    return out;
}

// What a run left, read back in the process that ran it: the report and the error file as the
// user reads them, and the differences from the undisturbed run but those `excused`.
inline std::string written_by(const Office& o) {
    std::string out;
    const std::string db = std::string(o.road.database).find("nbaza") != std::string::npos ? "nbaza" : "baza";
    for (const stdfs::path& p : {o.box.dir / db / "public" / "ins_raport.txt", o.box.dir / "kit" / "error.log"})
        if (stdfs::exists(p)) out += file_text(p) + "\n";
    return out;
}

inline std::vector<std::string> differences_of(const Office& o, const Reference& ref,
                                               const std::function<bool(const std::string&)>& excused = nullptr) {
    return inst::differences(inst::without(o.state(), ref.times), ref.done, excused);
}

inline Sample::Sample(const Road& road) {
    if (!*road.put_back) {
        testkit::sample::make_sample(dir.path(), {.db_version = road.db_version,
                                                  .program_version = road.program_version,
                                                  .kit_templates = kit_templates()});
        reg::Registry store(dir / "registry" / "registry.reg");
        XbpReg key(rt::Value(std::string(kOfficeStoreKey)), rt::Value(true), {}, &store);
        EXPECT_TRUE(key.SetValue("Folder", rt::Value("Q:\\kadry\\"))) << "the office's value in the store";
        return;
    }
    // The backup is the sample's company folder as it stood before the upgrade.
    const Road& before = kUpgrade;
    Office o(before);
    const std::string ended = in_child([&] {
        fs::reset_faults();
        const Ending e = o.run();
        return success(before, e.title(), e.text()) ? std::string() : quoted(e);
    });
    EXPECT_EQ(ended, "") << "the upgrade before the company was put back";
    for (const char* folder : {"kit", "program", "baza", "c", "registry"})
        if (stdfs::exists(o.box.dir / folder)) stdfs::copy(o.box.dir / folder, dir / folder, stdfs::copy_options::recursive);
    stdfs::copy(sample_of(before).dir / "baza" / road.put_back, dir / "baza" / road.put_back,
                stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
}

inline const Sample& sample_of(const Road& road) {
    static std::map<std::string, std::unique_ptr<Sample>> made;
    auto& s = made[road.name];
    if (!s) s = std::make_unique<Sample>(road);
    return *s;
}

// The installer started on the office in a process of its own; with `code`, the host refuses once
// the first access of kind `op` (a look; an open: its first read) to `file` (a path relative to the
// office), and the run's refusal is told back. What the run left is compared with the road's
// undisturbed run, but what `excused` passes over.
inline RunOutcome run_refusing_once(Office& o, fs::Op op, const std::string& file, int code,
                                    const std::function<bool(const std::string&)>& excused = nullptr) {
    const Reference& ref = reference(o.road);
    return parsed(in_child([&] {
        RunOutcome r;
        fs::reset_faults();
        if (code != 0)
            fs::set_access_hook([&, armed = false](fs::Op seen, const char*, const std::string& host) mutable {
                if (armed || seen != op || o.relative(host) != file) return;
                armed = true;
                fs::refuse_once(op, 1, code);
            });
        r.ending = o.run();
        if (const auto refused = fs::refused_for_good()) {
            r.refused_op = refused->label;
            r.refused_file = o.relative(refused->host);
        }
        fs::reset_faults();
        r.written = written_by(o);
        r.differences = differences_of(o, ref, excused);
        return serialized(r);
    }));
}

}  // namespace qrv::installer::sweep
