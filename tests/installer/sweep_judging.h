#pragma once
// How the sweeps over whole installations judge a run whose host refused it an operation: the one
// list of failures the installation passes over on purpose, the names a message may give the
// refused file by, and what a run and its retry must end with. A run with a refusal must either
// say that it failed, naming the file and the host's error code (osCode) in its message or its
// report, or leave what an undisturbed run leaves; and the installer started again with the fault
// gone must end with success, exactly where an undisturbed run ends.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {

// Failures the installation passes over on purpose, where nothing the books hold is lost or wrong.
// A refusal of such an operation may end the run with success or with the message given (without
// naming the file or the host's code; any other failure still names them) and leave the items
// named here unlike an undisturbed run's, after the run and after the retry; the retry must still
// end with success. Patterns as `matches` takes them: "*" any text, "#" a name a run draws afresh,
// "|" between alternatives. An entry for what another process holding a lock or a file makes the run
// do (`held`) is for a lock the host refuses as one held (EACCES, EAGAIN), or a deletion it refuses
// for a file held (ETXTBSY, EBUSY), and no other refusal: one that fails otherwise is a failure like
// any other.
struct PassedOver {
    const char* op;       // the operation's kind as the fault seam names it
    const char* file;     // its path relative to the office's folder
    const char* ended;    // the last message ("title: text") a run may end with but success
    const char* differs;  // the items that may then differ from an undisturbed run's
    const char* reason;
    bool held = false;  // only a lock, record lock or deletion refused as held by another (held_by_another)
};

inline const std::vector<PassedOver>& passed_over() {
    static const std::vector<PassedOver> list = {
        {"mkdir", "c/Menu/Varnisko|c/Menu/Varnisko/Qrv-2026", "", "c/Menu/Varnisko/*",
         "the start-menu folder that cannot be made: its shortcut is skipped, as the installation means "
         "it to be, and the books are whole without it; the next run makes it again"},
        {"look|list|open|lock", "c/Pulpit/Qrv 2026.lnk|c/Menu/Varnisko|c/Menu/Varnisko/Qrv-2026*", "",
         "c/Pulpit/Qrv 2026.lnk|c/Menu/Varnisko/*",
         "a shortcut, or its start-menu folder, that the host will not let be looked at or read: a "
         "start-menu folder not known to be there skips its shortcut, as one that cannot be made does; "
         "the installation checks no shortcut it makes, and the books are whole without it"},
        {"*", "program/Test~qrvtest-#*|nowy/Test~qrvtest-#*|baza/Test~qrvtest-#*|nbaza/Test~qrvtest-#*",
         "Błąd nr (*): Na dysku lokalnym nie można przeprowadzić wszystkich operacji;*|"
         "Błąd nr (*): Na dysku sieciowym nie można przeprowadzić wszystkich operacji;*",
         "program/Test~qrvtest-#/*|nowy/Test~qrvtest-#/*|baza/Test~qrvtest-#/*|nbaza/Test~qrvtest-#/*",
         "the disk access test in its scratch folder: it names the step the host refused and nothing "
         "else, on purpose, before the installation changes anything there; a failed test leaves "
         "its scratch folder to the next test"},
        {"*", "baza/install/*|nbaza/install/*",
         "Błąd instalacji: Instalacja nie została zakończona poprawnie.;Nie udało się zapisać kopii instalacji;*|"
         "Koniec instalacji: Program został zainstalowany, ale nie udało się zapisać;kopii instalacji*",
         "baza/install/*|nbaza/install/*",
         "the ZIP copy of the kit that cannot be written: the installation passes every failure of it "
         "over; it is no part of the books, and the next upgrade with this kit makes it again"},
        {"list|look|open|read", "kit|kit/*",
         "Błąd instalacji: Instalacja nie została zakończona poprawnie.;Nie udało się zapisać kopii instalacji;*|"
         "Koniec instalacji: Program został zainstalowany, ale nie udało się zapisać;kopii instalacji*",
         "baza/install/*|nbaza/install/*",
         "a folder of the kit that the host will not let be listed, or a file of it that it will not let "
         "be looked at, opened or read whole, as the ZIP copy is made or the copy in place compared with "
         "the kit: the copy is not made, told as every failure of it is (any other work it stops is "
         "named)"},
        {"erase", "program/qrv.ksef.exe",
         "Błąd: Aktualnie zainstalowany program Qrv pobiera lub wysyła;faktury do/z KSeF.*", "",
         "the e-invoice sender whose file a running program or an open holds is taken for one at work, as "
         "the upgrade means it to be, and the upgrade stops before it changes anything",
         true},
        {"look", "program/qrv.ksef.exe", "", "program/~qrv#/|program/~qrv#/*",
         "the place of the e-invoice sender set aside during the update, which the host will not let be "
         "looked at as the update ends: the copy stays aside in the run's work folder, marked by a run "
         "that has ended, and the next run puts it back only where the program has no sender"},
        {"record lock|append|write|flush", "baza/str/nazwy.dbf", "", "baza/str/nazwy.dbf|baza/str/nazwy.dbf #*",
         "the duration estimate's row and the measured duration: every failure on their way is passed "
         "over on purpose; they are no part of the books"},
        {"lock", "baza/str/nazwy.dbf",
         "*: W programie QRV pracują inni użytkownicy.;Kontynuacja instalacji jest niemożliwa!", "",
         "the database's semaphore table that another workstation holds (before the duration estimate's "
         "entry, which passes over the other refusals of this table): the run stops, telling that "
         "others are at work, before it changes anything, as it means to",
         true},
        {"look|open|read", "baza/str/nazwy.dbf|baza/str/nazwy.dbf.~sw|kit/str/speed.dbf", "", "baza/str/nazwy.dbf|baza/str/nazwy.dbf #*",
         "the duration estimate's tables (the database's durations, the kit's classes) that cannot be "
         "looked at or read (a read refused or cut short): every failure on the way to the "
         "estimate lets the upgrade go on "
         "without it, and one while storing loses the measurement, on purpose (a run whose estimate "
         "returned early names its row after the program's workstation setting); they are no part of "
         "the books"},
        {"look|open", "registry/registry.reg", "", "baza/str/nazwy.dbf|baza/str/nazwy.dbf #*",
         "the registry store read for the computer's name before the run names the store it cannot "
         "read at its registry entries: the name falls back as for a name not there, and the "
         "duration estimate keeps its row under that name; the estimate is no part of the books"},
        {"record lock", "baza/public/pub_dat.dbf", "", "baza/public/pub_dat.dbf #1",
         "the update's stamp in the shared data whose record another workstation keeps locked: passed "
         "over on purpose; the next upgrade stamps it",
         true},
        {"lock", "baza/public/pub_dat.dbf", "", "baza/public/pub_dat.dbf #1",
         "the shared data table another workstation holds: a table that cannot be opened shared is "
         "not stamped, as the update means it to; the stamp is no part of the books, and the next "
         "upgrade stamps it",
         true},
        {"record lock", "baza/str/wzorce.dbf", "", "baza/str/wzorce.dbf #*",
         "a row of the print-template list naming a template a program-folder step replaced, whose "
         "lock another workstation holds: it stays unmarked, as the update means it to; the "
         "list is no part of the books, and the template itself is replaced",
         true},
        {"lock|record lock", "baza/wersja.dbf|nbaza/wersja.dbf", "",
         "baza/wersja.dbf #1|nbaza/wersja.dbf #1|program/aktualizacja_w_toku.txt|nowy/aktualizacja_w_toku.txt",
         "the program version the database records, whose table or record another workstation holds: "
         "a version record that cannot be opened shared, or locked, is passed over, the update's note "
         "staying, so that the next run records it",
         true},
        {"rmdir", "*.~ix|*/~qrv#", "", "*.~ix/|*/~qrv#/",
         "a work folder of the run's own (an index's staging folder, a work folder), emptied, that the "
         "host will not let go: nothing of the books is in it; the next run that needs it clears it"},
        {"erase", "*/~qrv#/*", "", "*/~qrv#/*",
         "a file in a work folder of the run's own (its mark, a work copy, the note and the copy of a file "
         "set aside) that the host will not let go: the folder stays, marked by a run that has ended; the "
         "next run clears it, and keeps a copy set aside that cannot go back rather than lose it"},
        {"erase", "baza/firma#/z*.dbf|baza/firma#/z*.fpt|baza/firma#/x*.dbf|baza/firma#/x*.fpt|baza/firma#/bak/*|"
                  "baza/firma#/ksef/*|baza/firma#/*.0#",
         "",
         "baza/firma#/z*|baza/firma#/x*|baza/firma#/bak/*|baza/firma#/ksef/*|baza/firma#/*.0#",
         "a deletion a company's upgrade makes of its own work copies and scratch files, of the note a "
         "step leaves for a stopped run, and of the files of the e-invoice work folders: a failed "
         "deletion passes silently, on purpose; the company's tables are whole"},
        {"list", "baza/firma#/ksef/*", "", "baza/firma#/ksef/*",
         "the listing of an e-invoice work folder the upgrade empties: its files are no part of the "
         "books, and their deletion passes every failure over, as above"},
        {"list", "*/~qrv#", "", "*/~qrv#/|*/~qrv#/*",
         "the listing of a work folder of the run's own as it is cleared: the folder stays, marked by "
         "a run that has ended, with what it holds; the next run that needs it clears it, putting back "
         "first what was set aside"},
        {"mkdir", "baza/firma#/bak|baza/firma#/bak/k", "", "baza/firma#/bak/|baza/firma#/bak/k/",
         "the company's scratch folder that cannot be made: the upgrade passes a failed folder creation "
         "over; a step that needs it fails with the file it could not write"},
        {"erase", "program/logs/*.txt|nowy/logs/*.txt|baza/logs/*.txt", "",
         "program/logs/*.txt|nowy/logs/*.txt|baza/logs/*.txt",
         "a log a program-folder step empties that cannot be deleted: the step passes deletions over"},
    };
    return list;
}

// A lock the host refuses as it refuses one another process holds; a deletion it refuses as it
// refuses one of a file a running program or an open holds.
inline bool held_by_another(const std::string& op, int code) {
    return ((op == "lock" || op == "record lock") && (code == EACCES || code == EAGAIN)) ||
           (op == "erase" && (code == ETXTBSY || code == EBUSY));
}

// What passes over the refusal (with the host's `code`) of this operation on this file (relative
// to the office, drawn names written alike): every entry that does, taken together; none when
// nothing does.
inline const PassedOver* passed_over(const std::string& op, const std::string& file, int code) {
    std::vector<const PassedOver*> found;
    for (const auto& p : passed_over())
        if (matches(op, p.op) && matches(file, p.file) && (!p.held || held_by_another(op, code))) found.push_back(&p);
    if (found.size() <= 1) return found.empty() ? nullptr : found.front();
    // Several entries pass the refusal over (a kit file that both the duration estimate and the ZIP
    // copy read): the run may end as any of them lets it, and leave what any of them lets differ.
    static std::deque<std::string> texts;
    static std::deque<PassedOver> joined;
    auto join = [&](const char* PassedOver::*field) {
        std::string out;
        for (const PassedOver* p : found)
            if (*(p->*field)) out += (out.empty() ? "" : "|") + std::string(p->*field);
        return texts.emplace_back(std::move(out)).c_str();
    };
    return &joined.emplace_back(PassedOver{found.front()->op, found.front()->file, join(&PassedOver::ended),
                                           join(&PassedOver::differs), "several entries together", false});
}

inline bool ended_as(const Ending& e, const PassedOver* excuse) {
    return excuse && *excuse->ended && matches(e.title() + ": " + e.text(), excuse->ended);
}

inline std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file of the refused operation, in the forms a message may name it by: its own name, the
// name of the file a work file stands for (a copy's ".~qrv", a swap's note ".~sw", a staged table
// "~"), the table its memo or index file belongs to, and, for what lies in a work folder of the
// run's own whose name nobody knows, the folder that work folder was made in.
inline std::vector<std::string> names_of(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> out = {name};
    // The run is started in the kit's folder, which it names ".\".
    if (path == "kit") out.push_back(".\\");
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view suffix : {".~qrv", ".new", ".~sw", "~old", "~", ".pack"})
            if (out.back().size() > suffix.size() && out.back().ends_with(suffix)) {
                out.push_back(out.back().substr(0, out.back().size() - suffix.size()));
                cut = true;
            }
    }
    // The registry store's lock file and work file ("registry.reg.lock", "registry.reg.tmpNNN") fail
    // its saves under the store's own name.
    if (const std::size_t at = out.back().find(".reg."); at != std::string::npos)
        out.push_back(out.back().substr(0, at + 4));
    // The copies a structure change makes beside its table ("z" + its name of the old records, "x" +
    // its name of the new structure) and the copy a table is rebuilt in before it takes the table's
    // place ("a" + its name) fail it under the table's own name.
    if (out.back().size() > 1 && (out.back()[0] == 'z' || out.back()[0] == 'x' || out.back()[0] == 'a'))
        out.push_back(out.back().substr(1));
    // A table is named by any of its files: a write of its memo named by the table, the header
    // written as an index rebuild ends named by the index.
    for (std::size_t i = 0, n = out.size(); i < n; ++i) {
        const std::size_t dot = out[i].rfind('.');
        if (dot == std::string::npos) continue;
        const std::string ext = out[i].substr(dot);
        if (ext == ".fpt" || ext == ".cdx" || ext == ".dbf")
            for (const char* other : {".dbf", ".fpt", ".cdx"})
                if (ext != other) out.push_back(out[i].substr(0, dot) + other);
    }
    // The folder a work folder of the run's own lies in ("…/firma1/~qrv123/…" names "\firma1\").
    std::string before;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (!before.empty() && matches(drawn_alike(part), "~qrv#|*~qrvtest-#")) {
            out.push_back("\\" + lower(before) + "\\");
            break;
        }
        before = part;
        at = end + 1;
    }
    return out;
}

inline bool names_file(const std::string& text, const std::string& path) {
    const std::string t = lower(text);
    for (const auto& n : names_of(path))
        if (t.find(n) != std::string::npos) return true;
    return false;
}

// "osCode: 5" as the messages write it, or "osCode            : 5" as the report's description of
// an error does.
inline bool names_code(const std::string& text, int code) {
    const std::string number = std::to_string(code);
    for (std::size_t at = text.find("osCode"); at != std::string::npos; at = text.find("osCode", at + 1)) {
        std::size_t i = at + 6;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        if (text.compare(i, number.size(), number) == 0 &&
            (i + number.size() == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + number.size()]))))
            return true;
    }
    return false;
}

// Runs the installer in a process of its own, with the faults `arm` sets (none when it is empty),
// and reads back what the run left: its differences from the undisturbed run but those a failure
// passed over on purpose excuses (the refused one's, refused with `code`, or `excuse` given).
inline RunOutcome run_once(Office& o, const Reference& ref, const std::function<void()>& arm, int code,
                           const PassedOver* excuse = nullptr) {
    return parsed(in_child([&] {
        RunOutcome r;
        fs::reset_faults();
        if (arm) arm();
        r.ending = o.run();
        if (const auto refused = fs::refused_for_good()) {
            r.refused_op = refused->label;
            r.refused_file = o.relative(refused->host);
            excuse = passed_over(r.refused_op, drawn_alike(r.refused_file), code);
        }
        fs::reset_faults();
        r.written = written_by(o);
        r.differences = differences_of(o, ref, [&](const std::string& key) {
            return excuse && *excuse->differs && matches(key, excuse->differs);
        });
        return serialized(r);
    }));
}

// What went wrong with a run whose refused operation the host refused with `code` (`first`, which
// met it), and with its retry, which `retry` runs with the fault gone: "" when both ended as they
// must, else one line for each fault, for the test's output.
inline std::string judged(const Road& road, const RunOutcome& first, int code,
                          const std::function<RunOutcome(const PassedOver* excuse)>& retry) {
    const PassedOver* excuse = passed_over(first.refused_op, drawn_alike(first.refused_file), code);
    std::string wrong;
    const bool ok_end = success(road, first.ending.title(), first.ending.text());
    const auto& first_diffs = first.differences;
    if (!first.ending.thrown.empty()) {
        wrong += "    the run ended with " + quoted(first.ending) + "\n";
    } else if (ok_end && !first_diffs.empty()) {
        wrong += "    the run ended with success, its end differs from an undisturbed run's:\n" + listed(first_diffs);
    } else if (!ok_end && !ended_as(first.ending, excuse)) {
        std::string said;
        for (std::size_t i = 0; i < first.ending.texts.size(); ++i)
            said += first.ending.titles[i] + ": " + first.ending.texts[i] + "\n";
        said += first.written;
        // A lock refused as one another process holds may be told as "in use" (EBUSY).
        const bool file = names_file(said, first.refused_file),
                   os = names_code(said, code) || (held_by_another(first.refused_op, code) && names_code(said, EBUSY));
        if (!file || !os) {
            wrong += "    the run ended with " + quoted(first.ending) + ", which names " +
                     (file ? "the file but not the host's code" : os ? "the host's code but not the file" : "neither the file nor the host's code") +
                     (first.written.empty() ? " (no report)\n" : "; nor does the report:\n");
            std::vector<std::string> lines;
            for (std::size_t at = 0; at < first.written.size();) {
                std::size_t end = first.written.find('\n', at);
                if (end == std::string::npos) end = first.written.size();
                std::string line = first.written.substr(at, end - at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) lines.push_back(line);
                at = end + 1;
            }
            wrong += listed(lines, 20);
        }
    }
    // A first installation that stands (closed its screen, leaving what an undisturbed one leaves
    // but what a failure passed over excuses) is not installed again: its program folder is no
    // longer empty. Every other run is taken again by the installer started anew.
    const bool stands = first.ending.koniec && first_diffs.empty() && (ok_end || ended_as(first.ending, excuse));
    if (!(road.first && stands) && first.ending.thrown.empty()) {
        const RunOutcome again = retry(excuse);
        const auto& retry_diffs = again.differences;
        if (!success(road, again.ending.title(), again.ending.text()))
            wrong += "    after it ended with " + quoted(first.ending) + ", the retry ended with " + quoted(again.ending) + "\n";
        if (!retry_diffs.empty()) wrong += "    after the retry the end differs from an undisturbed run's:\n" + listed(retry_diffs);
    }
    return wrong;
}

// What one swept point came to, for the test's output: "" when the run that met the refusal
// (`first`, refused with `code`) and its retry in `o` ended as they must, else `where` and what
// went wrong. `expected`, when given, is the point as the undisturbed run listed it, which the run
// must have met there (the runs read alike up to the refusal).
inline std::string point_report(const std::string& where, Office& o, const Reference& ref, const RunOutcome& first,
                                int code, const std::string& expected = "") {
    if (first.refused_op.empty()) return where + "\n    the run never met it; it ended " + quoted(first.ending) + "\n";
    const std::string met = first.refused_op + " " + drawn_alike(first.refused_file);
    if (!expected.empty() && met != expected)
        return where + "\n    the run met " + met + " there instead; it ended " + quoted(first.ending) + "\n";
    const std::string wrong =
        judged(o.road, first, code, [&](const PassedOver* excuse) { return run_once(o, ref, nullptr, 0, excuse); });
    return wrong.empty() ? "" : where + "\n" + wrong;
}

inline std::string refused_with(int code) { return code == EIO ? "EIO (5)" : code == EACCES ? "EACCES (13)" : std::to_string(code); }

}  // namespace qrv::installer::sweep
