#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace morvane {

// Writes a new file from its start: created, or truncated when it exists.
// Failures (a full disk included) throw Error in the platform's words,
// naming the file.
class FileWriter {
 public:
  explicit FileWriter(const std::filesystem::path& path);
  // Closes without flushing; errors are ignored (the file is being given up).
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(const void* data, std::size_t size);

  enum class Flush { kToDisk, kNone };

  // Closes, reporting a failed write-back. With kToDisk the bytes reach
  // stable storage first, so a rename that follows never puts a file in
  // place whose bytes a power cut could still lose; that costs milliseconds
  // a file, so it is kept for what the next run cannot repair.
  void finish(Flush flush = Flush::kToDisk);

 private:
  static std::uint64_t room_for_new_file();
  void write_all(const char* data, std::size_t size);
  void close_quietly();
  std::filesystem::path path_;
  void* handle_;
  bool open_ = true;
  std::uint64_t room_ = room_for_new_file();
};

// For tests: a FileWriter opened while this is set takes `bytes` bytes and
// then fails as on a full disk, in the platform's words; nullopt lifts it.
void simulate_full_disk_after(std::optional<std::uint64_t> bytes);

}  // namespace morvane
