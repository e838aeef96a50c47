#pragma once

#include <string_view>

namespace morvane {

// Whether a relative path that came from outside ("/" or "\" separated)
// could make Windows open something other than a plain file below the
// folder it is joined to: a segment that names a device (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension, in any letter case),
// a ":" anywhere (a drive or an alternate data stream), or a segment ending
// in "." or a space (Windows drops those, so the name would alias another).
// The "." and ".." steps themselves are allowed; where they lead is judged by
// the caller after resolving.
bool unsafe_on_windows(std::string_view relative_utf8);

// The same, applied only where the program runs on Windows.
bool unsafe_path_here(std::string_view relative_utf8);

}  // namespace morvane
