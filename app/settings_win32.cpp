#include "app/settings.h"

namespace morvane {

// Notepad and the other tools players open it with expect CR LF.
std::string_view settings_eol() { return "\r\n"; }

}  // namespace morvane
