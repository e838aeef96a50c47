#include <system_error>

#include "base/error.h"
#include "base/resolve.h"
#include "base/text.h"

namespace morvane {

bool paths_ignore_case() { return false; }

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) throw Error(ec.message() + ": '" + path_to_utf8(path) + "'");
  return resolved;
}

}  // namespace morvane
