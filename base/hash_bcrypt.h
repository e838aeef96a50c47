#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>

namespace morvane {

// Opens the BCrypt provider of a BCRYPT_*_ALGORITHM; null when it cannot be
// had. Opening one is slow: keep it for the whole process.
BCRYPT_ALG_HANDLE open_bcrypt_provider(const wchar_t* algorithm);

// One running digest of a BCrypt hash algorithm (MD5, SHA-256), for the
// digest classes of the Windows build.
class BcryptHash {
 public:
  // `provider` from open_bcrypt_provider; `name` says which digest is
  // unavailable when it cannot be had (thrown as Error).
  BcryptHash(BCRYPT_ALG_HANDLE provider, const char* name);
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
