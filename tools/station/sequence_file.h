#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace morvane {

// The sequence of the manifests one key signs, kept beside the key (the
// key's file name followed by ".sequence", a decimal number and a line
// feed) so that it only grows: each is the signing time in seconds since
// the epoch, but never less than one more than the last one given, even
// when the clock goes back or two builds are signed in the same second.
class SequenceFile {
 public:
  explicit SequenceFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The file kept beside `key_file`.
  static std::filesystem::path beside(const std::filesystem::path& key_file);

  // The next sequence for a manifest signed at `now`, recorded whole before
  // it is returned. Throws Error naming the file when it holds anything
  // but a sequence, or cannot be read or written.
  std::uint64_t next(std::int64_t now);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::optional<std::uint64_t> last_;  // given by this process
};

}  // namespace morvane
