#include "base/path_rules.h"

namespace morvane {

bool unsafe_path_here(std::string_view) { return false; }

}  // namespace morvane
