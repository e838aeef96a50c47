#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/md5.h"
#include "base/sha256.h"
#include "station/manifest_entry.h"

namespace morvane {

// What a file fetched for the run must hash to: the manifest's MD5 and, for
// a build signed by its maker, the SHA-256 the signed manifest names.
// Converts from the MD5 text alone.
struct ExpectedDigests {
  ExpectedDigests(std::string md5_text, std::optional<std::string> sha256_text = std::nullopt)
      : md5(std::move(md5_text)), sha256(std::move(sha256_text)) {}
  std::string md5;                    // as written; letter case ignored
  std::optional<std::string> sha256;  // as written; letter case ignored
};

// The entry's digests; its SHA-256 only when `signed_build` (an updater
// without a public key checks what it always did).
ExpectedDigests expected_digests(const ManifestEntry& entry, bool signed_build);

// One digest that came out other than expected.
struct DigestMismatch {
  const char* name;  // "MD5" or "SHA-256"
  std::string got;
  std::string expected;
};

// Hashes a file's bytes, in order, with every digest it must have. Every
// path that writes a downloaded file (whole, by ranges, put together from
// blocks) feeds it the bytes of the file and checks before the file is put
// in place. One thread at a time.
class DigestCheck {
 public:
  explicit DigestCheck(ExpectedDigests expected);

  void update(const void* data, std::size_t size);

  // Ends the digests: nothing when all match, otherwise the first that does
  // not (MD5 first).
  std::optional<DigestMismatch> finish();

  // finish(), throwing Error with digest_mismatch_message on a mismatch.
  void verify(const std::string& relative_path);

 private:
  ExpectedDigests expected_;
  Md5 md5_;
  std::optional<Sha256> sha256_;
};

// The message for a download whose bytes do not match the manifest.
std::string digest_mismatch_message(const std::string& relative_path, const DigestMismatch& mismatch);
std::string digest_mismatch_message(const std::string& relative_path, const std::string& got,
                                    const std::string& expected);

}  // namespace morvane
