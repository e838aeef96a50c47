#include "tools/station/build_digests.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/md5.h"
#include "tools/station/quoted.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr int kAttempts = 3;

std::string vanished(const ScannedFile& f) {
  return "file " + quoted(f.file) +
         " disappeared while the manifest was built; try again once the build "
         "is complete";
}

// Hashes until the file reads the same before and after.
std::string stable_md5(const ScannedFile& f, FileStamp& stamp) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::error_code ec;
    if (!fs::exists(f.file, ec)) throw BuildChanging(vanished(f));
    std::uintmax_t bytes = 0;
    std::string md5 = md5_of_file(f.file, &bytes);
    if (!fs::exists(f.file, ec)) throw BuildChanging(vanished(f));
    const FileStamp after = stamp_file(f.file);
    if (after == stamp && bytes == stamp.size) return md5;
    stamp = after;
  }
  throw BuildChanging("file " + quoted(f.file) +
                      " kept changing while it was hashed; try again once the build is complete");
}

}  // namespace

std::string md5_of_file(const fs::path& file, std::uintmax_t* bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read " + quoted(file) + ": " + std::generic_category().message(errno));
  Md5 md5;
  // One buffer per thread: a fresh 1 MiB for every small file costs more than hashing it.
  thread_local std::vector<char> piece(kPiece);
  std::uintmax_t total = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    md5.update(piece.data(), got);
    total += got;
  }
  if (!in.eof()) throw Error("cannot read " + quoted(file) + ": read failed");
  if (bytes) *bytes = total;
  return md5.hex_digest();
}

BuildDigests digest_build(const std::vector<ScannedFile>& files, const DigestCache& cache, unsigned threads) {
  BuildDigests out;
  out.files.resize(files.size());
  std::vector<std::size_t> to_hash;
  for (std::size_t i = 0; i < files.size(); ++i) {
    out.files[i] = DigestedFile{files[i].path, "", files[i].stamp};
    if (auto md5 = cache.find(files[i].path, files[i].stamp)) {
      out.files[i].md5 = std::move(*md5);
      ++out.reused;
    } else {
      to_hash.push_back(i);
    }
  }
  out.recomputed = to_hash.size();

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;
  auto work = [&] {
    while (!failed) {
      const std::size_t k = next++;
      if (k >= to_hash.size()) return;
      const std::size_t i = to_hash[k];
      try {
        out.files[i].md5 = stable_md5(files[i], out.files[i].stamp);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed = true;
      }
    }
  };
  const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(threads, to_hash.size()));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < count; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (first_error) std::rethrow_exception(first_error);
  return out;
}

}  // namespace morvane
