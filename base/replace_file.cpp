#include "base/replace_file.h"

#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {

Error rename_error(int code, const std::filesystem::path& from, const std::filesystem::path& to) {
  return system_error(code, path_to_utf8(from) + "' -> '" + path_to_utf8(to));
}

}  // namespace morvane
