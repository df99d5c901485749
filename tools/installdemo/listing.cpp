/*
 * Gathers and prints what a database folder holds: the version record of its "wersja.dbf", each
 * undeleted company row of "install.dbf" with the `baza` value of that company's own "wersja.dbf",
 * and the lines of "public\ins_raport.txt". Reader keeps one workspace for all of these reads,
 * opening each table under a fixed alias and closing it again, so reads run one after another. Any
 * table that cannot be read leaves a message in place of its values, and print_database turns the
 * gathered state into text.
 */
#include "listing.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"

namespace qrv::demo {

namespace {

// Strips trailing spaces, CR and LF but only leading spaces, so padded table text like "  ab \r\n"
// becomes "ab".
std::string trimmed(std::string t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n')) t.pop_back();
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    return t.substr(i);
}

std::optional<std::filesystem::path> host(const std::string& win) {
    const auto p = fs::host_file_system().host_path(win);
    if (!p) return std::nullopt;
    return std::filesystem::path(*p);
}

std::string text_of(const table::WorkArea& a, const char* field) {
    const rt::Value v = a.value(field);
    if (v.is_logical()) return v.logical() ? "T" : "F";
    if (v.is_num()) {
        char buf[64];
        // %.15g drops trailing zeros, so a company number 1.0 prints "1" and makes "firma1".
        std::snprintf(buf, sizeof buf, "%.15g", v.num());
        return buf;
    }
    // Text is trimmed while still in cp852, before conversion to UTF-8.
    return text::cp852_to_utf8(trimmed(v.to_text()));
}

// Every table is opened read-only and shared, so a listing never stands in a run's way.
class Reader {
public:
    // ws_ takes settings_ by construction, which works only because settings_ is declared before
    // ws_.
    Reader() : ws_(settings_) {}
    // The first record's fields, or nullopt with `why` set.
    std::optional<std::vector<std::string>> first_record(const std::string& win_file,
                                                         const std::vector<const char*>& fields, std::string& why) {
        const auto p = host(win_file);
        std::error_code ec;
        if (!p || !std::filesystem::exists(*p, ec)) {
            why = "no " + text::cp852_to_utf8(win_file);
            return std::nullopt;
        }
        try {
            table::WorkArea& a = ws_.use(*p, "DEMO", table::OpenMode{true, true});
            std::vector<std::string> out;
            a.go_top();
            // A table with no records leaves out empty, which is reported below as "is empty".
            if (!a.eof())
                for (const char* f : fields) out.push_back(text_of(a, f));
            // Closing the alias lets the next call open another file under the same "DEMO" alias.
            ws_.close("DEMO");
            if (out.empty()) why = text::cp852_to_utf8(win_file) + " is empty";
            return out.empty() ? std::nullopt : std::optional(out);
        } catch (const rt::RuntimeError& e) {
            // close_all, since the failure may have come before or after the alias was opened.
            ws_.close_all();
            why = text::cp852_to_utf8(win_file) + ": " + text::cp852_to_utf8(e.description);
            return std::nullopt;
        }
    }

    std::vector<CompanyState> companies(const std::string& folder, std::string& why) {
        std::vector<CompanyState> out;
        const auto p = host(folder + "install.dbf");
        std::error_code ec;
        // A missing "install.dbf" is not an error: no companies and an empty `why`.
        if (!p || !std::filesystem::exists(*p, ec)) return out;
        try {
            table::WorkArea& a = ws_.use(*p, "DEMOINS", table::OpenMode{true, true});
            for (a.go_top(); !a.eof(); a.skip()) {
                if (a.deleted()) continue;
                CompanyState c;
                c.folder = "firma" + text_of(a, "nr");
                c.name = text_of(a, "nazwa");
                out.push_back(std::move(c));
            }
            ws_.close("DEMOINS");
        } catch (const rt::RuntimeError& e) {
            ws_.close_all();
            why = "install.dbf: " + text::cp852_to_utf8(e.description);
        }
        // Runs even after an install.dbf error, so companies read before it still get versions.
        for (CompanyState& c : out) {
            std::string problem;
            const auto v = first_record(folder + c.folder + "\\wersja.dbf", {"baza"}, problem);
            // A failed read shows its reason in parentheses, e.g. "(no firma1\wersja.dbf)".
            c.version = v ? (*v)[0] : "(" + problem + ")";
        }
        return out;
    }

private:
    rt::Settings settings_;
    table::Workspace ws_;
};

}  // namespace

DatabaseState read_database(const std::string& folder) {
    DatabaseState d;
    d.folder = folder;
    const auto root = host(folder);
    std::error_code ec;
    d.exists = root && std::filesystem::is_directory(*root, ec);
    if (!d.exists) return d;
    Reader r;
    std::string why;
    // The results come back in field order: baza, qrv, ok, rok.
    if (const auto v = r.first_record(folder + "wersja.dbf", {"baza", "qrv", "ok", "rok"}, why)) {
        d.version = (*v)[0];
        d.program = (*v)[1];
        d.complete = (*v)[2];
        d.year = (*v)[3];
    } else {
        // program stays empty, which makes print_database leave out complete, program and year.
        d.version = "(" + why + ")";
    }
    why.clear();
    d.companies = r.companies(folder, why);
    // An install.dbf failure is listed as an extra row, with the reason in the name column.
    if (!why.empty()) d.companies.push_back({"install.dbf", why, ""});
    // When the report file cannot be opened, getline reads nothing and report stays empty.
    if (const auto p = host(folder + "public\\ins_raport.txt")) {
        std::ifstream in(*p, std::ios::binary);
        // The report is decoded from cp1250, unlike the tables, which use cp852.
        for (std::string line; std::getline(in, line);) d.report.push_back(text::cp1250_to_utf8(trimmed(line)));
    }
    return d;
}

void print_database(const DatabaseState& d, std::FILE* out) {
    const std::string folder = text::cp852_to_utf8(d.folder);
    if (!d.exists) {
        std::fprintf(out, "database %s: no such folder\n", folder.c_str());
        return;
    }
    std::fprintf(out, "database %s: version %s", folder.c_str(), d.version.c_str());
    if (!d.program.empty())
        std::fprintf(out, ", complete %s, program %s, year %s", d.complete.c_str(), d.program.c_str(), d.year.c_str());
    std::fprintf(out, "\n");
    if (d.companies.empty()) std::fprintf(out, "  no companies\n");
    for (const CompanyState& c : d.companies)
        std::fprintf(out, "  %-8s %-12s %s\n", c.folder.c_str(), c.version.c_str(), c.name.c_str());
    if (d.report.empty()) {
        std::fprintf(out, "report public\\ins_raport.txt: none\n");
    } else {
        std::fprintf(out, "report public\\ins_raport.txt:\n");
        for (const std::string& l : d.report) std::fprintf(out, "  | %s\n", l.c_str());
    }
}

}  // namespace qrv::demo
