#include "base/md5_file.h"

#include <memory>

#include "base/file_reader.h"
#include "base/md5.h"

namespace morvane {

std::string md5_file(const std::filesystem::path& path, const StopFlag* stop, std::uint64_t* bytes) {
  FileReader file(path);
  return md5_of(file, stop, bytes);
}

std::string md5_of(FileReader& file, const StopFlag* stop, std::uint64_t* bytes) {
  Md5 digest;
  // One buffer per thread for all its files: a fresh 1 MiB block per file is
  // mapped and unmapped again each time (Windows' heap hands blocks this
  // large to the virtual memory manager), page faults and TLB flushes that
  // cost more than hashing a small file.
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kMd5Piece);
  std::uint64_t total = 0;
  while (true) {
    if (stop) stop->throw_if_raised();
    const std::size_t n = file.read(buffer.get(), kMd5Piece);
    if (n == 0) break;
    digest.update(buffer.get(), n);
    total += n;
  }
  if (bytes) *bytes = total;
  return digest.hex_digest();
}

}  // namespace morvane
