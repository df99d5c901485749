#pragma once
// Files and folders as the system sees them: Windows-form path strings in code page 852
// ("C:\Varnisko\Qrv\2026\", ".\str\", "str\nazwy.dbf") turned into host paths, and the file and
// folder operations the library is built on (FILE, FERASE, FRENAME, _COPYFILE, FATTR, ADIR,
// DIRECTORY, CREATEDIR, FOPEN, FCREATE, FREAD, FWRITE, FSEEK, FCLOSE …).
//
// Path mapping
//   "X:\a\b"   drive X through the drive map, then the components a and b
//   "X:a"      taken as "X:\a" (there is no per-drive current folder here)
//   ".\a", "a" relative to the kit folder, captured once when the FileSystem is made (never chdir);
//              "..\a" reaches the kit's parent
//   "\a"       the root of drive C
//   "\\server\share\…", an unmapped drive letter, a component holding < > " | * ? or a control
//              character: not mappable; every operation on such a path fails (error ENOENT/EINVAL).
//   "\" and "/" both separate components; "." is dropped and ".." goes up (never above a drive's
//   root).
//   Each component is taken exactly when it exists so, else the existing entry of the folder that is
//   equal to it without regard to case (852 upper case, so "ks_dok.dbf" finds "KS_DOK.DBF" and
//   "żółw" finds "ŻÓŁW"); when several entries qualify the first by byte order wins. A component
//   that does not exist, and every one after it, is kept as written, so a file can be created.
//   Host names are the UTF-8 form of the 852 bytes.
//
// Attributes (letters R H S D A, in the order the runtime writes them)
//   R  the file has no write permission bit. Opening it for writing, creating it anew, copying onto
//      it and erasing it fail with EACCES, as on Windows (a rename is allowed), even for a process
//      that the host would let write it.
//   H  the name starts with "." or the extended attribute "user.DOSATTRIB" has bit 0x02;
//   S  "user.DOSATTRIB" has bit 0x04;  A  bit 0x20, or for a plain file without that attribute.
//      "user.DOSATTRIB" holds the text "0x<hex>", the form Wine and Samba read and write. Where the
//      host file system keeps no extended attributes, setting H or S fails while clearing them and
//      any change of A succeed without effect; a leading "." cannot be cleared.
//   D  a folder.
//
// Listings give names in code page 852. (The original's listing gives ANSI names that its callers
// convert to 852; callers of this one must not convert again.) A name whose 852 form would hold
// "\", "/", "*", "?" or a control character, or that has no 852 form, is left out of every listing,
// as are symbolic links to folders or to nothing (so recursive walks never follow a link), sockets,
// pipes and devices. A listing that takes folders gives "." and ".." first, as Windows does, except
// at a drive's root, when the mask matches them.
//
// Failure is reported by the result (false, -1, a non-positive handle, nullopt); last_error()
// then gives the host's error number (FERROR), 0 after a call that succeeded.
//
// Only ENOENT and ENOTDIR mean that something is not there (is_absence). Any other refusal of a
// look, an open, a read or a listing says nothing of whether it is there: a caller whose decision
// rests on it fails instead, naming the file and the host's error number.
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/date.h"

struct stat;

namespace qrv::fs {

// Whether the host's error number says that nothing is there (ENOENT, ENOTDIR); 0 is none.
inline bool is_absence(int os_error) { return os_error == 2 /* ENOENT */ || os_error == 20 /* ENOTDIR */; }
// Whether the host's error number of a refused erase, rename or write says that the file is in use
// (held): the program file of a running process (ETXTBSY) or a file an open of a table holds
// (EBUSY), as Windows refuses a file another program has open. Any other refusal is the disk's or
// the permissions', which waiting does not change.
inline bool is_held(int os_error) { return os_error == 16 /* EBUSY */ || os_error == 26 /* ETXTBSY */; }

// Drive letter (upper case) -> host folder.
using DriveMap = std::map<char, std::string>;

// "C=/srv/qrv-c;Z=/": letters in either case, entries separated by ";"; malformed entries skipped.
DriveMap parse_drive_map(std::string_view spec);

// Attribute bits; the letters above.
enum Attr : unsigned {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrFolder = 0x10,
    kAttrArchive = 0x20,
};
// Attribute text in the order R H S D A ("A", "D", "RA", "HSA", "HD" …).
std::string attr_text(unsigned attrs);

// Whether a name (code page 852) matches a listing's mask as list() matches it.
bool mask_matches(std::string_view mask, std::string_view name852);

// One entry of a listing (DIRECTORY): name, size, modification date and time, attribute text.
struct DirEntry {
    std::string name;  // code page 852
    std::int64_t size = 0;
    rt::Date date;
    std::string time;  // "hh:mm:ss", local time
    std::string attr;  // attr_text of the entry's bits
    bool is_folder() const { return attr.find('D') != std::string::npos; }
};

enum class OpenMode { Read, Write, ReadWrite };

struct FolderNames;
enum class SeekFrom { Start = 0, Current = 1, End = 2 };

class FileSystem {
public:
    // From the environment: the drive map from QRV_DRIVES when set and not empty, else
    // C = $XDG_DATA_HOME/qrv/drive_c (XDG default ~/.local/share) and Z = "/"; the kit folder is
    // the current folder now.
    FileSystem();
    // An explicit drive map and kit folder (host paths), for tests and tools.
    FileSystem(DriveMap drives, std::string kit_folder);
    ~FileSystem();  // closes every handle still open
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    const DriveMap& drives() const { return drives_; }
    const std::string& kit_folder() const { return kit_; }
    // Creates the drive map's missing root folders (the start of a run does this once).
    bool make_drive_roots();

    // The host path of a Windows-form path, or nullopt when it cannot be mapped (see above).
    std::optional<std::string> host_path(std::string_view path) const;
    // host_path, with unlisted receiving the host's refusal of a listing on the way that would have
    // told another spelling of a name not there as written (0 when there was none): the path then
    // says nothing of whether such an entry is there.
    std::optional<std::string> host_path(std::string_view path, int* unlisted) const;
    // The Windows-form 852 path of a host path, by the drive whose root is its longest prefix;
    // a folder gets a final "\". nullopt when no drive holds it.
    std::optional<std::string> windows_path(std::string_view host, bool folder = false) const;

    // ---- tests ----
    // Each is a look at the path (Op::Look; a name with * or ? is a listing, Op::List) and sets
    // look_error(): 0 when the answer is sure (the entry is there, or the host said it is not:
    // ENOENT, ENOTDIR, or a path that cannot be mapped), else the host's refusal, when a false, -1
    // or nullopt means only that the host would not tell. last_error() takes a refusal too and is
    // otherwise left as it was.
    // FILE: a plain file; with * or ? in the name, any plain, hidden or system file that matches.
    bool file_exists(std::string_view path) const;
    // file_exists for a name that is seldom there (a marker, a file just erased): where the
    // folder's names are kept, a missing name costs no look at the name itself.
    bool rare_file_exists(std::string_view path) const;
    bool folder_exists(std::string_view path) const;  // FEXISTS(…, "D")
    bool exists(std::string_view path) const;          // either
    // Size of a plain file; -1 when there is none.
    std::int64_t file_size(std::string_view path) const;
    // A plain file's host path and size from one look at it; nullopt when there is none (a name
    // with * or ? names none here).
    struct FoundFile {
        std::string host;
        std::int64_t size = 0;
    };
    std::optional<FoundFile> find_file(std::string_view path) const;
    // Attribute bits; nullopt when nothing is there.
    std::optional<unsigned> attributes(std::string_view path) const;

    // ---- files ----
    bool erase(std::string_view path);  // FERASE: a plain file without R
    // erase where file_exists says there is a file: nullopt, with nothing done, where it says there
    // is none; one look at the name serves both. A look the host refuses fails as the erase would.
    std::optional<bool> erase_file(std::string_view path);
    // FRENAME: a file or folder; fails when the destination exists (unless it is the same entry,
    // whose name then takes the new spelling) or lies on another host file system.
    bool rename(std::string_view from, std::string_view to);
    // _COPYFILE: contents, permission bits, modification time and "user.DOSATTRIB" of a plain file;
    // an existing destination is replaced unless it has R or is a folder. The source's open and its
    // reads are those of an existing file (Op::Open, Op::Read).
    bool copy_file(std::string_view from, std::string_view to);
    // After a copy_file that failed: whether the failure was the source's (not there, no plain
    // file, or the host would not let it be opened or read) rather than the destination's.
    bool copy_source_failed() const { return copy_source_failed_; }
    // FATTR with a change text such as "-R-S-H" or "+H": each letter R H S A after "+" or "-".
    bool change_attributes(std::string_view path, std::string_view change);
    // The whole file; nullopt when it cannot be read.
    std::optional<std::string> read_whole(std::string_view path);
    // Creates (replaces) the file with these bytes. made, when given, tells whether the file was
    // made (or emptied) before a failure: what the write then cut is the caller's to remove.
    bool write_whole(std::string_view path, std::string_view bytes, bool* made = nullptr);

    // ---- folders ----
    // CREATEDIR: one level, a final "\" allowed; host, when given, receives the folder's host path.
    bool make_folder(std::string_view path, std::string* host = nullptr);
    bool remove_folder(std::string_view path);  // an empty folder
    // Removes a folder and everything under it; links are removed, never followed. The R attribute
    // of the files inside does not stop it. True when nothing of it is left (also when nothing was
    // there); false when anything stayed or the path names a file.
    bool remove_tree(std::string_view path);
    // Listing of "folder\mask" ("C:\a\*.dbf", ".\str\*.*"). The mask takes * and ? and is compared
    // without regard to case; "*.*" and "*" match every name, "*." the names without a dot.
    // kinds as DIRECTORY takes them: "" plain files only (ADIR), "H" also hidden ones, "S" also
    // system ones, "D" also folders; letters combine ("DHS"). Sorted as NTFS lists a folder: by the
    // character codes of the names in upper case. An empty mask is "*.*". A folder that cannot be
    // read gives an empty list and last_error (ENOENT when it is not there), and so does a listed
    // entry the host will not let be looked at: a listing is whole or it failed.
    std::vector<DirEntry> list(std::string_view folder_and_mask, std::string_view kinds = "");

    // ---- handles (FOPEN …): positive on success, -1 on failure ----
    int open(std::string_view path, OpenMode mode);  // an existing plain file
    int create(std::string_view path);                // created or emptied, opened read-write
    // Count of bytes read / written; -1 on a bad handle or a refused operation (a write that fails
    // part way gives the count it wrote, with last_error; one the host keeps answering with 0 bytes
    // fails with EIO, as io::write_all writes). A read gives fewer bytes than asked only at the end
    // of the file; one that ends before the size the file had at its open fails with EIO.
    long read(int handle, char* buffer, long count);
    std::string read(int handle, long count);
    long write(int handle, std::string_view bytes);
    // The new position from the start; -1 on failure.
    long long seek(int handle, long long offset, SeekFrom from);
    long long size(int handle);  // the open file's size; -1 on failure
    bool close(int handle);

    int last_error() const { return last_error_; }  // FERROR
    // The host's refusal of the last look above; 0 when it answered.
    int look_error() const { return look_error_; }

private:
    struct Handle {
        int fd;
        std::string host;
        int seen = 0;  // the fault seam's name of this open (see fault_seam.h)
        // The size the file had at its open, or was told since or written to by this handle: a
        // read that ends before it ended early (io::early_end).
        std::uint64_t known = 0;
    };
    bool fail(int err);
    bool ok();
    // One look at a path for the tests above: true with st filled when something is there; false
    // with look_error() 0 when the host said nothing is, else the host's refusal. host, when given,
    // receives the mapped path.
    bool look(std::string_view path, struct stat& st, std::string* host = nullptr, bool rare = false) const;
    // existing: the file was there before (an open the fault seam counts), not made by create.
    int add_handle(int fd, std::string host, bool existing);
    Handle* handle_of(int handle);
    std::vector<DirEntry> scan(std::string_view folder_and_mask, std::string_view kinds, int& err) const;
    // The host folder a listing of folder (the part before the mask) reads; refused, when given,
    // receives the host's refusal of a listing on the way that would have told another spelling.
    std::optional<std::string> scan_folder(std::string_view folder, int* refused = nullptr) const;
    std::vector<DirEntry> scan_in(const std::optional<std::string>& dir, std::string_view folder_and_mask,
                                  std::string_view kinds, int& err) const;

    DriveMap drives_;
    std::string kit_;
    // Names of folders listed to look a name up without regard to case, kept while the host
    // reports no change in them (see folder_names.h).
    std::unique_ptr<FolderNames> names_;
    std::map<int, Handle> handles_;
    int next_handle_ = 1;
    mutable int last_error_ = 0;
    // The tests above answer by their result and tell by this whether the host refused to answer.
    mutable int look_error_ = 0;
    bool copy_source_failed_ = false;
};

// The run's file system, made from the environment on first use (the kit folder is the current
// folder at that moment, so a run asks for it first thing).
FileSystem& host_file_system();

// ---- fault injection: a test seam ----
// (Which host calls may pass by this seam, and why: io/file_handle.h.)
// The one piece of process-wide mutable state of this layer, so that the retry paths and crash
// points of the callers can be reached without their co-operation. Production never arms it; when
// nothing is armed it costs a counter increment per operation.
enum class Op {
    Any,       // every operation that can fail below
    Mutation,  // every operation that changes something on disk (those marked * below)
    Change,    // every mutation and every record lock (what an error sweep refuses in turn)
    Open, Create /* * */, Read, Write /* * */, Seek, Close,
    Erase /* * */, Rename /* * */, Copy /* * */, Attr /* * */, MakeFolder /* * */,
    RemoveFolder /* * */, List,
    Lock,           // a lock taken on a file handle (io::FileHandle::lock)
    Noted /* * */,  // reported through note_mutation by another layer
    RecordLock,     // a record lock of a shared open, reported through note_record_lock
    Look,           // a look at a path: whether it is there, its size, its attributes
    Access,         // every open of an existing file, listing, look, lock and record lock (what a
                    // read sweep refuses in turn); an open's reads count with their open
};

// Makes the n-th operation of this kind (1 = the next one) counted from now fail with os_error,
// and the times - 1 operations of that kind after it. Several arms may be set.
void fail_nth(Op kind, long n, int os_error = 5 /* EIO */, long times = 1);
// Makes every change to the file or folder at this host path fail with os_error until the faults
// are reset, as a file the host lets nobody change (an immutable file, a denied write).
void refuse_changes_to(const std::string& host_path, int os_error = 1 /* EPERM */);
// Called with (op, host path) before every mutating operation (kill the process here to test a
// crash at the n-th mutation). Empty function: no hook.
using MutationHook = std::function<void(const char* op, const std::string& host_path)>;
void set_mutation_hook(MutationHook hook);
// While on, writers write at once instead of holding writes back (see held_writes.h), so that a test
// can compare what a run leaves with and without held writes.
void refuse_held_writes(bool on);
// Refuses an operation for good: the n-th operation of this kind from now fails with os_error, and
// so does every later operation of the same kind on the same host path (for a change reported by
// another layer, with the same label: "write", "index", "record lock" …) until the faults are
// reset, as a host that keeps refusing that file. So each retry of the library (a copy's attempts,
// a deletion's, an index rebuild's, a record lock's, the opens that finish a swap) meets the
// refusal again. refuse_for_good(Op::Change, n) is the n-th change of a run refused.
void refuse_for_good(Op kind, long n, int os_error = 5 /* EIO */);
// Refuses one access once: the n-th operation of this kind from now (Op::Access: every open of an
// existing file, listing, look, lock and record lock) meets one refusal with os_error. For an open
// that is its first read (the open itself goes through, as a file the host opens and then cannot
// read); for the others the operation itself. The next attempt is let through.
void refuse_once(Op kind, long n, int os_error = 5 /* EIO */);
// For good, an open refused (refuse_for_good) refuses every later open of its file and every read
// through any open of it, as a file the host keeps refusing to read.
//
// Answers one read short once, as a file server with a stale size or another program cutting the
// file answers it: the n-th read through an open (Op::Read) from now gets no byte at all (the end
// of the file, at once) or, with `half`, half the bytes it asks for; the next read is let through.
// Every reader of the layer takes an end before the file's size for a refused read (EIO) and reads
// on after a read that brought fewer bytes than asked. refused_for_good() then tells the read.
void short_read_once(long n, bool half = false);
//
// Answers writes with 0 bytes, as a host that takes nothing (a full quota some file servers report
// so, a device gone) answers them: the n-th operation of this kind from now (Op::Change, Op::Write,
// Op::Noted, Op::Copy …) goes through, and the writes to its file that follow are answered with no
// byte taken: with `for_good`, every one until the faults are reset; else the first one only, the
// next being let through. Every physical write of the layer (io::write_all: FileSystem's writes,
// a copy's, the engine's through io::FileHandle, the registry store's) asks the seam so, by the
// file's host path: a write answered with 0 is made again a few times and then fails with EIO.
// refused_for_good() then tells the operation it was armed for.
void zero_write(Op kind, long n, bool for_good = true);
//
// Makes every open, read, look and listing of this host path fail with os_error until the faults
// are reset, as a file nobody may read (its changes pass).
void refuse_reads_of(const std::string& host_path, int os_error = 5 /* EIO */);
// The operation refuse_for_good, refuse_once, short_read_once or zero_write met, once it was met:
// its kind (never Mutation, Change or Access), its label (the operation's name for this layer's
// own) and host path.
struct Refusal {
    Op op = Op::Any;
    std::string label, host;
};
std::optional<Refusal> refused_for_good();
// Called with (kind, label, host path) for every change (Op::Change), before it is made or
// refused; the label as the mutation hook gets it, "record lock" for a record lock. Empty
// function: no hook.
using ChangeHook = std::function<void(Op op, const char* label, const std::string& host_path)>;
void set_change_hook(ChangeHook hook);
// Called with (kind, label, host path) for every access (Op::Access: an open of an existing file,
// a listing, a look, a lock, a record lock), before it is made or refused, as a read sweep lists an
// undisturbed run's points. Empty function: no hook.
using AccessHook = std::function<void(Op op, const char* label, const std::string& host_path)>;
void set_access_hook(AccessHook hook);
// Called with (Op::Read, label, host path) for every read through an open, before it is made,
// refused or answered short, as a short-read sweep lists an undisturbed run's reads. The label
// tells the reader: "read copy" a file's copy, "read file" a numbered handle's read (whole-file
// readers), "read" a read through an io::FileHandle (the table engine, the registry store, the
// owner marks, the archive's files).
void set_read_hook(AccessHook hook);
// Disarms everything, forgets the hooks and lets writers hold writes again.
void reset_faults();
// Counts of operations seen since the last reset (for a test that first measures a run).
long operations_seen(Op kind);

// For layers that touch files themselves (the table engine, lib/files): reports one mutation of that layer
// through the same seam. Held writes go out first; calls the hook; false when an armed fault says it
// fails now, or a held write failed (the holder raises its own error at its next use), the caller then
// failing as if the host had refused, with the error number in errno. Throws nothing of its own.
bool note_mutation(const char* op, const std::string& host_path);
// For the table engine: reports a record lock of a shared open before it is taken (Op::RecordLock;
// not a mutation, so the mutation hook does not see it). False when an armed fault refuses it, the
// error number in errno.
bool note_record_lock(const std::string& host_path);

// Disarms on leaving a scope, so a failing test cannot leak its faults into the next one.
struct FaultScope {
    FaultScope() = default;
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
    ~FaultScope() { reset_faults(); }
};

}  // namespace qrv::fs
