#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/file_reader.h"

namespace morvane {

// Bytes read from their start, piece by piece: a file for the updater, memory
// for tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end. Throws Error when the bytes cannot be
  // read.
  virtual std::size_t read(void* buffer, std::size_t size) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(void* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
};

class FileSource : public ByteSource {
 public:
  // Throws Error in the platform's words when the file cannot be opened.
  explicit FileSource(const std::filesystem::path& path) : reader_(path) {}
  std::size_t read(void* buffer, std::size_t size) override { return reader_.read(buffer, size); }

 private:
  FileReader reader_;
};

// Reads until `size` bytes or the end; returns how many were read.
std::size_t read_fully(ByteSource& source, void* buffer, std::size_t size);

}  // namespace morvane
