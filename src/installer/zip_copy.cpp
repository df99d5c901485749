#include "installer/zip_copy.h"

#include <zip.h>

#include "installer/registry_entries.h"
#include "lib/files/files.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::installer {

namespace {

using namespace qrv::literals;

// The name a file is stored under: its path as built from the pattern, without the kit's ".\", in
// the archive's "/" form and UTF-8.
std::string entry_name(std::string_view path) {
    if (path.substr(0, 2) == ".\\") path.remove_prefix(2);
    std::string name = text::cp852_to_utf8(path);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

}  // namespace

const std::vector<std::string>& kit_patterns() {
    static const std::vector<std::string> patterns = {
        ".\\*.DBF",       ".\\czytaj.to\\*.*", ".\\VARNMON\\*.*", ".\\MASK\\*.*",  ".\\*.DLL",
        ".\\qrv.exe",     ".\\un_qrv.exe",     ".\\setup2.exe",   ".\\7z.exe",     ".\\openssl.exe",
        ".\\msxsl.exe",   ".\\PUBLIC\\*.*",    ".\\STR\\*.*",     ".\\TXT\\*.*",   ".\\W001\\*.*",
        ".\\XML\\*.*",    ".\\ksef\\*.*",      ".\\ksef\\en\\*.*", ".\\ksef\\pl\\*.*",
    };
    return patterns;
}

bool PAKUJ_DO_ZIPA(Session& s, ui::Ui& ui, const std::string& cDbDir) {
    const std::string folder = cDbDir + "install\\";
    const std::string name = s.wersja_p + ".zip";
    if (s.files->file_exists(folder + name)) return true;
    // A copy the host will not let be looked at is not known to be there: none is made over it.
    if (s.files->look_error() != 0) return false;
    MAKEDIR(s, cDbDir + "install");
    if (!MAKEZIP(s, ui, folder + name, kit_patterns())) return false;
    // Only now that the new copy is whole do the older copies go.
    const std::string keep = text::upper852(name);
    for (const auto& entry : s.files->list(folder + "*.*"))
        if (text::upper852(entry.name) != keep) lib::DEL_FILE(s, folder + entry.name);
    return true;
}

std::vector<std::string> kit_copy_entries(Session& s) {
    const std::string copy = "install\\" + s.wersja_p + ".zip";
    // libzip writes the archive as the name followed by "." and six characters of its choosing.
    return {copy, copy + ".??????"};
}

bool MAKEZIP(Session& s, ui::Ui& ui, const std::string& cZip, const std::vector<std::string>& aPatterns,
             const std::string& cComment) {
    std::vector<std::string> files;
    for (const auto& pattern : aPatterns) {
        const std::size_t cut = pattern.rfind('\\');
        const std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
        // A folder of the kit the host will not let be listed would leave the copy short of it.
        try {
            for (const auto& entry : lib::listing(s, pattern)) files.push_back(folder + entry.name);
        } catch (const rt::RuntimeError&) {
            return false;
        }
    }
    if (files.empty()) return false;

    auto host = s.files->host_path(cZip);
    if (!host) return false;
    // Written anew under a temporary name and renamed over cZip by zip_close.
    int err = 0;
    zip_t* zip = zip_open(host->c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) return false;

    ui.LICZNIK_NEW(static_cast<double>(files.size()), std::string("Przygotowanie pliku ZIP..."_pl));
    for (const auto& file : files) {
        ui.LICZNIK();
        auto source_path = s.files->host_path(file);
        zip_source_t* source = source_path ? zip_source_file(zip, source_path->c_str(), 0, -1) : nullptr;
        if (!source || zip_file_add(zip, entry_name(file).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            zip_discard(zip);
            return false;
        }
    }
    const std::string comment = "QRV" + cComment;
    if (zip_set_archive_comment(zip, comment.data(), static_cast<zip_uint16_t>(comment.size())) < 0 ||
        !fs::note_mutation("zip", *host)) {
        zip_discard(zip);
        return false;
    }
    if (zip_close(zip) < 0) {
        zip_discard(zip);
        return false;
    }
    return true;
}

std::string ZIPMETRYKA(Session& s, const std::string& cZip) {
    if (!s.files->file_exists(cZip)) return "";
    auto host = s.files->host_path(cZip);
    if (!host) return "";
    int err = 0;
    zip_t* zip = zip_open(host->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!zip) {
        if (err == ZIP_ER_INCONS) ZIPBLEDY(*host);
        return "";
    }
    int length = 0;
    const char* comment = zip_get_archive_comment(zip, &length, ZIP_FL_ENC_RAW);
    std::string out = comment ? std::string(comment, static_cast<std::size_t>(length)) : std::string();
    zip_discard(zip);
    return out;
}

bool ZIPBLEDY(const std::string& /*host_path*/) { return false; }

}  // namespace qrv::installer
