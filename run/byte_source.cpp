/*
 * Serves bytes from the front of a memory view, and joins a source's short reads into one full
 * read.
 */
#include "run/byte_source.h"

#include <algorithm>
#include <cstring>

namespace morvane {

std::size_t MemorySource::read(void* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size());
  if (n > 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

std::size_t read_fully(ByteSource& source, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t n = source.read(bytes + done, size - done);
    // Only 0 means the end; a short read just leads to another.
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace morvane
