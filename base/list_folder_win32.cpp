#include <windows.h>

#include "base/list_folder.h"
#include "base/long_path_win32.h"

namespace morvane {
namespace {

// Closed however the listing ends, also when adding an entry throws.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  if (folder.empty()) return out;
  // The C runtime's folder listing (under std::filesystem) goes through a
  // 260-character buffer.
  std::wstring pattern = long_path(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const FindHandle h(
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (h.get() == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") out.push_back(folder / name);
  } while (FindNextFileW(h.get(), &found));
  return out;
}

}  // namespace morvane
