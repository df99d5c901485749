#pragma once
// Rebuilding the compound index of one table from a tag set: the only way the system builds
// indexes.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "lib/engine/session.h"
#include "lib/tables/catalogue.h"
#include "platform/runtime/error.h"

namespace qrv::lib {

// Rebuilds table_path + ".cdx" from scratch with the tags in order (table_path: a folder string
// followed by the table's name, no extension). The table is first opened exclusively under a work
// alias of its own ("roboczy", "roboczy0" … "roboczy7", else "roboczy8"; one found open is closed
// and the next name tried): up to 11 attempts 0.05 s apart. Then the old index is deleted (up to 20
// DEL_FILE calls 0.10 s apart) and each tag created (up to 20 attempts 0.10 s apart). The table is
// closed again on every path; its header, which notes that it has its index, is written then.
// 0: rebuilt with every tag; 1: the table is missing, cannot be opened exclusively (its old index
// is then kept), a tag cannot be created (the tags before it stay), or the header cannot be
// written at the close (the new index stays); 2: the old index cannot be deleted. cause, when
// given, receives why a result is not 0 (the run-time error's own description where there is one;
// for a tag that cannot be created, the error that stopped the first build, since the tries after
// it fail for the same reason, or on what a full disk left of the file), os_code the host's
// error number of the call that failed (0 when none was told), and failed_file the file that call
// failed on: the table (its ".dbf", or its memo file) when the table is missing or could not be
// looked at, opened or read, else the index file. A table the host would not let be looked at is 1
// with the host's number, never a missing one.
int INDEXON(Session& s, std::string_view table_path, std::span<const TagDef> tags, std::string* cause = nullptr,
            int* os_code = nullptr, std::string* failed_file = nullptr);

inline int INDEXON(Session& s, std::string_view table_path, std::initializer_list<TagDef> tags) {
    return INDEXON(s, table_path, std::span<const TagDef>(tags.begin(), tags.size()));
}

// An index INDEXON could not make, as the run-time error that fails the work needing it: the file
// INDEXON gave as failed (the index file, table_path + ".cdx", when none is given), the cause and
// the host's error number, so that a report says why and not only that, of the file it concerns.
rt::RuntimeError index_rebuild_error(std::string_view table_path, const std::string& cause, int os_code,
                                     const std::string& failed_file = {});

// INDEXON for an index that other programs read while it is rebuilt: the old index file stays
// until a complete new one is renamed over it, so a failure to make the index leaves it as it was
// (a header that cannot be written at the close, after the rename, leaves the new one). The
// results are INDEXON's (2: the old index could not be replaced); cause, when given, receives why
// a result is not 0, in words for the user (the run-time error's own description where there is
// one), os_code the host's error number of the call that failed (0 when none was told) and
// failed_file the file it failed on, as INDEXON gives them.
int rebuild_index_keeping_old(Session& s, std::string_view table_path, std::span<const TagDef> tags,
                              std::string* cause = nullptr, int* os_code = nullptr, std::string* failed_file = nullptr);

}  // namespace qrv::lib
