#include "tests/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/file_kind.h"
#include "base/list_folder.h"
#include "base/remove_file.h"
#include "base/resolve.h"
#include "base/text.h"

namespace morvane::testing_support {
namespace {

// By the program's own file functions: the C runtime's folder listing under
// std::filesystem::remove_all stops at 260 characters on Windows.
void remove_tree(const std::filesystem::path& path) {
  if (is_folder_quietly(path) && !is_link(path))
    for (const auto& entry : list_folder(path)) remove_tree(entry);
  remove_quietly(path);
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto base = std::filesystem::temp_directory_path() /
                    ("morvane-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(base);
  path_ = resolve_path(base);
}

TempDir::~TempDir() { remove_tree(path_); }

std::filesystem::path TempDir::operator/(std::string_view relative_utf8) const {
  return path_ / path_from_utf8(relative_utf8);
}

std::filesystem::path TempDir::write(std::string_view relative_utf8, std::string_view bytes) const {
  const auto file = *this / relative_utf8;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace morvane::testing_support
