#pragma once

// UTF-8 <-> UTF-16 for the wide Win32 calls. Windows builds only.

#include <string>
#include <string_view>

namespace morvane {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace morvane
