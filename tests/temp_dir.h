#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::testing_support {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative_utf8) const;

  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path write(std::string_view relative_utf8, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace morvane::testing_support
