// tabledump FILE.dbf                      the table's structure and records, as UTF-8 text
// tabledump --tag TAG [--bag FILE.cdx] FILE.dbf
//                                         the tag's keys in order, one line per key: the key, then
//                                         the record number (the form index_dump prints)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/keyexpr.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"

namespace {

namespace fs = std::filesystem;
using namespace qrv;

std::string shown(const rt::Value& v, char type) {
    switch (type) {
        case 'D': case 'T': return v.date().empty() ? std::string() : v.date().dtos();
        case 'L': return v.logical() ? "T" : "F";
        case 'N': case 'F': case 'I': case 'B': case 'Y': {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", v.num());
            return buf;
        }
        default: {
            std::string out;
            for (char c : text::cp852_to_utf8(v.str())) {
                if (c == '\n') out += "\\n";
                else if (c == '\r') out += "\\r";
                else if (c == '\\') out += "\\\\";
                else out += c;
            }
            return out;
        }
    }
}

int dump_table(const fs::path& dbf) {
    rt::Settings settings;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(dbf, "DUMP", table::OpenMode{true, true});
    std::printf("Table: %s\nRecords: %u\nFields:\n", dbf.string().c_str(), a.reccount());
    for (int i = 1; i <= a.field_count(); ++i) {
        const auto& f = a.field(i);
        std::printf("  %-10s %c %4d %2d\n", text::cp852_to_utf8(f.name).c_str(), f.type, f.len, f.dec);
    }
    std::printf("Data:\n");
    for (std::uint32_t r = 1; r <= a.reccount(); ++r) {
        a.go_to(r);
        std::printf("%u%s", r, a.deleted() ? " *" : "");
        for (int i = 1; i <= a.field_count(); ++i)
            std::printf("%s%s", i == 1 ? "\t" : " | ", shown(a.field_get(i), a.field(i).type).c_str());
        std::printf("\n");
    }
    return 0;
}

int dump_tag(const fs::path& dbf, const std::string& tag, fs::path bag) {
    if (bag.empty()) {
        bag = dbf;
        bag.replace_extension(".cdx");
    }
    const fs::path found = table::find_sibling(bag);
    if (found.empty()) throw rt::RuntimeError("Open error", rt::kGenOpen, bag.string(), "open");
    auto file = table::DbfFile::open(dbf, table::DbfFile::Access::Unlocked);
    auto cdx = table::CdxFile::open(found, false, text::polish_collation(), &file->structure());
    const table::TagInfo info = cdx->tag_info(tag);
    auto c = cdx->cursor(tag);
    for (bool ok = c.first(); ok; ok = c.next()) {
        std::string key;
        if (info.key_type != 'C' && c.key().size() == 4) {
            // A foreign 4-byte integer key: big-endian with the sign bit flipped.
            std::uint32_t v = 0;
            for (char ch : c.key()) v = v << 8 | static_cast<unsigned char>(ch);
            v = (v & 0x80000000u) ? (v & 0x7FFFFFFFu) : ~v;
            key = std::to_string(static_cast<std::int32_t>(v));
        } else if (info.key_type == 'N' || info.key_type == 'D') {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", table::decode_number_key(c.key()));
            key = buf;
        } else {
            key = c.key();
            while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
            key = text::cp852_to_utf8(key);
        }
        std::printf("%s %u\n", key.c_str(), c.recno());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tag;
    fs::path bag, dbf;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tag" && i + 1 < argc) tag = argv[++i];
        else if (arg == "--bag" && i + 1 < argc) bag = argv[++i];
        else if (dbf.empty() && !arg.starts_with("--")) dbf = arg;
        else dbf.clear(), i = argc;
    }
    if (dbf.empty()) {
        std::fprintf(stderr, "usage: tabledump [--tag TAG [--bag FILE.cdx]] FILE.dbf\n");
        return 2;
    }
    try {
        return tag.empty() ? dump_table(dbf) : dump_tag(dbf, tag, bag);
    } catch (const rt::RuntimeError& e) {
        std::fprintf(stderr, "tabledump: %s: %s\n", e.filename.c_str(), e.description.c_str());
        return 1;
    }
}
