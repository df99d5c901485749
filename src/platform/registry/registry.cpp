#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/fs/file_handle.h"
#include "platform/fs/fs.h"
#include "platform/fs/host_files.h"
#include "platform/fs/held_writes.h"
#include "platform/registry/regfile.h"
#include "platform/runtime/settings.h"
#include "platform/text/codepage.h"

namespace qrv::reg {

namespace {

struct RootEntry {
    HKEY handle;
    std::string_view name;
};
constexpr std::array<RootEntry, 7> kRoots = {{
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
}};

bool is_root(HKEY h) { return h >= HKEY_CLASSES_ROOT && h <= HKEY_DYN_DATA; }

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// A read of the store the host refuses is tried again a few times, 0.1 s apart, before the call
// fails: a network home folder may answer the next time.
constexpr int kReadAttempts = 3;
constexpr int kReadPause = 10;  // hundredths of a second

const std::array<unsigned char, 256>& fold_table() {
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
            int oem = text::unicode_to_cp852(text::cp1250_to_unicode(static_cast<unsigned char>(b)));
            if (oem < 0) continue;
            int ansi = text::unicode_to_cp1250(text::cp852_to_unicode(text::upper852(static_cast<unsigned char>(oem))));
            if (ansi >= 0) t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(ansi);
        }
        return t;
    }();
    return table;
}

// Names reach the registry as C strings: nothing after a zero byte counts.
std::string_view c_str(std::string_view s) { return s.substr(0, s.find('\0')); }

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Splits a sub-key path into its names; a single trailing backslash is allowed.
LONG split_path(std::string_view path, std::vector<std::string>& parts) {
    path = c_str(path);
    if (path.empty()) return ERROR_SUCCESS;
    if (path.back() == '\\') path.remove_suffix(1);
    for (;;) {
        std::size_t slash = path.find('\\');
        std::string_view part = path.substr(0, slash);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        if (slash == std::string_view::npos) return ERROR_SUCCESS;
        path.remove_prefix(slash + 1);
    }
}

// Copies bytes into a caller's buffer of the given capacity (the smaller of the size the caller
// claims and the buffer it really passed).
LONG copy_out(std::string_view bytes, std::string* data, DWORD* size) {
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (data) {
        std::size_t room = std::min<std::size_t>(*size, data->size());
        if (bytes.size() > room) {
            *size = static_cast<DWORD>(bytes.size());
            return ERROR_MORE_DATA;
        }
        data->replace(0, bytes.size(), bytes);
    }
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
}

// A name and its terminating zero into a buffer of *len characters.
LONG copy_name(std::string_view name, std::string* buf, DWORD* len) {
    if (!buf || !len) return ERROR_INVALID_PARAMETER;
    std::size_t room = std::min<std::size_t>(*len, buf->size());
    if (name.size() + 1 > room) return ERROR_MORE_DATA;
    buf->replace(0, name.size(), name);
    (*buf)[name.size()] = '\0';
    *len = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

std::string hex_handle(HKEY h) {
    if (is_root(h)) return std::string(root_name(h));
    return "#" + std::to_string(h);
}

FILETIME to_filetime(std::int64_t unix_ns) {
    return static_cast<FILETIME>(unix_ns / 100 + 116444736000000000LL);
}

const std::vector<std::string> kComputerNamePath = {"System", "CurrentControlSet", "Control", "ComputerName",
                                                    "ComputerName"};

}  // namespace

std::string_view root_name(HKEY root) {
    for (const auto& r : kRoots)
        if (r.handle == root) return r.name;
    return {};
}

HKEY root_handle(std::string_view name) {
    for (const auto& r : kRoots)
        if (r.name == name) return r.handle;
    return 0;
}

std::filesystem::path default_store_path() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "qrv" / "registry.reg";
}

FILETIME filetime_now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return to_filetime(ns);
}

std::string fold_name(std::string_view name) {
    const auto& t = fold_table();
    std::string out(name);
    for (auto& c : out) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
    return out;
}

Key* Key::find(std::string_view n) const {
    auto it = sub_keys.find(fold_name(n));
    return it == sub_keys.end() ? nullptr : it->second.get();
}

RegValue* Key::find_value(std::string_view n) {
    std::string folded = fold_name(n);
    for (auto& v : values)
        if (v.name.size() == n.size() && fold_name(v.name) == folded) return &v;
    return nullptr;
}

Key& Key::add(std::string_view n, FILETIME when) {
    auto& slot = sub_keys[fold_name(n)];
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = std::string(n);
        slot->last_write = when;
        last_write = when;
    }
    return *slot;
}

Registry::FileStamp Registry::stamp_of(const struct stat& st) {
    return {st.st_ino, static_cast<std::uintmax_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

Registry::Registry(std::filesystem::path file, std::string computer_name)
    : file_(std::move(file)), computer_name_(std::move(computer_name)) {}

Registry::~Registry() = default;

void Registry::note(const std::string& call) {
    if (trace) trace(call);
}

LONG Registry::refresh() {
    for (int attempt = 1;; ++attempt) {
        const int refused = read_in();
        if (refused == 0) return ERROR_SUCCESS;
        if (attempt == kReadAttempts) {
            // Nothing is answered from a store that could not be read, nor written over it: the
            // next call reads it again.
            tree_.clear();
            stamp_ = {};
            loaded_ = false;
            ++refusals_.count;
            refusals_.os_error = refused;
            return ERROR_REGISTRY_IO_FAILED;
        }
        (pauser ? *pauser : rt::system_pauser()).sleep_hundredths(kReadPause);
    }
}

int Registry::read_in() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        const int err = errno;
        // Only a store that is not there is an empty one; any other refusal is no answer.
        if (!fs::is_absence(err)) return err;
        if (!loaded_ || stamp_ != FileStamp{}) {
            tree_.clear();
            stamp_ = {};
            seed();
            apply_kept();
            loaded_ = true;
        }
        return 0;
    }
    if (loaded_ && stamp_of(st) == stamp_) return 0;
    return load();
}

int Registry::load() {
    io::FileHandle file = io::FileHandle::open_existing(file_, O_RDONLY);
    if (!file) {
        const int err = errno;
        if (!fs::is_absence(err)) return err;
        // Gone since it was looked at: there is no store.
        tree_.clear();
        stamp_ = {};
        seed();
        apply_kept();
        loaded_ = true;
        return 0;
    }
    // The tree is replaced only by a file read whole: a read the host refused is no damage.
    struct stat st {};
    std::string text;
    int refused = file.stat(st) ? 0 : errno;
    char buf[65536];
    while (refused == 0) {
        const long n = file.pread_some(buf, sizeof buf, text.size());
        if (n < 0) refused = errno;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    file.reset();
    if (refused != 0) return refused;
    tree_.clear();
    stamp_ = stamp_of(st);
    std::size_t unread = 0;
    const bool regedit4 = read_regedit4(text, tree_, to_filetime(stamp_.mtime_ns), &unread);
    if (!regedit4) tree_.clear();
    // What could not be read would be gone with the next save: the file is kept aside first.
    damaged_ = !regedit4 || unread > 0;
    seed();
    apply_kept();
    loaded_ = true;
    return 0;
}

void Registry::seed() {
    for (const auto& r : kRoots) {
        Key& root = tree_[r.handle];
        root.name = std::string(r.name);
    }
    if (computer_name_.empty()) return;
    Key* key = &tree_[HKEY_LOCAL_MACHINE];
    const FILETIME now = filetime_now();
    for (const auto& part : kComputerNamePath) key = &key->add(part, now);
    if (!key->find_value("ComputerName")) key->values.push_back({"ComputerName", REG_SZ, computer_name_ + '\0'});
}

int Registry::make_folder() const {
    // Each missing level from the top, each told to the fault seam before it is made.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = file_.parent_path(); !at.empty() && at != at.root_path();
         at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) break;
        if (!fs::is_absence(errno)) return errno != 0 ? errno : EIO;
        missing.push_back(at);
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (!fs::note_mutation("mkdir", level->string())) return errno;
        if (::mkdir(level->c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

int Registry::save() {
    // Table writes held back go first, so that the store never runs ahead of them.
    if (const int err = io::write_out_held_quietly()) return err;
    const std::string text = write_regedit4(tree_);
    const std::string tmp = file_.string() + ".tmp" + std::to_string(::getpid());
    if (!fs::note_mutation("create", tmp)) return errno;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = fs::note_mutation("write", tmp) ? io::write_all(fd, text.data(), text.size(), 0, tmp) : errno;
    // Readers know the file by inode, size and time. An inode is soon reused and the clock is
    // coarse, so every new version is made strictly younger than the one it replaces.
    struct stat st {};
    if (err == 0 && stamp_.mtime_ns >= 0 && ::fstat(fd, &st) == 0 && stamp_of(st).mtime_ns <= stamp_.mtime_ns) {
        const std::int64_t next = stamp_.mtime_ns + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {next / 1000000000, next % 1000000000}};
        ::futimens(fd, times);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && damaged_) {
        // A file that was not all ours to read is kept aside, whole, before it is replaced.
        err = set_aside();
        if (err == 0) damaged_ = false;
    }
    if (err == 0 && !fs::note_mutation("rename", tmp)) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), file_.c_str()) != 0) err = errno;
    if (err != 0) {
        // The work file is this process's own; one the host keeps goes with the next save, or
        // with the first save after this process is gone.
        if (fs::note_mutation("erase", tmp)) ::unlink(tmp.c_str());
        return err;
    }
    if (::stat(file_.c_str(), &st) == 0) stamp_ = stamp_of(st);
    return 0;
}

namespace {

// A copy of the store, whole, under the new name aside, made exclusively (EEXIST when the name is
// taken): 0, or the error number of the read or the write that failed, when no copy is left. The
// store is read through the file layer (fs::read_host_file), whose open and reads pass the seam.
int copy_aside(const std::string& store, const std::string& aside) {
    std::string bytes;
    if (const int err = fs::read_host_file(store, bytes)) return err;
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = fs::note_mutation("write", aside) ? io::write_all(fd, bytes.data(), bytes.size(), 0, aside) : errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0 && fs::note_mutation("erase", aside)) ::unlink(aside.c_str());
    return err;
}

}  // namespace

int Registry::set_aside() const {
    const std::string base = file_.string() + ".damaged";
    for (int n = 1; n < 10000; ++n) {
        // An earlier copy set aside is never overwritten: a link to a name taken fails.
        const std::string aside = n == 1 ? base : base + "." + std::to_string(n);
        if (!fs::note_mutation("create", aside)) return errno;
        if (::link(file_.c_str(), aside.c_str()) == 0) return 0;
        if (errno == EEXIST) continue;
        // A file system without links gets a copy, which also refuses a name taken. Only a store
        // the host says is gone has nothing left to keep; one it would not let be read is no copy.
        const int copied = copy_aside(file_.string(), aside);
        if (copied == EEXIST) continue;
        return fs::is_absence(copied) ? 0 : copied;
    }
    return EEXIST;
}

void Registry::drop_stale_work_files() const {
    // Only a writer holding the lock writes a work file; one whose process is gone was cut short.
    const std::string prefix = file_.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(file_.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH && fs::note_mutation("erase", e.path().string()))
            ::unlink(e.path().c_str());
    }
}

Registry::Unsaved Registry::unsaved() const {
    Unsaved out;
    out.count = unsaved_.size();
    unsigned long last = 0;
    for (const auto& [what, r] : unsaved_)
        if (r.order >= last) {
            last = r.order;
            out.os_error = r.os_error;
        }
    return out;
}

Registry::Edit Registry::edit_at(Edit::Kind kind, HKEY handle, const std::vector<std::string>& parts,
                                 std::string_view name, DWORD type, std::string_view data) const {
    Edit e{kind, handle, {}, std::string(c_str(name)), type, std::string(data)};
    if (auto it = handles_.find(handle); it != handles_.end()) {
        e.root = it->second.root;
        e.path = it->second.path;
    }
    e.path.insert(e.path.end(), parts.begin(), parts.end());
    return e;
}

std::string Registry::name_of(const Edit& e) {
    std::string out = std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.root);
    for (const auto& part : e.path) out += "\\" + fold_name(part);
    return out + "\n" + fold_name(e.name);
}

void Registry::apply_kept() {
    std::vector<const Refused*> in_order;
    for (const auto& [what, r] : unsaved_) in_order.push_back(&r);
    std::sort(in_order.begin(), in_order.end(), [](const Refused* a, const Refused* b) { return a->order < b->order; });
    const FILETIME now = filetime_now();
    for (const Refused* r : in_order) {
        const Edit& e = r->edit;
        if (!is_root(e.root)) continue;
        const bool makes = e.kind == Edit::Kind::key || e.kind == Edit::Kind::value;
        Key* parent = nullptr;
        Key* k = &tree_[e.root];
        for (const auto& part : e.path) {
            Key* next = k->find(part);
            if (!next && makes) next = &k->add(part, now);
            parent = k;
            k = next;
            if (!k) break;  // nothing to remove where the key is not
        }
        if (!k) continue;
        switch (e.kind) {
        case Edit::Kind::key: break;
        case Edit::Kind::value:
            if (RegValue* old = k->find_value(e.name)) {
                old->type = e.type;
                old->data = e.data;
            } else {
                k->values.push_back({e.name, e.type, e.data});
            }
            k->last_write = now;
            break;
        case Edit::Kind::no_value:
            if (RegValue* v = k->find_value(e.name)) {
                k->values.erase(k->values.begin() + (v - k->values.data()));
                k->last_write = now;
            }
            break;
        case Edit::Kind::no_key:
            if (parent && k->sub_keys.empty()) {
                parent->sub_keys.erase(fold_name(e.path.back()));
                parent->last_write = now;
            }
            break;
        }
    }
}

LONG Registry::change(const Edit& edit, const std::function<LONG()>& body) {
    // A change whose save did not reach the file is kept, and done again to the tree each time it
    // is read from the file, until a save carries it: the process goes on seeing what it wrote.
    auto refused = [&](int err) {
        unsaved_[name_of(edit)] = Refused{++saves_refused_, err != 0 ? err : EIO, edit};
        loaded_ = false;  // read again, with every change kept
        return ERROR_CANTWRITE;
    };
    // The lock file, and the store's folder, made when missing, each change told to the fault seam.
    const std::string lock_name = file_.string() + ".lock";
    io::FileHandle lock = io::FileHandle::open(lock_name, O_RDWR);
    if (!lock && fs::is_absence(errno)) {
        if (const int err = make_folder()) return refused(err);
        if (!fs::note_mutation("create", lock_name)) return refused(errno);
        lock = io::FileHandle::open(lock_name, O_RDWR | O_CREAT, 0600);
    }
    if (!lock) return refused(errno);
    // A lock the host will not take is no lock got: the store is not written without it.
    if (const int err = fs::lock_host(lock.get(), lock_name)) return refused(err);
    drop_stale_work_files();
    LONG rc = refresh();
    if (rc == ERROR_SUCCESS) rc = body();
    if (rc == ERROR_SUCCESS) {
        if (const int err = save()) return refused(err);
        // The tree just saved was read with every change kept done again: the file has them all.
        unsaved_.clear();
    }
    if (rc != ERROR_SUCCESS) loaded_ = false;  // what the change did to the tree is not the file's
    return rc;
}

LONG Registry::resolve(HKEY handle, REGSAM need, Key** key, const Open** open) {
    if (is_root(handle)) {
        *key = &tree_[handle];
        if (open) *open = nullptr;
        return ERROR_SUCCESS;
    }
    auto it = handles_.find(handle);
    if (it == handles_.end()) return ERROR_INVALID_HANDLE;
    if ((it->second.access & need) != need) return ERROR_ACCESS_DENIED;
    Key* k = &tree_[it->second.root];
    for (const auto& part : it->second.path) {
        k = k->find(part);
        if (!k) return ERROR_KEY_DELETED;
    }
    *key = k;
    if (open) *open = &it->second;
    return ERROR_SUCCESS;
}

LONG Registry::RegOpenKeyExA(HKEY key, std::string_view sub_key, DWORD options, REGSAM sam, HKEY* result) {
    note("RegOpenKeyExA(" + hex_handle(key) + ", " + std::string(c_str(sub_key)) + ", " + std::to_string(options) +
         ", " + std::to_string(sam) + ")");
    if (!result) return ERROR_INVALID_PARAMETER;
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* base = nullptr;
    const Open* open = nullptr;
    if (LONG rc = resolve(key, 0, &base, &open); rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> parts;
    if (LONG rc = split_path(sub_key, parts); rc != ERROR_SUCCESS) return rc;
    Open opened{open ? open->root : key, open ? open->path : std::vector<std::string>{}, sam};
    Key* k = base;
    for (const auto& part : parts) {
        k = k->find(part);
        if (!k) return ERROR_FILE_NOT_FOUND;
        opened.path.push_back(k->name);
    }
    HKEY h = next_handle_;
    next_handle_ += 4;
    handles_.emplace(h, std::move(opened));
    *result = h;
    return ERROR_SUCCESS;
}

LONG Registry::RegCreateKeyExA(HKEY key, std::string_view sub_key, DWORD /*reserved*/, std::string_view /*cls*/,
                               DWORD /*options*/, REGSAM sam, HKEY* result, DWORD* disposition) {
    note("RegCreateKeyExA(" + hex_handle(key) + ", " + std::string(c_str(sub_key)) + ", " + std::to_string(sam) +
         ")");
    if (!result) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    if (LONG rc = split_path(sub_key, parts); rc != ERROR_SUCCESS) return rc;
    for (const auto& part : parts)
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20) return ERROR_INVALID_PARAMETER;
    bool created = false;
    Open opened{};
    auto walk = [&](bool create) -> LONG {
        Key* base = nullptr;
        const Open* open = nullptr;
        if (LONG rc = resolve(key, 0, &base, &open); rc != ERROR_SUCCESS) return rc;
        opened = {open ? open->root : key, open ? open->path : std::vector<std::string>{}, sam};
        Key* k = base;
        for (const auto& part : parts) {
            Key* next = k->find(part);
            if (!next) {
                if (!create) return ERROR_FILE_NOT_FOUND;
                if (open && !(open->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                next = &k->add(part, filetime_now());
                created = true;
            }
            opened.path.push_back(next->name);
            k = next;
        }
        return ERROR_SUCCESS;
    };
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    LONG rc = walk(false);
    if (rc == ERROR_FILE_NOT_FOUND) {
        rc = change(edit_at(Edit::Kind::key, key, parts), [&] { return walk(true); });
        // Another process may have made the key meanwhile; then nothing was written.
    }
    if (rc != ERROR_SUCCESS) return rc;
    HKEY h = next_handle_;
    next_handle_ += 4;
    handles_.emplace(h, std::move(opened));
    *result = h;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG Registry::RegQueryInfoKeyA(HKEY key, KeyInfo* info) {
    note("RegQueryInfoKeyA(" + hex_handle(key) + ")");
    if (!info) return ERROR_INVALID_PARAMETER;
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* k = nullptr;
    if (LONG rc = resolve(key, KEY_QUERY_VALUE, &k); rc != ERROR_SUCCESS) return rc;
    KeyInfo out;
    out.sub_keys = static_cast<DWORD>(k->sub_keys.size());
    for (const auto& [folded, sub] : k->sub_keys)
        out.max_sub_key_len = std::max<DWORD>(out.max_sub_key_len, static_cast<DWORD>(sub->name.size()));
    out.values = static_cast<DWORD>(k->values.size());
    for (const auto& v : k->values) {
        out.max_value_name_len = std::max<DWORD>(out.max_value_name_len, static_cast<DWORD>(v.name.size()));
        out.max_value_len = std::max<DWORD>(out.max_value_len, static_cast<DWORD>(v.data.size()));
    }
    out.last_write = k->last_write;
    *info = out;
    return ERROR_SUCCESS;
}

LONG Registry::RegCloseKey(HKEY key) {
    note("RegCloseKey(" + hex_handle(key) + ")");
    if (is_root(key)) return ERROR_SUCCESS;
    return handles_.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG Registry::RegEnumKeyExA(HKEY key, DWORD index, std::string* name, DWORD* name_len, FILETIME* last_write) {
    note("RegEnumKeyExA(" + hex_handle(key) + ", " + std::to_string(index) + ")");
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* k = nullptr;
    if (LONG rc = resolve(key, KEY_ENUMERATE_SUB_KEYS, &k); rc != ERROR_SUCCESS) return rc;
    if (index >= k->sub_keys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = std::next(k->sub_keys.begin(), static_cast<std::ptrdiff_t>(index));
    if (LONG rc = copy_name(it->second->name, name, name_len); rc != ERROR_SUCCESS) return rc;
    if (last_write) *last_write = it->second->last_write;
    return ERROR_SUCCESS;
}

LONG Registry::RegEnumValueA(HKEY key, DWORD index, std::string* name, DWORD* name_len, DWORD* type,
                             std::string* data, DWORD* data_size) {
    note("RegEnumValueA(" + hex_handle(key) + ", " + std::to_string(index) + ")");
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* k = nullptr;
    if (LONG rc = resolve(key, KEY_QUERY_VALUE, &k); rc != ERROR_SUCCESS) return rc;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& v = k->values[index];
    if (LONG rc = copy_name(v.name, name, name_len); rc != ERROR_SUCCESS) return rc;
    if (type) *type = v.type;
    return copy_out(v.data, data, data_size);
}

LONG Registry::RegQueryValueExA(HKEY key, std::string_view value_name, DWORD* type, std::string* data,
                                DWORD* data_size) {
    value_name = c_str(value_name);
    note("RegQueryValueExA(" + hex_handle(key) + ", " + std::string(value_name) + ")");
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* k = nullptr;
    if (LONG rc = resolve(key, KEY_QUERY_VALUE, &k); rc != ERROR_SUCCESS) return rc;
    const RegValue* v = k->find_value(value_name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    return copy_out(v->data, data, data_size);
}

LONG Registry::RegSetValueExA(HKEY key, std::string_view value_name, DWORD /*reserved*/, DWORD type,
                              std::string_view data) {
    value_name = c_str(value_name);
    note("RegSetValueExA(" + hex_handle(key) + ", " + std::string(value_name) + ", " + std::to_string(type) + ")");
    if (value_name.size() > kMaxValueName || has_line_break(value_name)) return ERROR_INVALID_PARAMETER;
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* k = nullptr;
    if (LONG rc = resolve(key, KEY_SET_VALUE, &k); rc != ERROR_SUCCESS) return rc;
    return change(edit_at(Edit::Kind::value, key, {}, value_name, type, data), [&]() -> LONG {
        Key* target = nullptr;
        if (LONG rc = resolve(key, KEY_SET_VALUE, &target); rc != ERROR_SUCCESS) return rc;
        if (RegValue* old = target->find_value(value_name)) {
            old->type = type;
            old->data = std::string(data);
        } else {
            target->values.push_back({std::string(value_name), type, std::string(data)});
        }
        target->last_write = filetime_now();
        return ERROR_SUCCESS;
    });
}

LONG Registry::RegDeleteKeyA(HKEY key, std::string_view sub_key) {
    note("RegDeleteKeyA(" + hex_handle(key) + ", " + std::string(c_str(sub_key)) + ")");
    std::vector<std::string> parts;
    if (LONG rc = split_path(sub_key, parts); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    return change(edit_at(Edit::Kind::no_key, key, parts), [&]() -> LONG {
        Key* base = nullptr;
        const Open* open = nullptr;
        if (LONG rc = resolve(key, 0, &base, &open); rc != ERROR_SUCCESS) return rc;
        // The key itself when no sub-key is named: walk from its root instead.
        std::vector<std::string> path = parts;
        if (path.empty()) {
            if (!open || open->path.empty()) return ERROR_ACCESS_DENIED;
            path = open->path;
            base = &tree_[open->root];
        }
        Key* parent = base;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            parent = parent->find(path[i]);
            if (!parent) return ERROR_FILE_NOT_FOUND;
        }
        auto it = parent->sub_keys.find(fold_name(path.back()));
        if (it == parent->sub_keys.end()) return ERROR_FILE_NOT_FOUND;
        if (!it->second->sub_keys.empty()) return ERROR_ACCESS_DENIED;
        parent->sub_keys.erase(it);
        parent->last_write = filetime_now();
        return ERROR_SUCCESS;
    });
}

LONG Registry::RegDeleteValueA(HKEY key, std::string_view value_name) {
    value_name = c_str(value_name);
    note("RegDeleteValueA(" + hex_handle(key) + ", " + std::string(value_name) + ")");
    if (LONG rc = refresh(); rc != ERROR_SUCCESS) return rc;
    Key* k = nullptr;
    if (LONG rc = resolve(key, KEY_SET_VALUE, &k); rc != ERROR_SUCCESS) return rc;
    if (!k->find_value(value_name)) return ERROR_FILE_NOT_FOUND;
    return change(edit_at(Edit::Kind::no_value, key, {}, value_name), [&]() -> LONG {
        Key* target = nullptr;
        if (LONG rc = resolve(key, KEY_SET_VALUE, &target); rc != ERROR_SUCCESS) return rc;
        RegValue* v = target->find_value(value_name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        target->values.erase(target->values.begin() + (v - target->values.data()));
        target->last_write = filetime_now();
        return ERROR_SUCCESS;
    });
}

}  // namespace qrv::reg
