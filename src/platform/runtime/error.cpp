#include "platform/runtime/error.h"

namespace qrv::rt {

RuntimeError::RuntimeError(std::string description_, int gen_code, std::string filename_, std::string operation_,
                           int os_code)
    : std::runtime_error(filename_.empty() ? description_ : description_ + ": " + filename_),
      description(std::move(description_)),
      filename(std::move(filename_)),
      genCode(gen_code),
      operation(std::move(operation_)),
      osCode(os_code) {}

}  // namespace qrv::rt
