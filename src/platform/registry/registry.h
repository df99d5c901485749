#pragma once
// The Windows registry of one user, kept in a REGEDIT4 text file. The calls mirror the ANSI
// registry functions of Windows: handles, result codes, access masks, in/out sizes. Names and
// strings are ANSI (code page 1250) bytes, passed through unchanged; key and value names are
// compared without regard to case and kept as written.
//
// Every change is written at once, whole, to a temporary file renamed over the store, under a lock
// that other processes honour; every call first re-reads the file when another process changed it.
// Only a file that is not there is an empty store, and only a file read whole and malformed is a
// damaged one (kept aside before the next save). A read the host refuses (the look at the file, its
// open, a read) is tried again a few times; refused still, the call fails with
// ERROR_REGISTRY_IO_FAILED and the store is neither answered from nor written over. A save the
// host refuses (the store's folder made, its lock file made or locked, the work file written,
// synced or renamed, a damaged store set aside) fails the call with ERROR_CANTWRITE, the store
// left as it was. The registry keeps such a change, with the host's number, and does it again to
// every copy of the tree it reads from the file, so that the process goes on seeing what it wrote;
// the next save that reaches the file carries every change kept, and only then are they forgotten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace qrv::rt {
class Pauser;
}

namespace qrv::reg {

using HKEY = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using REGSAM = std::uint32_t;

// Predefined root handles.
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// Name of a predefined root ("" for any other handle), and the handle of a root name (0 when none).
std::string_view root_name(HKEY root);
HKEY root_handle(std::string_view name);

// Result codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;  // the store's file could not be read
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx dispositions.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// 100-nanosecond intervals since 1 January 1601 UTC.
using FILETIME = std::uint64_t;
FILETIME filetime_now();

// What RegQueryInfoKey reports of a key.
struct KeyInfo {
    DWORD sub_keys = 0;
    DWORD max_sub_key_len = 0;  // characters, without the terminating zero
    DWORD max_class_len = 0;
    DWORD values = 0;
    DWORD max_value_name_len = 0;  // characters, without the terminating zero
    DWORD max_value_len = 0;       // bytes
    DWORD security_descriptor = 0;
    FILETIME last_write = 0;
};

// A key of the tree; sub-keys ordered by their folded name (as Windows enumerates them), values
// in the order they were first written.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

struct Key {
    std::string name;
    FILETIME last_write = 0;
    std::map<std::string, std::unique_ptr<Key>> sub_keys;  // by folded name
    std::vector<RegValue> values;

    Key* find(std::string_view name) const;
    RegValue* find_value(std::string_view name);
    Key& add(std::string_view name, FILETIME when);
};

// Names compare without regard to case: the folded form of an ANSI name.
std::string fold_name(std::string_view name);

// The roots of the store.
using Tree = std::map<HKEY, Key>;

// The store of the user: $XDG_CONFIG_HOME/qrv/registry.reg ($HOME/.config when unset).
std::filesystem::path default_store_path();

class Registry {
public:
    // file: the REGEDIT4 store; computer_name: seeds the computer-name value when it is missing
    // ("" seeds nothing).
    explicit Registry(std::filesystem::path file, std::string computer_name = {});
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::filesystem::path& file() const { return file_; }

    LONG RegOpenKeyExA(HKEY key, std::string_view sub_key, DWORD options, REGSAM sam, HKEY* result);
    LONG RegCreateKeyExA(HKEY key, std::string_view sub_key, DWORD reserved, std::string_view cls, DWORD options,
                         REGSAM sam, HKEY* result, DWORD* disposition);
    LONG RegQueryInfoKeyA(HKEY key, KeyInfo* info);
    LONG RegCloseKey(HKEY key);
    // name: a buffer whose size the in/out length gives (characters with the terminating zero);
    // on success the length becomes the characters written without the zero.
    LONG RegEnumKeyExA(HKEY key, DWORD index, std::string* name, DWORD* name_len, FILETIME* last_write);
    // data may be null (only the size is reported); no call writes past the end of a buffer, even
    // when the in/out size claims more room than the buffer has.
    LONG RegEnumValueA(HKEY key, DWORD index, std::string* name, DWORD* name_len, DWORD* type, std::string* data,
                       DWORD* data_size);
    LONG RegQueryValueExA(HKEY key, std::string_view value_name, DWORD* type, std::string* data, DWORD* data_size);
    LONG RegSetValueExA(HKEY key, std::string_view value_name, DWORD reserved, DWORD type, std::string_view data);
    LONG RegDeleteKeyA(HKEY key, std::string_view sub_key);
    LONG RegDeleteValueA(HKEY key, std::string_view value_name);

    // Each call, as "RegOpenKeyExA" and its arguments, for tests that look at the order of calls.
    std::function<void(const std::string&)> trace;
    // The pauses between the attempts at a read of the store the host refused (null: the system's).
    rt::Pauser* pauser = nullptr;

    // The reads of the store file the host refused on every attempt: how many calls failed so,
    // and the host's error number of the last, so that a caller can tell whether its own calls
    // met one and name it.
    struct Refusals {
        unsigned long count = 0;
        int os_error = 0;
    };
    const Refusals& read_refusals() const { return refusals_; }
    // The changes (a value set, a key made or deleted, a value deleted) whose save the host
    // refused and that no later save of this registry carried to the file: how many, and the
    // host's error number of the last refusal, 0 when every change reached the file. So a caller
    // can tell that what it or an earlier caller of the run wrote is not in the store yet, and name
    // the store and the number.
    struct Unsaved {
        std::size_t count = 0;
        int os_error = 0;
    };
    Unsaved unsaved() const;

private:
    struct Open {
        HKEY root;
        std::vector<std::string> path;
        REGSAM access;
    };
    struct FileStamp {
        std::uintmax_t ino = 0, size = 0;
        std::int64_t mtime_ns = -1;
        bool operator==(const FileStamp&) const = default;
    };

    static FileStamp stamp_of(const struct stat& st);
    void note(const std::string& call);
    // Brings the tree up to the file, trying a refused read again; ERROR_REGISTRY_IO_FAILED when
    // the host kept refusing it.
    LONG refresh();
    // One attempt: 0 when the tree is the file's (or the file is not there), else the host's
    // refusal, the tree then as it was.
    int read_in();
    int load();
    void seed();
    // A change as it edits the tree, by its key's place from the root: what a change whose save
    // the host refused does again to each copy of the tree read from the file.
    struct Edit {
        enum class Kind { key, value, no_key, no_value } kind = Kind::key;
        HKEY root = 0;
        std::vector<std::string> path;
        std::string name;  // the value's
        DWORD type = REG_NONE;
        std::string data;
    };
    // The edit of a change of kind at the key of handle and its sub-key path parts.
    Edit edit_at(Edit::Kind kind, HKEY handle, const std::vector<std::string>& parts, std::string_view name = {},
                 DWORD type = REG_NONE, std::string_view data = {}) const;
    // The name a change is kept under: a later refused change of the same kind at the same place
    // takes its place.
    static std::string name_of(const Edit& e);
    // Does the kept changes again, in the order they were made, to the tree just read.
    void apply_kept();
    // Runs a change under the file lock on a fresh copy of the tree and writes the result; `edit`
    // is what the change does, kept when the save is refused.
    LONG change(const Edit& edit, const std::function<LONG()>& body);
    // Each of these: 0, or the host's error number of the step it refused.
    int make_folder() const;
    int save();
    // Keeps the store file under a name of its own ("….damaged", then "….damaged.2" …).
    int set_aside() const;
    // Removes the work files that writers killed during a save left beside the store.
    void drop_stale_work_files() const;
    LONG resolve(HKEY handle, REGSAM need, Key** key, const Open** open = nullptr);

    std::filesystem::path file_;
    std::string computer_name_;
    Tree tree_;
    FileStamp stamp_;
    bool loaded_ = false;
    bool damaged_ = false;  // the file held what could not be read: set it aside before the next save
    Refusals refusals_;
    // The changes whose save was refused, by their names: in which order, the host's number and
    // what the change does.
    struct Refused {
        unsigned long order = 0;
        int os_error = 0;
        Edit edit;
    };
    std::map<std::string, Refused> unsaved_;
    unsigned long saves_refused_ = 0;
    std::map<HKEY, Open> handles_;
    HKEY next_handle_ = 0x100;
};

}  // namespace qrv::reg
