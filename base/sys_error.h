#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace morvane {

// The platform's last error code: errno on POSIX, GetLastError() on Windows.
int last_system_error();

// The platform's code for text that is not valid in its encoding
// (EILSEQ / ERROR_NO_UNICODE_TRANSLATION).
int invalid_text_error();

// The platform's code for a full disk (ENOSPC / ERROR_DISK_FULL).
int disk_full_error();

// The platform's own description of an error code.
std::string system_error_text(int code);

// An Error in the platform's words, naming what failed, e.g.
// "[WinError 5] Access is denied.: 'C:\game\a.pak'".
Error system_error(int code, std::string_view subject);

}  // namespace morvane
