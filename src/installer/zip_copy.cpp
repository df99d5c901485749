#include "installer/zip_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "installer/registry_entries.h"
#include "lib/files/files.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/host_files.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::installer {

namespace {

using namespace qrv::literals;

// A file the archive library reads, read through the file layer's door instead of by the library
// itself: its look, its open and every read pass the fault seam, and a read that ends before the
// size the file had at its open fails the archive rather than leave its entry short. The library
// asks for the size of every file of the archive, before and after its bytes, and keeps every
// source until the archive is written: the size comes from a look at the path, and the file is open
// only between the library's open and close of it, so a kit of any number of files holds one open.
class SeamSource {
public:
    explicit SeamSource(std::string host) : host_(std::move(host)) { zip_error_init(&error_); }
    ~SeamSource() { zip_error_fini(&error_); }
    SeamSource(const SeamSource&) = delete;
    SeamSource& operator=(const SeamSource&) = delete;

    // A source the library owns (and frees) from now on; nullptr when it could not be made.
    static zip_source_t* for_archive(zip_t* zip, std::string host) {
        auto src = std::make_unique<SeamSource>(std::move(host));
        zip_source_t* z = zip_source_function(zip, &SeamSource::call, src.get());
        if (z) src.release();
        return z;
    }
    // A source to open an archive from; the library frees it with the archive.
    static zip_source_t* standalone(std::string host, zip_error_t* error) {
        auto src = std::make_unique<SeamSource>(std::move(host));
        zip_source_t* z = zip_source_function_create(&SeamSource::call, src.get(), error);
        if (z) src.release();
        return z;
    }

private:
    static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<SeamSource*>(self)->answer(data, len, cmd);
    }

    zip_int64_t failed(int os_error) {
        zip_error_set(&error_, ZIP_ER_READ, os_error != 0 ? os_error : EIO);
        return -1;
    }

    // The size and time the library is told, from one look at the path; every later answer is the
    // same, as the entry's size must be the size of the bytes read.
    bool looked() {
        if (looked_) return true;
        struct stat st {};
        if (const int err = fs::look_host(host_, st)) {
            zip_error_set(&error_, ZIP_ER_OPEN, err);
            return false;
        }
        size_ = static_cast<zip_uint64_t>(st.st_size);
        mtime_ = st.st_mtime;
        looked_ = true;
        return true;
    }

    bool opened() {
        file_ = io::FileHandle::open_existing(host_, O_RDONLY);
        if (!file_) {
            zip_error_set(&error_, ZIP_ER_OPEN, errno != 0 ? errno : EIO);
            return false;
        }
        struct stat st {};
        if (!file_.stat(st)) {
            failed(errno);
            file_.reset();
            return false;
        }
        if (!looked_) {
            size_ = static_cast<zip_uint64_t>(st.st_size);
            mtime_ = st.st_mtime;
            looked_ = true;
        } else if (static_cast<zip_uint64_t>(st.st_size) != size_) {
            // Changed since its look: the entry would not be the file the archive was told of.
            zip_error_set(&error_, ZIP_ER_CHANGED, 0);
            file_.reset();
            return false;
        }
        return true;
    }

    zip_int64_t answer(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                if (!opened()) return -1;
                pos_ = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                const zip_uint64_t n = std::min<zip_uint64_t>(len, size_ - std::min(pos_, size_));
                // Exactly what the file held at its open: a read that ends before it fails.
                if (n > 0 && !file_.pread_all(data, static_cast<std::size_t>(n), pos_)) return failed(errno);
                pos_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
                file_.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                if (!looked()) return -1;
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = size_;
                st->mtime = mtime_;
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t at = zip_source_seek_compute_offset(pos_, size_, data, len, &error_);
                if (at < 0) return -1;
                pos_ = static_cast<zip_uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(pos_);
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_FREE: delete this; return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    std::string host_;
    io::FileHandle file_;
    zip_uint64_t size_ = 0, pos_ = 0;
    time_t mtime_ = 0;
    bool looked_ = false;
    zip_error_t error_;
};

// The host's error number a failure of the library carries; 0 when it carries none (the library's
// own, as bytes that are no archive).
int host_number(const zip_error_t* error) {
    return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
}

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

namespace {

// The plain files the patterns match ("folder\mask"), each as the folder part of its pattern and
// its name; nullopt when a folder of a pattern could not be listed (the copy would be short of it),
// os_code then the host's refusal.
std::optional<std::vector<std::string>> matched_files(Session& s, const std::vector<std::string>& patterns,
                                                      int& os_code) {
    std::vector<std::string> files;
    for (const auto& pattern : patterns) {
        const std::size_t cut = pattern.rfind('\\');
        const std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
        try {
            for (const auto& entry : lib::listing(s, pattern)) files.push_back(folder + entry.name);
        } catch (const rt::RuntimeError& e) {
            os_code = e.osCode;
            return std::nullopt;
        }
    }
    return files;
}

// The archive opened for reading through the file layer; nullptr when it cannot be. `refused`
// tells whether the host refused to let it be read (rather than its bytes being no archive), with
// its error number.
zip_t* opened_archive(const std::string& host, int* refused) {
    zip_error_t error;
    zip_error_init(&error);
    zip_t* zip = nullptr;
    if (zip_source_t* src = SeamSource::standalone(host, &error)) {
        zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!zip) zip_source_free(src);
    }
    if (refused) {
        const int sys = host_number(&error);
        *refused = !zip && !fs::is_absence(sys) ? sys : 0;
    }
    zip_error_fini(&error);
    return zip;
}

enum class Copy { same, other, unreadable };

// Whether the archive in place is the copy of these kit files: an entry of each under its name,
// of the file's size, and no other entry. One an earlier run left short of a file is not. os_code:
// the host's refusal of an unreadable one.
Copy compared(Session& s, const std::string& cZip, const std::vector<std::string>& files, int& os_code) {
    const auto host = s.files->host_path(cZip);
    if (!host) return Copy::other;
    zip_t* zip = opened_archive(*host, &os_code);
    if (!zip) return os_code != 0 ? Copy::unreadable : Copy::other;
    Copy verdict = zip_get_num_entries(zip, 0) == static_cast<zip_int64_t>(files.size()) ? Copy::same : Copy::other;
    for (std::size_t i = 0; i < files.size() && verdict == Copy::same; ++i) {
        const auto found = s.files->find_file(files[i]);
        if (!found) {
            os_code = s.files->look_error();
            verdict = os_code != 0 ? Copy::unreadable : Copy::other;
            break;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(zip, entry_name(files[i]).c_str(), ZIP_FL_ENC_UTF_8, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size != static_cast<zip_uint64_t>(found->size))
            verdict = Copy::other;
    }
    zip_discard(zip);
    return verdict;
}

// Builds the archive of these files (see MAKEZIP); os_code: the host's refusal that failed it.
bool make_archive(Session& s, ui::Ui& ui, const std::string& cZip, const std::vector<std::string>& files,
                  const std::string& cComment, int& os_code);

}  // namespace

bool PAKUJ_DO_ZIPA(Session& s, ui::Ui& ui, const std::string& cDbDir, int* os_code) {
    int ignored = 0;
    int& code = os_code ? *os_code : ignored;
    code = 0;
    const std::string folder = cDbDir + "install\\";
    const std::string name = s.wersja_p + ".zip";
    const bool there = s.files->file_exists(folder + name);
    // A copy the host will not let be looked at is not known to be there: none is made over it.
    if ((code = s.files->look_error()) != 0) return false;
    // A folder of the kit the host will not let be listed would leave the copy short of it.
    const auto files = matched_files(s, kit_patterns(), code);
    if (!files || files->empty()) return false;
    if (there) {
        // A copy in place counts only as the whole kit; one cut short is made again over it.
        const Copy kept = compared(s, folder + name, *files, code);
        if (kept == Copy::unreadable) return false;
        if (kept == Copy::same) return true;
        code = 0;
    }
    MAKEDIR(s, cDbDir + "install");
    if (!make_archive(s, ui, folder + name, *files, "Varnisko-QX", code)) return false;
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
    int os_code = 0;
    const auto files = matched_files(s, aPatterns, os_code);
    if (!files || files->empty()) return false;
    return make_archive(s, ui, cZip, *files, cComment, os_code);
}

namespace {

bool make_archive(Session& s, ui::Ui& ui, const std::string& cZip, const std::vector<std::string>& files,
                  const std::string& cComment, int& os_code) {
    auto host = s.files->host_path(cZip);
    if (!host) return false;
    // Written anew under a temporary name and renamed over cZip by zip_close. Opened as zip_open
    // opens it, keeping the host's error number that zip_open drops.
    zip_error_t error;
    zip_error_init(&error);
    zip_t* zip = nullptr;
    if (zip_source_t* target = zip_source_file_create(host->c_str(), 0, -1, &error)) {
        zip = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!zip) zip_source_free(target);
    }
    os_code = zip ? 0 : host_number(&error);
    zip_error_fini(&error);
    if (!zip) return false;
    // The host's number of what failed the archive once it is open (its file, a source's file).
    const auto failed = [&](int code) {
        os_code = code;
        zip_discard(zip);
        return false;
    };

    ui.LICZNIK_NEW(static_cast<double>(files.size()), std::string("Przygotowanie pliku ZIP..."_pl));
    for (const auto& file : files) {
        ui.LICZNIK();
        auto source_path = s.files->host_path(file);
        zip_source_t* source = source_path ? SeamSource::for_archive(zip, *source_path) : nullptr;
        if (!source || zip_file_add(zip, entry_name(file).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            return failed(host_number(zip_get_error(zip)));
        }
    }
    const std::string comment = "QRV" + cComment;
    if (zip_set_archive_comment(zip, comment.data(), static_cast<zip_uint16_t>(comment.size())) < 0)
        return failed(host_number(zip_get_error(zip)));
    if (!fs::note_mutation("zip", *host)) return failed(errno);
    if (zip_close(zip) < 0) return failed(host_number(zip_get_error(zip)));
    return true;
}

}  // namespace

std::string ZIPMETRYKA(Session& s, const std::string& cZip) {
    if (!s.files->file_exists(cZip)) return "";
    auto host = s.files->host_path(cZip);
    if (!host) return "";
    zip_t* zip = opened_archive(*host, nullptr);
    if (!zip) return "";
    int length = 0;
    const char* comment = zip_get_archive_comment(zip, &length, ZIP_FL_ENC_RAW);
    std::string out = comment ? std::string(comment, static_cast<std::size_t>(length)) : std::string();
    zip_discard(zip);
    return out;
}

bool ZIPBLEDY(const std::string& /*host_path*/) { return false; }

}  // namespace qrv::installer
