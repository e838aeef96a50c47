#include <windows.h>

#include "base/file_io.h"
#include "base/long_path_win32.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::string read_whole_file(const std::filesystem::path& path) {
  Handle h(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) throw system_error(last_system_error(), path_to_utf8(path));
  std::string data;
  char buffer[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr))
      throw system_error(last_system_error(), path_to_utf8(path));
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

void overwrite_file(const std::filesystem::path& path, std::string_view data) {
  Handle h(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) throw system_error(last_system_error(), path_to_utf8(path));
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr))
      throw system_error(last_system_error(), path_to_utf8(path));
    data.remove_prefix(n);
  }
  if (!FlushFileBuffers(h.get())) throw system_error(last_system_error(), path_to_utf8(path));
}

}  // namespace morvane
