#include <cerrno>
#include <cstring>

#include "base/sys_error.h"

namespace morvane {

int invalid_text_error() { return EILSEQ; }

int disk_full_error() { return ENOSPC; }

int last_system_error() { return errno; }

std::string system_error_text(int code) { return std::strerror(code); }

Error system_error(int code, std::string_view subject) {
  return Error("[Errno " + std::to_string(code) + "] " + system_error_text(code) + ": '" +
               std::string(subject) + "'");
}

}  // namespace morvane
