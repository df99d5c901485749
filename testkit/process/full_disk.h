#pragma once
// A disk that fills, made without a file system of its own: in a forked child, files cannot grow
// past a given size, and the write that would take them past it fails (EFBIG) as a write to a full
// disk fails. The limit holds in the child alone, so the test goes on with room.
#include <sys/resource.h>

#include <functional>
#include <string>

namespace qrv::testkit::process {

// From now on, in this process, no file grows past `bytes`.
void limit_file_size(rlim_t bytes);
// Lifts the limit again.
void unlimit_file_size();

// Runs work in a forked child and returns the text it gave back; "" when the child did not end
// on its own with it.
std::string in_child(const std::function<std::string()>& work);

}  // namespace qrv::testkit::process
