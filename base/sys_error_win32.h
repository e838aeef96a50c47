#pragma once

// Windows builds only.

#include <windows.h>

#include <string>

namespace morvane {

// The message table's text for a Windows error code, from the system's
// table, or from `module`'s when one is given; trailing line breaks removed.
// Empty when the table has no text for it.
std::string windows_message_text(DWORD code, HMODULE module = nullptr);

}  // namespace morvane
