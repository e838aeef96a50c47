#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace morvane {

// Reads a file from its start, piece by piece. Failures throw Error in the
// platform's words, naming the file.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path);
  // The reader of the plain file at `path` (links followed); none when no
  // plain file is there: missing, a name the file system rejects, a folder,
  // a device. One open, where asking first and then opening cost two looks
  // at the path. Throws as the constructor when the file cannot be opened,
  // and as file_kind when what lies there cannot be told.
  static std::unique_ptr<FileReader> open_if_plain(const std::filesystem::path& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Up to `size` bytes; 0 at the end of the file.
  std::size_t read(void* buffer, std::size_t size);

 private:
  FileReader(const std::filesystem::path& path, void* handle) : path_(path), handle_(handle) {}

  std::filesystem::path path_;
  void* handle_;
};

}  // namespace morvane
