#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/station/build_scan.h"
#include "tools/station/digest_cache.h"

namespace morvane {

// A file kept changing while it was hashed: the build is being written.
class BuildChanging : public Error {
 public:
  using Error::Error;
};

struct DigestedFile {
  std::string path;
  std::string md5;
  FileStamp stamp;
  std::string sha256;  // empty unless asked for (or kept by the cache)
};

struct BuildDigests {
  std::vector<DigestedFile> files;  // in the order of the scan
  std::size_t reused = 0;
  std::size_t recomputed = 0;
};

// The digest of every scanned file: from the cache while its stamp holds,
// otherwise computed on up to `threads` threads. A file is stamped again
// after hashing and hashed again when it changed meanwhile; one that keeps
// changing (or vanishes) ends the whole call with BuildChanging. With
// `sha256` every file gets its SHA-256 too, from the same read; a cached
// entry without one counts as not cached.
BuildDigests digest_build(const std::vector<ScannedFile>& files, const DigestCache& cache, unsigned threads,
                          bool sha256 = false);

}  // namespace morvane
