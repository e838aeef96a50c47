#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace morvane {

// The ".part" of a file patched by blocks, written at any offset while what
// it holds elsewhere stays: the blocks an interrupted run fetched are still
// there for the next one. Failures (a full disk included) throw Error naming
// the file.
class PartFile {
 public:
  // Opens the file, creating it when missing.
  explicit PartFile(const std::filesystem::path& path);

  void write_at(std::uint64_t offset, const void* data, std::size_t size);
  // Cuts the file to `size` bytes (or extends it) and closes it.
  void finish(std::uint64_t size);

 private:
  [[noreturn]] void fail() const;

  std::filesystem::path path_;
  std::fstream file_;
};

}  // namespace morvane
