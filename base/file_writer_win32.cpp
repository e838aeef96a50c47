#include <windows.h>

#include <algorithm>

#include "base/file_writer.h"
#include "base/long_path_win32.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {

FileWriter::FileWriter(const std::filesystem::path& path) : path_(path) {
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = h;
}

FileWriter::~FileWriter() { close_quietly(); }

void FileWriter::close_quietly() {
  if (open_) CloseHandle(static_cast<HANDLE>(handle_));
  open_ = false;
}

void FileWriter::write_all(const char* p, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(static_cast<HANDLE>(handle_), p, ask, &n, nullptr))
      throw system_error(last_system_error(), path_to_utf8(path_));
    p += n;
    size -= n;
  }
}

void FileWriter::finish(Flush flush) {
  HANDLE h = static_cast<HANDLE>(handle_);
  open_ = false;
  if (flush == Flush::kToDisk && !FlushFileBuffers(h)) {
    const int error = last_system_error();
    CloseHandle(h);
    throw system_error(error, path_to_utf8(path_));
  }
  if (!CloseHandle(h)) throw system_error(last_system_error(), path_to_utf8(path_));
}

}  // namespace morvane
