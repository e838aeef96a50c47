#include "tools/station/build_digests.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/file_reader.h"
#include "base/md5.h"
#include "base/md5_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "tools/station/quoted.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

constexpr int kAttempts = 3;

std::string vanished(const ScannedFile& f) {
  return "file " + quoted(f.file) +
         " disappeared while the manifest was built; try again once the build "
         "is complete";
}

struct Digests {
  std::string md5;
  std::string sha256;  // when asked for
};

// The file's MD5 and, when asked, its SHA-256, from one read.
Digests file_digests(const fs::path& path, bool with_sha256, std::uint64_t& bytes) {
  if (!with_sha256) return {md5_file(path, nullptr, &bytes), ""};
  FileReader file(path);
  Md5 md5;
  Sha256 sha256;
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kMd5Piece);
  bytes = 0;
  while (const std::size_t n = file.read(buffer.get(), kMd5Piece)) {
    md5.update(buffer.get(), n);
    sha256.update(buffer.get(), n);
    bytes += n;
  }
  return {md5.hex_digest(), sha256.hex_digest()};
}

// The tool's messages name the file once, in front; the platform's reason
// follows without the path it already carries.
Digests readable_digests(const fs::path& file, bool with_sha256, std::uint64_t& bytes) {
  try {
    return file_digests(file, with_sha256, bytes);
  } catch (const Error& e) {
    std::string reason = e.message();
    const std::string subject = ": '" + path_to_utf8(file) + "'";
    if (reason.ends_with(subject)) reason.resize(reason.size() - subject.size());
    throw Error("cannot read " + quoted(file) + ": " + reason);
  }
}

// Hashes until the file reads the same before and after.
Digests stable_digests(const ScannedFile& f, FileStamp& stamp, bool with_sha256) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::error_code ec;
    if (!fs::exists(f.file, ec)) throw BuildChanging(vanished(f));
    std::uint64_t bytes = 0;
    Digests digests = readable_digests(f.file, with_sha256, bytes);
    if (!fs::exists(f.file, ec)) throw BuildChanging(vanished(f));
    const FileStamp after = stamp_file(f.file);
    if (after == stamp && bytes == stamp.size) return digests;
    stamp = after;
  }
  throw BuildChanging("file " + quoted(f.file) +
                      " kept changing while it was hashed; try again once the build is complete");
}

}  // namespace

BuildDigests digest_build(const std::vector<ScannedFile>& files, const DigestCache& cache, unsigned threads,
                          bool sha256) {
  BuildDigests out;
  out.files.resize(files.size());
  std::vector<std::size_t> to_hash;
  for (std::size_t i = 0; i < files.size(); ++i) {
    out.files[i] = DigestedFile{files[i].path, "", files[i].stamp, ""};
    const DigestCache::Entry* cached = cache.find(files[i].path, files[i].stamp);
    if (cached && (!sha256 || !cached->sha256.empty())) {
      out.files[i].md5 = cached->md5;
      out.files[i].sha256 = cached->sha256;
      ++out.reused;
    } else {
      to_hash.push_back(i);
    }
  }
  out.recomputed = to_hash.size();
  if (to_hash.empty()) return out;

  // The first failure stops the rest: files not started yet are never hashed.
  std::exception_ptr first_error;
  std::mutex error_mutex;
  {
    ThreadPool pool(std::min<std::size_t>(threads, to_hash.size()));
    for (const std::size_t i : to_hash)
      pool.submit(
          [&, i] {
            try {
              Digests digests = stable_digests(files[i], out.files[i].stamp, sha256);
              out.files[i].md5 = std::move(digests.md5);
              out.files[i].sha256 = std::move(digests.sha256);
            } catch (...) {
              {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
              }
              pool.cancel();
            }
          },
          [] {});
    pool.wait();
  }
  if (first_error) std::rethrow_exception(first_error);
  return out;
}

}  // namespace morvane
