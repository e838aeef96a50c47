#include <windows.h>

#include <algorithm>

#include "base/file_reader.h"
#include "base/long_path_win32.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {

FileReader::FileReader(const std::filesystem::path& path) : path_(path) {
  // Others may keep reading, writing or renaming the file meanwhile, as they
  // could with any ordinary reader.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = h;
}

FileReader::~FileReader() { CloseHandle(static_cast<HANDLE>(handle_)); }

std::size_t FileReader::read(void* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, ask, &n, nullptr))
    throw system_error(last_system_error(), path_to_utf8(path_));
  return n;
}

}  // namespace morvane
