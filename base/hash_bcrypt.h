#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>

namespace morvane {

// One running digest of a BCrypt hash algorithm (MD5, SHA-256), for the
// digest classes of the Windows build.
class BcryptHash {
 public:
  // `algorithm` a BCRYPT_*_ALGORITHM name; `name` says which digest is
  // unavailable when it cannot be had (thrown as Error).
  BcryptHash(const wchar_t* algorithm, const char* name);
  ~BcryptHash();
  BcryptHash(const BcryptHash&) = delete;
  BcryptHash& operator=(const BcryptHash&) = delete;

  void update(const void* data, std::size_t size);
  // Writes the digest's `size` bytes. Ends the digest.
  void finish(unsigned char* out, std::size_t size);

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace morvane
