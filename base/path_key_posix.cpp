#include "base/path_key.h"

namespace morvane {

std::filesystem::path::string_type path_key(const std::filesystem::path& path) { return path.native(); }

}  // namespace morvane
