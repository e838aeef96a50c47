#pragma once

#include <cstddef>
#include <filesystem>

namespace morvane {

// Reads a file from its start, piece by piece. Failures throw Error in the
// platform's words, naming the file.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Up to `size` bytes; 0 at the end of the file.
  std::size_t read(void* buffer, std::size_t size);

 private:
  std::filesystem::path path_;
  void* handle_;
};

}  // namespace morvane
