#include "tools/station/quoted.h"

#include "base/text.h"

namespace morvane {

std::string quoted(const std::filesystem::path& path) {
  return "'" + decode_utf8_lossy(path_to_utf8(path)) + "'";
}

}  // namespace morvane
