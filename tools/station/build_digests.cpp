#include "tools/station/build_digests.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/md5_file.h"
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

// The tool's messages name the file once, in front; the platform's reason
// follows without the path it already carries.
std::string readable_md5(const fs::path& file, std::uint64_t& bytes) {
  try {
    return md5_file(file, nullptr, &bytes);
  } catch (const Error& e) {
    std::string reason = e.message();
    const std::string subject = ": '" + path_to_utf8(file) + "'";
    if (reason.ends_with(subject)) reason.resize(reason.size() - subject.size());
    throw Error("cannot read " + quoted(file) + ": " + reason);
  }
}

// Hashes until the file reads the same before and after.
std::string stable_md5(const ScannedFile& f, FileStamp& stamp) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::error_code ec;
    if (!fs::exists(f.file, ec)) throw BuildChanging(vanished(f));
    std::uint64_t bytes = 0;
    std::string md5 = readable_md5(f.file, bytes);
    if (!fs::exists(f.file, ec)) throw BuildChanging(vanished(f));
    const FileStamp after = stamp_file(f.file);
    if (after == stamp && bytes == stamp.size) return md5;
    stamp = after;
  }
  throw BuildChanging("file " + quoted(f.file) +
                      " kept changing while it was hashed; try again once the build is complete");
}

}  // namespace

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
              out.files[i].md5 = stable_md5(files[i], out.files[i].stamp);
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
