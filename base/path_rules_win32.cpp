#include "base/path_rules.h"

namespace morvane {

bool unsafe_path_here(std::string_view relative_utf8) { return unsafe_on_windows(relative_utf8); }

}  // namespace morvane
