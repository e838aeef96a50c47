#include "app/settings.h"

namespace morvane {

std::string_view settings_eol() { return "\n"; }

}  // namespace morvane
