#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace morvane {

// A file read or written at any offset, its other bytes kept: the ".part" a
// patch puts together block by block, and the old file it copies blocks
// from. Paths of any length. Failures (a full disk included) throw Error in
// the platform's words, naming the file.
class RandomAccessFile {
 public:
  enum class Mode {
    kRead,           // an existing file
    kReadWriteKeep,  // created when missing, never truncated
  };
  RandomAccessFile(const std::filesystem::path& path, Mode mode);
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Up to `size` bytes from `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size);
  void write_at(std::uint64_t offset, const void* data, std::size_t size);
  // Cuts or extends the file to `size` bytes.
  void resize(std::uint64_t size);
  // Closes, reporting a failed write-back. The bytes are not flushed to
  // disk: a torn game file is found and fetched again by the next run.
  void finish();

 private:
  void close_quietly();
  std::filesystem::path path_;
  void* handle_;
  bool open_ = true;
};

}  // namespace morvane
