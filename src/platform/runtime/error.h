#pragma once
// A run-time error, carrying every member of the runtime's error object.
#include <stdexcept>
#include <string>

#include "platform/runtime/value.h"

namespace qrv::rt {

// Generic error codes of the runtime, as far as this system uses them.
enum GenCode : int {
    kGenNone = 0,
    kGenArgument = 1,  // wrong argument type or value
    kGenBound = 2,     // array bound
    kGenOpen = 21,     // open error
    kGenCreate = 20,   // create error
    kGenClose = 22,
    kGenRead = 23,
    kGenWrite = 24,
    kGenCorruption = 32,  // damaged file
    kGenLock = 40,
    kGenNoAlias = 15,
    kGenNoField = 14,
    kGenSyntax = 31,  // malformed expression
    kGenUnsupported = 30,
};

enum Severity : int { kSeverityWhocares = 0, kSeverityWarning = 1, kSeverityError = 2, kSeverityCatastrophic = 3 };

class RuntimeError : public std::runtime_error {
public:
    // os_code: the host's error number when the host refused the operation.
    explicit RuntimeError(std::string description_, int gen_code = kGenNone, std::string filename_ = {},
                          std::string operation_ = {}, int os_code = 0);

    // Members of the error object, in the order an error description reads them.
    Value args;  // NIL or an array
    bool canDefault = false;
    bool canSubstitute = false;
    std::string description;
    std::string filename;
    Value cargo;
    int genCode = kGenNone;
    std::string operation;
    int osCode = 0;
    int severity = kSeverityError;
    int subCode = 0;
    std::string subSystem = "BASE";
};

}  // namespace qrv::rt
