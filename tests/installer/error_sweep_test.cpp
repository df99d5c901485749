// Every change an installation makes (a write, a rename, a copy, a deletion, a creation, a cut,
// a folder made or removed, an attribute changed, a record locked to be written) refused in turn
// by the host, for good: at that operation and at every retry of it. However the run then ends,
// the books are safe: either it says that it failed, naming the file and the host's error code, or
// it left everything as an undisturbed run leaves it; and the installer started again with the
// fault gone ends with success and exactly where an undisturbed run ends. The four roads are the
// upgrade of the sample, the upgrade of an old database (its full re-index), and the first
// installation with a new database and onto the sample's database.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "tests/installer/installation_sweep.h"

namespace qrv::installer::sweep {
namespace {

// Failures the installation passes over on purpose, where nothing the books hold is lost or wrong.
// A refusal of such an operation may end the run with success or with the message given, without
// naming the file or the host's code, and leave the items named here unlike an undisturbed run's,
// after the run and after the retry; the retry must still end with success.
struct PassedOver {
    std::regex op;       // the operation's kind as the fault seam names it
    std::regex file;     // its path relative to the office's folder
    std::regex ended;    // the last message ("title: text") a run may end with but success
    std::regex differs;  // the items that may then differ from an undisturbed run's
    const char* reason;
};

const std::regex kNothing("$^");

const std::vector<PassedOver>& passed_over() {
    static const std::vector<PassedOver> list = {
        {std::regex("write"), std::regex("c/(Pulpit/Qrv 2026|Menu/Varnisko/Qrv-2026/Qrv-2026)\\.lnk"), kNothing,
         std::regex("c/(Pulpit/Qrv 2026|Menu/Varnisko/Qrv-2026/Qrv-2026)\\.lnk"),
         "a shortcut that cannot be written: the installation checks no shortcut it makes (its Part), and "
         "the books are whole without it; the next run makes it again"},
    };
    return list;
}

const PassedOver* passed_over(const std::string& op, const std::string& file) {
    for (const auto& p : passed_over())
        if (std::regex_match(op, p.op) && std::regex_match(file, p.file)) return &p;
    return nullptr;
}

// The file of the refused operation, in the forms a message may name it by: its own name, the
// name of the file a work file stands for, the table a memo or index file belongs to.
std::vector<std::string> names_of(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> out = {name};
    for (const char* suffix : {".~qrv", ".new", ".~sw", "~old", "~", ".pack"})
        if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) out.push_back(name.substr(0, name.size() - std::strlen(suffix)));
    for (std::size_t i = 0, n = out.size(); i < n; ++i) {
        const std::size_t dot = out[i].rfind('.');
        if (dot == std::string::npos) continue;
        const std::string ext = out[i].substr(dot);
        if (ext == ".fpt" || ext == ".cdx") out.push_back(out[i].substr(0, dot) + ".dbf");
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool names_file(const std::string& text, const std::string& path) {
    const std::string t = lower(text);
    for (const auto& n : names_of(path))
        if (t.find(n) != std::string::npos) return true;
    return false;
}

bool names_code(const std::string& text, int code) {
    return std::regex_search(text, std::regex("osCode\\s*:\\s*" + std::to_string(code) + "\\b"));
}

// Runs the installer in a process of its own, with the point's change refused for good when
// `refuse` is not 0, and reads back what the run left: its differences from the undisturbed run
// but those a failure passed over on purpose excuses (the refused one's, or `excuse` given).
RunOutcome run_once(Office& o, const Reference& ref, long refuse, int code, const PassedOver* excuse = nullptr) {
    return parsed(in_child([&] {
        RunOutcome r;
        fs::reset_faults();
        if (refuse != 0) fs::refuse_for_good(fs::Op::Change, refuse, code);
        r.ending = o.run();
        if (const auto refused = fs::refused_for_good()) {
            r.refused_op = refused->label;
            r.refused_file = o.relative(refused->host);
            excuse = passed_over(r.refused_op, r.refused_file);
        }
        fs::reset_faults();
        r.written = written_by(o);
        r.differences = differences_of(o, ref, [&](const std::string& key) {
            return excuse && std::regex_match(key, excuse->differs);
        });
        return serialized(r);
    }));
}

// One point: the n-th change refused. "" when the run and its retry ended as they must, else what
// went wrong, for the test's output.
std::string sweep_point(const Road& road, const Reference& ref, long n) {
    const int code = n % 2 ? EIO : EACCES;
    Office o(road);
    const RunOutcome first = run_once(o, ref, n, code);
    const std::string where = road.name + std::string(" point ") + std::to_string(n) + " of " +
                              std::to_string(ref.changes.size()) + ": " + ref.changes[static_cast<std::size_t>(n - 1)] +
                              " refused with " + (code == EIO ? "EIO (5)" : "EACCES (13)");
    if (first.refused_op.empty()) return where + "\n    the run never met it; it ended " + quoted(first.ending) + "\n";
    const PassedOver* excuse = passed_over(first.refused_op, first.refused_file);
    std::string wrong;
    const bool ok_end = success(road, first.ending.title(), first.ending.text());
    const auto& first_diffs = first.differences;
    if (!first.ending.thrown.empty()) {
        wrong += "    the run ended with " + quoted(first.ending) + "\n";
    } else if (ok_end && !first_diffs.empty()) {
        wrong += "    the run ended with success, its end differs from an undisturbed run's:\n" + listed(first_diffs);
    } else if (!ok_end && excuse) {
        if (!std::regex_match(first.ending.title() + ": " + first.ending.text(), excuse->ended))
            wrong += "    the run ended with " + quoted(first.ending) + ", not as the failure passed over (" +
                     excuse->reason + ") ends it\n";
    } else if (!ok_end) {
        std::string said;
        for (std::size_t i = 0; i < first.ending.texts.size(); ++i)
            said += first.ending.titles[i] + ": " + first.ending.texts[i] + "\n";
        said += first.written;
        const bool file = names_file(said, first.refused_file), os = names_code(said, code);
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
    // A first installation that stands whole is not installed again: its program folder is no
    // longer empty. Every other run is taken again by the installer started anew.
    if (!(road.first && ok_end && first_diffs.empty()) && first.ending.thrown.empty()) {
        const RunOutcome retry = run_once(o, ref, 0, 0, excuse);
        const auto& retry_diffs = retry.differences;
        if (!success(road, retry.ending.title(), retry.ending.text()))
            wrong += "    after it ended with " + quoted(first.ending) + ", the retry ended with " + quoted(retry.ending) + "\n";
        if (!retry_diffs.empty()) wrong += "    after the retry the end differs from an undisturbed run's:\n" + listed(retry_diffs);
    }
    return wrong.empty() ? "" : where + "\n" + wrong;
}

// A run at points spread over the whole run by default; under QRV_FULL_SWEEP at every change.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSpread = 3;
#else
constexpr std::size_t kSpread = 6;
#endif

class ErrorSweep : public ::testing::TestWithParam<const Road*> {};

TEST_P(ErrorSweep, EveryChangeRefusedForGood) {
    const Road& road = *GetParam();
    const Reference& ref = reference(road);
    ASSERT_GT(ref.changes.size(), 500u) << "the run reaches its books";
    const std::vector<long> points = spread(static_cast<long>(ref.changes.size()), kSpread);
    const std::size_t failed = sweep(points, [&](long n) { return sweep_point(road, ref, n); });
    EXPECT_EQ(failed, 0u) << "of " << points.size() << " points of " << ref.changes.size() << " (see above)";
}

INSTANTIATE_TEST_SUITE_P(Roads, ErrorSweep, ::testing::Values(&kUpgrade, &kOldUpgrade, &kFirstNew, &kFirstExisting),
                         [](const auto& i) { return std::string(i.param->name); });

}  // namespace
}  // namespace qrv::installer::sweep
