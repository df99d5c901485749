#pragma once
// The error description written into the installation report for the first company that failed.
#include <string>

#include "platform/runtime/error.h"

namespace qrv::upgrade {

// Every member of the error object, one labelled line each, lines separated by ";"; the text
// begins and ends with ";" and its last line is 78 "-".
std::string ERR_PIS(const rt::RuntimeError& e);

}  // namespace qrv::upgrade
