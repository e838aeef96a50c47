#include <system_error>

#include "base/remove_file.h"

namespace morvane {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace morvane
