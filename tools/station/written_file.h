#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace morvane {

// Puts a file of exactly `bytes` at `path` whole: written under a temporary
// name beside it, with `mode` (less the umask) from its creation, flushed,
// then given its name; replacing a file of that name only when `replace`,
// else failing when one exists. A reader never sees half a file, and a
// private key is never readable by others, not even for a moment. Throws
// Error naming the file.
void write_file_whole(const std::filesystem::path& path, std::string_view bytes, unsigned mode, bool replace);

// A file too large to hold in memory, put in place whole the same way: its
// bytes written piece by piece under a temporary name in `folder`, which
// takes its name only once complete. The name may be chosen at the end (a
// digest of the bytes). Removed when never placed. Throws Error naming the
// file.
class PendingFile {
 public:
  PendingFile(const std::filesystem::path& folder, unsigned mode);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void write(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Flushes it and gives it `path` (in the same folder), replacing a file of
  // that name.
  void place(const std::filesystem::path& path);

 private:
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace morvane
