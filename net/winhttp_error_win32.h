#pragma once

#include <windows.h>

#include <string>

namespace morvane {

// "WinHttpSendRequest: ERROR_WINHTTP_CANNOT_CONNECT (12029): <system text>
// (detail)": a failed WinHTTP call in the platform's words.
std::string describe_winhttp(const char* call, DWORD code, const std::string& detail = "");

}  // namespace morvane
