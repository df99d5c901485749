#pragma once
// CDX compound index files in the FoxPro compact format: a tag directory (itself a compact index of
// tag names whose record numbers are the offsets of the tag headers), compressed leaf nodes and
// interior nodes of 512 bytes, sibling pointers. No free list is kept: a page emptied by removals
// is zeroed and left, and a rebuilt tag takes new pages (INDEXON's rebuild from scratch compacts).
//
// Keys are the bytes KeyExpr produces. Character keys are ordered by the collation weights passed
// at open/create, numeric and date keys bytewise; equal keys are ordered by record number. Leaves
// compress trailing blanks of character keys and trailing zero bytes of numeric and date keys.
//
// Sharing: every operation works under an OFD lock on one byte of the file (shared to read,
// exclusive to change), so another process or another CdxFile on the same file may change it
// between operations. Every change raises the change counter in the file header (bytes 8..11).
// Decoded pages are cached only while that counter stays as it was read under the lock; a Cursor
// keeps its leaf, key and record number and, when the counter moved, finds its place again from
// the root by key and record number. Opened with `exclusive` (the caller guarantees nobody else
// opens the file meanwhile, as with a table used exclusively), no lock is taken and no counter
// read: only this open's own changes count, which is much faster for cursors and seeks.
//
// Damage (a header of the wrong size, a page pointer out of the file or looping, a count or a key
// that does not fit) raises rt::RuntimeError with genCode kGenCorruption and the file name; a
// failed read or write raises kGenRead / kGenWrite, a missing file kGenOpen, a file that cannot be
// created kGenCreate.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/table/structure.h"
#include "platform/text/collation.h"

namespace qrv::table {

struct TagInfo {
    std::string name;            // upper case, 1..10 characters
    std::string expression;      // key expression text as stored
    std::string for_expression;  // empty when the tag has no FOR condition
    char key_type = 'C';         // 'C', 'N' or 'D'
    int key_length = 0;          // 1..240 (8 for N and D)
    bool descending = false;     // walked from the end: the tree itself stays ascending
    bool unique = false;         // a key is kept once, for the first record that gave it
};

class CdxFile {
public:
    // Opens an existing CDX. A tag's key type is not stored in the file: each tag's expression is
    // compiled against `s` to learn it; without `s`, or when the expression does not compile, the
    // tag is read as a character tag.
    // `exclusive`: the caller guarantees that nobody else opens the file meanwhile (the table is open
    // exclusively), which spares cursors a read of the change counter on every move.
    static std::unique_ptr<CdxFile> open(const std::filesystem::path& path, bool writable,
                                         const text::CollationTable& collation, const Structure* s = nullptr,
                                         bool exclusive = false);
    // Creates an empty CDX (no tags), replacing an existing file.
    // `scratch`: nobody else looks at the file and a stop leaves it to be thrown away (a rebuild's
    // staging copy); its first build is then written into it in place, so that a stop during that
    // build leaves it damaged (a failed build leaves it empty).
    static std::unique_ptr<CdxFile> create(const std::filesystem::path& path, const text::CollationTable& collation,
                                           bool exclusive = false, bool scratch = false);
    ~CdxFile();

    const std::filesystem::path& path() const;

    std::vector<TagInfo> tags() const;  // in creation order
    // The tag's description; rt::RuntimeError (kGenArgument) when the file has no such tag.
    TagInfo tag_info(std::string_view tag) const;
    bool has_tag(std::string_view tag) const;  // tag names compare without regard to case

    // Builds tags (new ones, or in place of those of the same names) from keys handed over one by
    // one in any order and sorted in bounded memory. The file is written anew beside this one, the
    // other tags copied, and takes this one's place only when complete: should anything fail (a
    // full disk, a kill), the file stays as it was. Other opens of the file follow to the new one.
    class Builder {
    public:
        Builder(Builder&&) noexcept;
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;
        // `tag`: the position in the list given to rebuild(); key: the tag's key length.
        void add(std::size_t tag, std::string_view key, std::uint32_t recno);
        void commit();

        struct State;

    private:
        friend class CdxFile;
        explicit Builder(std::unique_ptr<State> st);
        std::unique_ptr<State> st_;
    };
    // rt::RuntimeError (kGenArgument) for a bad tag name, key length or expression length.
    // `expected_keys`: the keys each tag is to get, when known (their room is taken at once).
    Builder rebuild(std::vector<TagInfo> tags, std::size_t expected_keys = 0);
    // Creates (or replaces) a tag holding the given keys (each key_length bytes, any order).
    void build_tag(const TagInfo& info, std::vector<std::pair<std::string, std::uint32_t>> keys);
    // Removes a tag from the directory; its header and pages stay in the file unused, as emptied
    // pages do, until the file is built anew. Nothing happens when there is no such tag.
    void delete_tag(std::string_view tag);

    // Adds one key (a unique tag ignores a key already present); removes one key (nothing happens
    // when that key with that record number is not there).
    void insert(std::string_view tag, std::string_view key, std::uint32_t recno);
    void remove(std::string_view tag, std::string_view key, std::uint32_t recno);

    class Cursor {
    public:
        // Each positioning returns false (and leaves eof) when no key is there.
        bool first();
        bool last();
        // Goes to the first key that begins with `key` (a shorter character key seeks a prefix).
        // When there is none: a soft seek stops on the next greater key (eof when none), a hard
        // seek leaves eof. In a tag kept in another program's order the next greater key is the
        // one after the last key that ours puts before `key`, in the tag's order. Returns whether a
        // key beginning with `key` was found.
        bool seek(std::string_view key, bool soft);
        // Goes to the entry (key, recno), or the next greater when it is not there; true when found.
        bool seek_entry(std::string_view key, std::uint32_t recno);
        bool next();  // false (eof) when it leaves the last key
        bool prev();  // false (bof) when it leaves the first key
        bool eof() const;
        bool bof() const;
        const std::string& key() const;  // empty at eof/bof
        std::uint32_t recno() const;     // 0 at eof/bof

        struct State;
        Cursor(const CdxFile* file, std::shared_ptr<State> st);

    private:
        const CdxFile* file_;
        std::shared_ptr<State> st_;
    };
    // rt::RuntimeError (kGenArgument) when the file has no such tag.
    Cursor cursor(std::string_view tag) const;

    // The table's record count, re-read from the table when `reread`: a walk that meets a record
    // number past it (or 0) raises kGenCorruption naming this file, instead of giving blank records.
    void set_record_count(std::function<std::uint32_t(bool reread)> count);

    // Changes are written to the file as they are made (other opens see them at once); kept for
    // callers that commit.
    void flush();

    struct Impl;

private:
    explicit CdxFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qrv::table
