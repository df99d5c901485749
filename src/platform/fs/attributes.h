#pragma once
// The attribute bits of host entries, for the operations of this layer (the letters are told in
// fs.h).
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/fs/fs.h"

namespace qrv::fs::detail {

inline constexpr const char* kDosAttrib = "user.DOSATTRIB";
inline constexpr unsigned kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;

// The bits kept in "user.DOSATTRIB"; nullopt when it is absent or unreadable.
std::optional<unsigned> read_dos_xattr(const std::string& host);
// The bits of the entry at host, whose stat is st.
unsigned attrs_from(const struct stat& st, const std::string& host);
// A plain file without write permission bits (R).
bool is_read_only(const struct stat& st);
// A modification time as a listing gives it: its date and "hh:mm:ss", local time.
void split_time(std::time_t t, rt::Date& date, std::string& time);

}  // namespace qrv::fs::detail
