#include <windows.h>

#include <algorithm>

#include "base/file_kind.h"
#include "base/file_reader.h"
#include "base/long_path_win32.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {

namespace {

// Others may keep reading, writing or renaming the file meanwhile, as they
// could with any ordinary reader.
HANDLE open_for_reading(const std::filesystem::path& path) {
  return CreateFileW(long_path(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

FileReader::FileReader(const std::filesystem::path& path) : path_(path) {
  HANDLE h = open_for_reading(path);
  if (h == INVALID_HANDLE_VALUE) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = h;
}

std::unique_ptr<FileReader> FileReader::open_if_plain(const std::filesystem::path& path) {
  // A folder does not open this way (access denied): on any failure but
  // the plain absence of the name, what lies there decides.
  HANDLE h = open_for_reading(path);
  if (h == INVALID_HANDLE_VALUE) {
    const int error = last_system_error();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return nullptr;
    if (file_kind(path) != FileKind::kFile) return nullptr;
    throw system_error(error, path_to_utf8(path));
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  return std::unique_ptr<FileReader>(new FileReader(path, h));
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
