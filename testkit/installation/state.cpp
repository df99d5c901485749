/*
 * Turns folders on disk and a registry store file into one sorted map of text items, and compares
 * two such maps. capture walks each root and handles each file by its extension. Tables become a
 * structure item plus one item per record, and CDX files are read after the walk so each can use
 * its table's structure. ZIP archives and shortcuts are summarised, and other files are kept as
 * raw bytes. The registry file is then parsed line by line. Record texts join the deletion mark
 * and "NAME=value" parts with kSep, and detail, volatile_between and without all split on that
 * same separator.
 */
#include "testkit/installation/state.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/shell/shell_link.h"
#include "platform/table/cdx.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"

namespace qrv::testkit::installation {
namespace stdfs = std::filesystem;

namespace {

// Splitting a record back into fields assumes no field's text contains this character.
constexpr char kSep = '\x1f';  // between the fields of a record's text

// Lowers ASCII letters only, so that ".DBF" and ".dbf" choose the same branch.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A missing file reads as an empty string.
std::string bytes_of(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each byte becomes two lower-case digits, so 0x4A gives "4a", which lets binary index keys be
// compared and printed as text.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each field becomes, for example, "NAZWA C 10 0; ".
std::string structure_text(const table::Structure& st) {
    std::string out;
    for (const auto& f : st)
        out += f.name + " " + f.type + " " + std::to_string(f.len) + " " + std::to_string(f.dec) + "; ";
    return out;
}

// The table's structure and records; the structure read back for its index, nullopt when the
// engine cannot open it.
std::optional<table::Structure> capture_table(State& out, const std::string& key, const stdfs::path& dbf) {
    // Deleted off lists deleted records too, marked "*" in place of " ".
    try {
        rt::Settings settings;
        settings.deleted = false;
        table::Workspace ws(settings);
        table::WorkArea& a = ws.use(dbf, "STATE", table::OpenMode{.shared = true, .readonly = true});
        const table::Structure st = a.structure();
        std::size_t n = 0;
        for (a.go_top(); !a.eof(); a.skip()) {
            std::string rec = a.deleted() ? "*" : " ";
            for (int i = 1; i <= a.field_count(); ++i) {
                rec += kSep + st[static_cast<std::size_t>(i - 1)].name + "=" + a.field_get(i).to_text();
            }
            // Records are numbered from 1 in natural order. Map order is by text, so "#10" sorts
            // before "#2".
            out[key + " #" + std::to_string(++n)] = std::move(rec);
        }
        // The structure item is written after the walk so that it can carry the record count, as
        // in "… 3 records".
        out[key] = structure_text(st) + std::to_string(n) + " records";
        return st;
    } catch (const rt::RuntimeError& e) {
        out[key] = "unreadable: " + e.description;
        return std::nullopt;
    }
}

void capture_index(State& out, const std::string& key, const stdfs::path& cdx, const table::Structure* st) {
    try {
        // `st` is the structure of the table sharing the index's stem, or null when none was
        // captured.
        auto file = table::CdxFile::open(cdx, false, text::polish_collation(), st);
        for (const auto& t : file->tags()) {
            // The header line is followed by one line per key, each with the key in hex and its
            // record number, in cursor order.
            std::string v = t.expression + " FOR " + t.for_expression + " " + t.key_type +
                            (t.descending ? " DESC" : "") + (t.unique ? " UNIQUE" : "") + "\n";
            auto c = file->cursor(t.name);
            for (bool more = c.first(); more; more = c.next()) v += hex(c.key()) + " " + std::to_string(c.recno()) + "\n";
            out[key + " " + t.name] = std::move(v);
        }
        // An index without tags still gets an item, so that its presence is compared.
        if (file->tags().empty()) out[key] = "no tags";
    } catch (const rt::RuntimeError& e) {
        out[key] = "unreadable: " + e.description;
    }
}

void capture_zip(State& out, const std::string& key, const stdfs::path& p) {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!z) {
        out[key] = "unreadable archive";
        return;
    }
    std::string v;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            v += "unreadable entry\n";
            continue;
        }
        // Only the name, size and CRC are kept, so archives with the same contents compare equal
        // whatever their times.
        v += std::string(st.name ? st.name : "?") + " " + std::to_string(st.size) + " " + std::to_string(st.crc) + "\n";
    }
    const char* comment = zip_get_archive_comment(z, nullptr, 0);
    v += std::string("comment ") + (comment ? comment : "");
    // The archive was opened read-only, and discarding closes it without writing anything.
    zip_discard(z);
    out[key] = std::move(v);
}

void capture_link(State& out, const std::string& key, const stdfs::path& p) {
    const auto link = shell::decode_link(bytes_of(p));
    if (!link) {
        out[key] = "not a shortcut";
        return;
    }
    out[key] = "target " + link->target + "\nworking folder " + link->working_dir + "\narguments " + link->arguments +
               "\ndescription " + link->description + "\nicon " + link->icon_location + "," +
               std::to_string(link->icon_index) + "\nshow " + std::to_string(static_cast<unsigned>(link->show));
}

// `store`, the registry store file, is left to capture_registry when it lies in the root.
void capture_root(State& out, const Root& root, const stdfs::path& store) {
    std::error_code ec;
    // The error_code keeps a missing or unreadable root from throwing; such a root adds nothing.
    if (!stdfs::is_directory(root.host, ec)) return;
    std::vector<stdfs::path> cdx_files;
    std::map<std::string, table::Structure> structures;  // by the table's path without extension
    for (auto it = stdfs::recursive_directory_iterator(root.host); it != stdfs::recursive_directory_iterator(); ++it) {
        const stdfs::path& p = it->path();
        // The store file is skipped here so that only its values, read by capture_registry, are
        // compared.
        if (!store.empty() && p == store) continue;
        const std::string key = root.name + "/" + stdfs::relative(p, root.host).string();
        // This is tested before is_directory, which follows links, so a link to a folder is
        // recorded as a link and not as a folder.
        if (it->is_symlink()) {
            out[key] = "link to " + stdfs::read_symlink(p).string();
            continue;
        }
        if (it->is_directory()) {
            out[key + "/"] = "";
            continue;
        }
        const std::string ext = lower(p.extension().string());
        if (ext == ".dbf") {
            if (auto st = capture_table(out, key, p)) {
                stdfs::path stem = p;
                // Structures are keyed by the path without its extension, so ".../euro.dbf" is
                // stored under ".../euro" for its index to find.
                structures[stem.replace_extension().string()] = *st;
            }
        } else if (ext == ".cdx") {
            cdx_files.push_back(p);
        } else if (ext == ".fpt") {
            out[key] = "memo file";
        } else if (ext == ".zip") {
            capture_zip(out, key, p);
        } else if (ext == ".lnk") {
            capture_link(out, key, p);
        } else {
            out[key] = bytes_of(p);
        }
    }
    // Indexes are read only after the whole walk, because an index may be reached before its
    // table.
    for (const auto& p : cdx_files) {
        stdfs::path stem = p;
        auto st = structures.find(stem.replace_extension().string());
        capture_index(out, root.name + "/" + stdfs::relative(p, root.host).string(), p,
                      st == structures.end() ? nullptr : &st->second);
    }
}

// The store file's values: "[key]" lines open a key, "name"=value lines (continued after a final
// backslash) are its values.
void capture_registry(State& out, const stdfs::path& file) {
    std::error_code ec;
    if (!stdfs::is_regular_file(file, ec)) return;
    const std::string text = bytes_of(file);
    std::string key, line;
    // Strips line ends and skips blank lines and the REGEDIT4 header. A "[…]" line becomes the
    // current key and gets an empty item of its own.
    auto take = [&](std::string l) {
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        if (l.empty() || l.starts_with("REGEDIT4")) return;
        if (l.front() == '[') {
            key = l;
            out["registry " + key] = "";
            return;
        }
        // A quoted name ends at the quote that comes right before "=", and any other name ends at
        // the first "=".
        std::size_t eq = l.front() == '"' ? l.find("\"=") : l.find('=');
        if (eq == std::string::npos) {
            out["registry " + key + " " + l] = "unreadable line";
            return;
        }
        // The name keeps its closing quote: for "\"Path\"=\"x\"", eq moves from 5 to 6, the name
        // is "\"Path\"" and the value is "\"x\"". Values are converted to CP852, the code page
        // that shown reads.
        if (l.front() == '"') ++eq;
        out["registry " + key + " " + l.substr(0, eq)] = text::cp1250_to_cp852(l.substr(eq + 1));
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        while (!l.empty() && l.back() == '\r') l.pop_back();
        // A line ending in a backslash loses it and is joined with the next line before being
        // parsed.
        if (!l.empty() && l.back() == '\\') {
            l.pop_back();
            line += l;
            continue;
        }
        take(line + l);
        line.clear();
    }
    // A continuation still pending at the end of the text is parsed as it stands.
    if (!line.empty()) take(line);
}

// Always gives at least one part, so "" gives {""} and a trailing separator gives an empty last
// part. detail and without rely on part 0 being present.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = s.find(sep, at);
        out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

// A value as a line of the test's output: UTF-8, trailing blanks dropped, its lines joined.
std::string shown(std::string_view v) {
    std::string out = text::cp852_to_utf8(v);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    // Each inner line break becomes " | ", so a value fits on one output line.
    for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at)) out.replace(at, 1, " | ");
    return "'" + out + "'";
}

// What differs between two texts of the same item, briefly.
std::string detail(const std::string& key, const std::string& got, const std::string& want) {
    // Record items are compared field by field by position, taking each field's name from the
    // wanted text. For example, got " ␟A=1" against want "*␟A=2" gives "not marked deleted; A '1'
    // where '2'; ".
    if (key.find(" #") != std::string::npos) {
        const auto g = split(got, kSep), w = split(want, kSep);
        std::string out;
        if (g[0] != w[0]) out += g[0] == "*" ? "marked deleted; " : "not marked deleted; ";
        for (std::size_t i = 1; i < std::max(g.size(), w.size()); ++i) {
            const std::string a = i < g.size() ? g[i] : "", b = i < w.size() ? w[i] : "";
            if (a == b) continue;
            const std::size_t eq = b.find('=');
            out += (eq == std::string::npos ? b : b.substr(0, eq)) + " " +
                   shown(a.substr(a.find('=') == std::string::npos ? 0 : a.find('=') + 1)) + " where " +
                   shown(eq == std::string::npos ? b : b.substr(eq + 1)) + "; ";
        }
        return out;
    }
    if (key.find(".cdx ") != std::string::npos) {
        const auto g = split(got, '\n'), w = split(want, '\n');
        if (g[0] != w[0]) return "tag " + g[0] + " where " + w[0];
        std::size_t i = 1;
        while (i < g.size() && i < w.size() && g[i] == w[i]) ++i;
        // Splitting a tag text leaves the header line and a trailing empty part, hence size minus
        // 2 keys. The index i counts keys from 1.
        return std::to_string(g.size() - 2) + " keys where " + std::to_string(w.size() - 2) +
               ", first difference at key " + std::to_string(i);
    }
    // Short texts are shown whole; longer ones are reported by their sizes and the first differing
    // byte, counted from 0.
    if (got.size() < 200 && want.size() < 200) return shown(got) + " where " + shown(want);
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return std::to_string(got.size()) + " bytes where " + std::to_string(want.size()) + ", first difference at byte " +
           std::to_string(i);
}

}  // namespace

State capture(const std::vector<Root>& roots, const stdfs::path& registry_file) {
    State out;
    // Roots are read in the order given, and the registry file is read last.
    for (const auto& r : roots) capture_root(out, r, registry_file);
    capture_registry(out, registry_file);
    return out;
}

namespace {

// Walks both states in key order: each item of either that is not alike in both, with what it is
// in each (nullptr where it is missing).
void each_difference(const State& got, const State& want,
                     const std::function<void(const std::string& key, const std::string* g, const std::string* w)>& f) {
    // Steps through both sorted maps together. A key found only in got is reported as (g, null), a
    // key found only in want as (null, w), and a key in both only when its texts differ.
    auto g = got.begin();
    auto w = want.begin();
    while (g != got.end() || w != want.end()) {
        if (w == want.end() || (g != got.end() && g->first < w->first)) {
            f(g->first, &g->second, nullptr);
            ++g;
        } else if (g == got.end() || w->first < g->first) {
            f(w->first, nullptr, &w->second);
            ++w;
        } else {
            if (g->second != w->second) f(g->first, &g->second, &w->second);
            ++g, ++w;
        }
    }
}

}  // namespace

std::vector<std::string> differences(const State& got, const State& want,
                                     const std::function<bool(const std::string& key)>& excused) {
    std::vector<std::string> out;
    each_difference(got, want, [&](const std::string& key, const std::string* g, const std::string* w) {
        // When no `excused` is given, nothing is excused.
        if (excused && excused(key)) return;
        if (!w)
            out.push_back("left over " + key);
        else if (!g)
            out.push_back("missing " + key);
        else
            out.push_back("differs " + key + ": " + detail(key, *g, *w));
    });
    return out;
}

std::vector<std::string> differing_keys(const State& a, const State& b) {
    std::vector<std::string> out;
    each_difference(a, b, [&](const std::string& key, const std::string*, const std::string*) { out.push_back(key); });
    return out;
}

Volatile volatile_between(const State& a, const State& b) {
    Volatile v;
    each_difference(a, b, [&](const std::string& key, const std::string* x, const std::string* y) {
        const std::size_t at = key.find(" #");
        // Items present on one side only, and items other than records, are taken whole.
        if (!x || !y || at == std::string::npos) {
            v.items.insert(key);
            return;
        }
        const auto fx = split(*x, kSep), fy = split(*y, kSep);
        // Records that differ in field count or in deletion mark are also taken whole. Otherwise
        // each differing field is recorded once for its table; "CZAS=10:01" against "CZAS=10:02"
        // in "baza/t.dbf #2" gives {"baza/t.dbf", "CZAS"}.
        if (fx.size() != fy.size() || fx[0] != fy[0]) {
            v.items.insert(key);
            return;
        }
        for (std::size_t i = 1; i < fx.size(); ++i) {
            if (fx[i] == fy[i]) continue;
            const VolatileField f{key.substr(0, at), fx[i].substr(0, fx[i].find('='))};
            if (std::find(v.fields.begin(), v.fields.end(), f) == v.fields.end()) v.fields.push_back(f);
        }
    });
    return v;
}

State without(State s, const Volatile& v) {
    for (const auto& key : v.items) s.erase(key);
    for (const auto& f : v.fields) {
        const std::string prefix = f.table + " #";
        // A table's records sort together after "<table> #", so the walk starts at lower_bound and
        // stops at the first key without that prefix. Each record is rebuilt from its mark and
        // every part except the named field.
        for (auto it = s.lower_bound(prefix); it != s.end() && it->first.starts_with(prefix); ++it) {
            auto parts = split(it->second, kSep);
            std::string rec = parts[0];
            for (std::size_t i = 1; i < parts.size(); ++i)
                if (parts[i].substr(0, parts[i].find('=')) != f.field) rec += kSep + parts[i];
            it->second = std::move(rec);
        }
    }
    return s;
}

}  // namespace qrv::testkit::installation
