#pragma once
// Looks, listings, whole reads and whole-file locks at host paths, for the layers that keep files
// of their own outside the drive map (the registry store's folder and lock file, the desktop
// environment's settings) or ask what FileSystem does not tell (whether an entry is a symbolic
// link). Each passes the fault seam (fs.h) as the file layer's own do: a look as Op::Look, a
// listing as Op::List, a read as the open of an existing file and its reads
// (io::FileHandle::open_existing), a lock as Op::Lock. Each reports by an error
// number: 0 when the host answered, else the host's (or the seam's) refusal. Only ENOENT and
// ENOTDIR mean that nothing is there (is_absence); any other number says nothing of it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace qrv::fs {

// stat of the host path (lstat when follow_links is false): 0 with st filled, else the error number.
int look_host(const std::string& host, struct stat& st, bool follow_links = true);

// One entry of a host folder: its host name (UTF-8) and whether it is a symbolic link.
struct HostEntry {
    std::string name;
    bool link = false;
};
// The entries of a host folder, "." and ".." left out: 0 with entries filled, else the error number
// and no entries (a listing is whole or it failed; an entry gone while it was listed is left out).
int list_host(const std::string& folder, std::vector<HostEntry>& entries);

// The whole of an existing host file, up to the size the open file had: 0 with bytes filled, else
// the error number (absence when it is not there). A read that ends before that size is a refused
// read (EIO), never the end of the file.
int read_host_file(const std::string& host, std::string& bytes);

// Takes the exclusive whole-file lock (flock) of the open fd of the host file, waiting while
// another process holds it: 0 once it is held, else the host's (or the seam's) refusal, which no
// caller may take for a lock got (a network mount that keeps no locks answers ENOLCK).
int lock_host(int fd, const std::string& host);

}  // namespace qrv::fs
