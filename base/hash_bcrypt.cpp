#include "base/hash_bcrypt.h"

#include <string>

#include "base/error.h"

namespace morvane {

BCRYPT_ALG_HANDLE open_bcrypt_provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0) != 0) return nullptr;
  return h;
}

BcryptHash::BcryptHash(BCRYPT_ALG_HANDLE provider, const char* name) {
  if (!provider || BCryptCreateHash(provider, &hash_, nullptr, 0, nullptr, 0, 0) != 0)
    throw Error(std::string(name) + " unavailable (BCrypt)");
}

BcryptHash::~BcryptHash() {
  if (hash_) BCryptDestroyHash(hash_);
}

void BcryptHash::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(hash_, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

void BcryptHash::finish(unsigned char* out, std::size_t size) {
  BCryptFinishHash(hash_, out, static_cast<ULONG>(size), 0);
}

}  // namespace morvane
