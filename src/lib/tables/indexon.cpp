#include "lib/tables/indexon.h"

#include <array>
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

namespace qrv::lib {
namespace {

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

int INDEXON(Session& s, std::string_view table_path, std::span<const TagDef> tags) {
    auto& fs = *s.files;
    const std::string dbf = std::string(table_path) + ".dbf";
    const std::string cdx = std::string(table_path) + ".cdx";
    const auto found = fs.find_file(dbf);
    if (!found) return 1;
    // A rebuilt table whose swap was interrupted is completed before its index is built.
    bool swapped = false;
    finish_table_swap(s, dbf, &swapped);

    const std::string alias(work_alias(s));
    // The table is held before its old index goes: a table that another program holds keeps the
    // index it has. The first attempt opens the file found above, unless a swap has just put
    // another in its place; a later one looks for it again.
    std::string first = swapped ? std::string() : found->host;
    const bool opened = retry_trapped(s, {.attempts = 11, .pause_hundredths = 5, .pause_after_last = false}, [&] {
        const std::filesystem::path host = first.empty() ? host_file(s, dbf, "use") : std::filesystem::path(first);
        first.clear();
        s.workspace.use(host, alias);
    });
    if (!opened) return 1;
    AliasCloser closer(s, {alias});

    // DEL_FILE's answer is its own last look for the file.
    const bool deleted = retry(s, {.attempts = 20, .pause_hundredths = 10}, [&] { return DEL_FILE(s, cdx); });
    if (!deleted) return 2;

    if (tags.empty()) return 0;
    // The tags are built in a folder of the table's own and the finished file is renamed into place:
    // a run stopped half way leaves the table without an index, which is rebuilt as a missing one
    // is, never an index short of tags that a later open by tag would fail on for good. The folder
    // is named after the table, so the next rebuild clears what a stopped one left there.
    const std::string work = std::string(table_path) + ".~ix\\";
    // Made at the first try unless a stopped rebuild left it, which is then cleared.
    std::string work_host;
    if (!fs.make_folder(work, &work_host)) {
        if (!fs.exists(work)) return 1;
        drop_work_folder(s, work);
        if (!fs.make_folder(work, &work_host)) return 1;
    }
    WorkFolder drop(s, work);
    const std::string staged = work + std::string(file_name_of(table_path)) + ".cdx";
    // The folder was just made empty, so the staged file can have no other spelling in it: its host
    // name is the folder's and the name as written, without a listing of the folder.
    const std::filesystem::path staged_host =
        std::filesystem::path(work_host) / text::cp852_to_utf8(file_name_of(staged));
    table::WorkArea& area = s.workspace.select(alias);
    // Every tag from one pass over the table. Should that fail, tag by tag with the retries: a tag
    // that cannot be made then leaves the ones before it.
    std::vector<table::WorkArea::NewTag> all;
    for (const TagDef& tag : tags) all.push_back({tag.name, tag.key});
    int result = 0;
    bool built = false;
    try {
        // Nobody else looks in the folder: the file is written in place.
        area.ord_create(staged_host, all, true);
        built = true;
    } catch (const rt::RuntimeError&) {
    }
    for (const TagDef& tag : built ? std::span<const TagDef>() : tags) {
        const bool created = retry_trapped(s, {.attempts = 20, .pause_hundredths = 10}, [&] {
            area.ord_create(staged_host, tag.name, tag.key);
        });
        if (!created) {
            result = 1;
            break;
        }
    }
    area.ord_list_clear();
    // A failed tag still leaves the ones before it, as the index always did. The old index was seen
    // gone in every spelling above, while the table was held.
    std::error_code ec;
    if (std::filesystem::is_regular_file(staged_host, ec) && !replace_staged_file(s, staged_host.string(), cdx, false))
        return 1;
    // Emptied by the rename, the folder goes in one step; anything else left in it goes with the
    // whole tree.
    if (fs.remove_folder(work)) drop.keep();
    return result;
}

}  // namespace qrv::lib
