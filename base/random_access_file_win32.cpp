#include <windows.h>

#include <algorithm>

#include "base/long_path_win32.h"
#include "base/random_access_file.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

constexpr std::size_t kMostAtOnce = 1u << 30;

}  // namespace

RandomAccessFile::RandomAccessFile(const std::filesystem::path& path, Mode mode) : path_(path) {
  const bool read = mode == Mode::kRead;
  // A reader lets others go on with the file as any reader would; the
  // ".part" is ours alone while it is written.
  HANDLE h = CreateFileW(long_path(path).c_str(), read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                         read ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ,
                         nullptr, read ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = h;
}

RandomAccessFile::~RandomAccessFile() { close_quietly(); }

void RandomAccessFile::close_quietly() {
  if (open_) CloseHandle(static_cast<HANDLE>(handle_));
  open_ = false;
}

std::size_t RandomAccessFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED o = at(offset + done);
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min(size - done, kMostAtOnce));
    if (!ReadFile(static_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, ask, &n, &o)) {
      const int error = last_system_error();
      if (error == ERROR_HANDLE_EOF) break;
      throw system_error(error, path_to_utf8(path_));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void RandomAccessFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED o = at(offset + done);
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min(size - done, kMostAtOnce));
    if (!WriteFile(static_cast<HANDLE>(handle_), static_cast<const char*>(data) + done, ask, &n, &o))
      throw system_error(last_system_error(), path_to_utf8(path_));
    if (n == 0) throw system_error(disk_full_error(), path_to_utf8(path_));
    done += n;
  }
}

void RandomAccessFile::resize(std::uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(static_cast<HANDLE>(handle_)))
    throw system_error(last_system_error(), path_to_utf8(path_));
}

void RandomAccessFile::finish() {
  open_ = false;
  if (!CloseHandle(static_cast<HANDLE>(handle_)))
    throw system_error(last_system_error(), path_to_utf8(path_));
}

}  // namespace morvane
