#include <cstdio>

#include "base/replace_file.h"
#include "base/sys_error.h"

namespace morvane {

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : last_system_error();
}

}  // namespace morvane
