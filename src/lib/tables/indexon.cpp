#include "lib/tables/indexon.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/engine/retry.h"
#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::lib {
namespace {

using namespace qrv::literals;

constexpr std::array<std::string_view, 9> kWorkAliases = {"roboczy",  "roboczy0", "roboczy1", "roboczy2", "roboczy3",
                                                          "roboczy4", "roboczy5", "roboczy6", "roboczy7"};
constexpr std::string_view kLastWorkAlias = "roboczy8";

// A work alias nobody uses. A table still open under one of the names (left there by whoever) is
// closed on the way, and the area that was current before is current again.
std::string_view work_alias(Session& s) {
    for (std::string_view name : kWorkAliases) {
        if (!s.workspace.used(name)) return name;
        table::WorkArea* before = s.workspace.current();
        std::string previous = before ? before->alias() : std::string();
        ZAMKNIJ(s, name);
        if (!previous.empty() && s.workspace.used(previous)) s.workspace.select(previous);
    }
    return kLastWorkAlias;
}

}  // namespace

namespace {

// The rebuild behind INDEXON and rebuild_index_keeping_old. keep_old: the old index is taken away
// only by the rename of a complete new one; otherwise it goes before the tags are built, and a
// failed tag leaves the ones before it.
int rebuild(Session& s, std::string_view table_path, std::span<const TagDef> tags, bool keep_old, std::string* cause,
            int* os_code, std::string* failed_file) {
    auto& fs = *s.files;
    if (os_code) *os_code = 0;
    const std::string dbf = std::string(table_path) + ".dbf";
    const std::string cdx = std::string(table_path) + ".cdx";
    if (failed_file) *failed_file = cdx;
    // os: the host's error number of the call that failed, when one was told; file: the file it
    // failed on, when not the index.
    auto why = [&](std::string text, int os = 0, const std::string& file = {}) {
        if (cause) *cause = std::move(text);
        if (os_code) *os_code = os;
        if (failed_file && !file.empty()) *failed_file = file;
    };
    const auto found = fs.find_file(dbf);
    if (!found) {
        // A look the host refused says nothing of whether the table is there.
        if (const int refused = fs.look_error()) {
            why(refused_read(dbf, refused).description, refused, dbf);
            return 1;
        }
        why(std::string("Brak tabeli"_pl), 0, dbf);
        return 1;
    }
    handed_to_engine(s, found->host, dbf);
    // A rebuilt table whose swap was interrupted is completed before its index is built.
    bool swapped = false;
    finish_table_swap(s, dbf, &swapped);

    const std::string alias(work_alias(s));
    // The table is held before its old index goes: a table that another program holds keeps the
    // index it has. The first attempt opens the file found above, unless a swap has just put
    // another in its place; a later one looks for it again.
    std::string first = swapped ? std::string() : found->host;
    std::string open_error, open_file;
    int open_os = 0;
    const bool opened = retry_trapped(s, {.attempts = 11, .pause_hundredths = 5, .pause_after_last = false}, [&] {
        try {
            const std::filesystem::path host = first.empty() ? host_file(s, dbf, "use") : std::filesystem::path(first);
            first.clear();
            s.workspace.use(host, alias);
        } catch (const rt::RuntimeError& e) {
            open_error = e.description;
            open_os = e.osCode;
            open_file = e.filename;
            throw;
        }
    });
    if (!opened) {
        // The engine names the file it failed on: the table, or its memo file.
        why(open_error, open_os, open_file.empty() ? dbf : open_file);
        return 1;
    }
    AliasCloser closer(s, {alias});

    // DEL_FILE's answer is its own last look for the file.
    auto delete_old = [&] { return retry(s, {.attempts = 20, .pause_hundredths = 10}, [&] { return DEL_FILE(s, cdx); }); };
    if (!keep_old && !delete_old()) {
        why(std::string("Nie można usunąć pliku "_pl) + cdx, fs.last_error());
        return 2;
    }
    if (tags.empty()) {
        if (keep_old && !delete_old()) {
            why(std::string("Nie można usunąć pliku "_pl) + cdx, fs.last_error());
            return 2;
        }
        return 0;
    }
    // The tags are built in a folder of the table's own and the finished file is renamed into place:
    // a run stopped half way leaves the table without an index (or with its old one), which is
    // rebuilt as a missing one is, never an index short of tags that a later open by tag would fail
    // on for good. The folder is named after the table, so the next rebuild clears what a stopped
    // one left there.
    const std::string work = std::string(table_path) + ".~ix\\";
    // Made at the first try unless a stopped rebuild left it, which is then cleared.
    std::string work_host;
    if (!fs.make_folder(work, &work_host)) {
        if (!fs.exists(work)) {
            why(std::string("Nie można utworzyć katalogu "_pl) + work, fs.last_error());
            return 1;
        }
        drop_work_folder(s, work);
        // A folder the host will not let go is told by that refusal, not by the folder the make
        // then finds still there.
        if (fs.exists(work)) {
            why(std::string("Nie można usunąć katalogu "_pl) + work, fs.last_error());
            return 1;
        }
        if (!fs.make_folder(work, &work_host)) {
            why(std::string("Nie można utworzyć katalogu "_pl) + work, fs.last_error());
            return 1;
        }
    }
    WorkFolder drop(s, work);
    const std::string staged = work + std::string(file_name_of(table_path)) + ".cdx";
    // The folder was just made empty, so the staged file can have no other spelling in it: its host
    // name is the folder's and the name as written, without a listing of the folder.
    const std::filesystem::path staged_host =
        std::filesystem::path(work_host) / text::cp852_to_utf8(file_name_of(staged));
    handed_to_engine(s, staged_host.string(), staged);
    table::WorkArea& area = s.workspace.select(alias);
    // Every tag from one pass over the table. Should that fail, tag by tag with the retries: a tag
    // that cannot be made then leaves the ones before it.
    std::vector<table::WorkArea::NewTag> all;
    for (const TagDef& tag : tags) all.push_back({tag.name, tag.key});
    int result = 0;
    bool built = false;
    // Why the one pass failed: a full disk stops the tags after it for the same reason, and what
    // they meet then (a file cut short by the full disk) would only hide it.
    std::string pass_error, pass_file;
    int pass_os = 0;
    try {
        // Nobody else looks in the folder: the file is written in place.
        area.ord_create(staged_host, all, true);
        built = true;
    } catch (const rt::RuntimeError& e) {
        pass_error = e.description;
        pass_os = e.osCode;
        // A record or memo the host would not let be read fails the tags as the table's own
        // error; the staged file is the index, named as the index.
        if (e.filename != staged_host.string()) pass_file = e.filename;
    }
    // Until a tag of it is whole, the staged file is scratch that a failed write may have cut
    // short: each attempt then writes it anew and never opens what is there as an index. Once a
    // tag is in, a later tag is written beside it and renamed over it, so a failure leaves it whole.
    bool tag_made = false;
    auto start_anew = [&] {
        area.ord_list_clear();
        return fs.erase_file(staged) != false;
    };
    for (const TagDef& tag : built ? std::span<const TagDef>() : tags) {
        const bool created = retry_trapped(s, {.attempts = 20, .pause_hundredths = 10}, [&] {
            if (!tag_made && !start_anew()) return false;
            area.ord_create(staged_host, tag.name, tag.key);
            return true;
        });
        if (!created) {
            why(std::string("Nie można utworzyć indeksu "_pl) + std::string(tag.name) + ": " + pass_error, pass_os,
                pass_file);
            result = 1;
            break;
        }
        tag_made = true;
    }
    area.ord_list_clear();
    if (keep_old) {
        // Only a complete index takes the old one's place, and only by the rename itself; an old
        // index that an open holds is waited for as its deletion would be.
        if (result != 0) return result;
        int error = 0;
        const bool placed = retry(s, {.attempts = 20, .pause_hundredths = 10}, [&] {
            bool moved = false;
            error = replace_staged_file(s, staged_host.string(), cdx, true, &moved) ? 0 : errno;
            if (error == 0) return true;
            // In place under another spelling of its name, which the host would not let it leave:
            // no further attempt finds it where it was staged.
            return moved;
        });
        if (!placed || error != 0) {
            why(std::string("Nie można zastąpić pliku "_pl) + cdx, error);
            return 2;
        }
    } else if ((built || tag_made) && !replace_staged_file(s, staged_host.string(), cdx, false)) {
        // A failed tag still leaves the ones before it, as the index always did; a file without a
        // whole tag is scratch and goes with the folder. The old index was seen gone in every
        // spelling above, while the table was held.
        why(std::string("Nie można zapisać pliku "_pl) + cdx, errno);
        return 1;
    }
    // The header now notes the index and goes out at the close, which keeps a failed write to
    // itself unless asked.
    if (result == 0) {
        try {
            closer.close();
        } catch (const rt::RuntimeError& e) {
            why(e.description, e.osCode);
            result = 1;
        }
    }
    // Emptied by the rename, the folder goes in one step; anything else left in it goes with the
    // whole tree.
    if (fs.remove_folder(work)) drop.keep();
    return result;
}

}  // namespace

int INDEXON(Session& s, std::string_view table_path, std::span<const TagDef> tags, std::string* cause, int* os_code,
            std::string* failed_file) {
    return rebuild(s, table_path, tags, false, cause, os_code, failed_file);
}

rt::RuntimeError index_rebuild_error(std::string_view table_path, const std::string& cause, int os_code,
                                     const std::string& failed_file) {
    std::string what = cause.empty() ? std::string("Cannot rebuild the index") : "Cannot rebuild the index: " + cause;
    const std::string file = failed_file.empty() ? std::string(table_path) + ".cdx" : failed_file;
    return rt::RuntimeError(std::move(what), rt::kGenCreate, file, "INDEXON", os_code);
}

int rebuild_index_keeping_old(Session& s, std::string_view table_path, std::span<const TagDef> tags,
                              std::string* cause, int* os_code, std::string* failed_file) {
    return rebuild(s, table_path, tags, true, cause, os_code, failed_file);
}

}  // namespace qrv::lib
